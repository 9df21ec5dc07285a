// A short history of what happened to the unit (power, focus, reboots):
// the latest entries with their unit time, for the API.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>

#include <nlohmann/json.hpp>

namespace headunit {

class History {
  public:
    static constexpr size_t kKept = 64;

    void Add(uint64_t unitMs, std::string what, std::string detail) {
        entries_.push_back({unitMs, std::move(what), std::move(detail)});
        while (entries_.size() > kKept) {
            entries_.pop_front();
        }
    }
    // [{"t_ms", "what", "detail"}], oldest first.
    nlohmann::json Json() const {
        nlohmann::json out = nlohmann::json::array();
        for (const Entry& e : entries_) {
            out.push_back({{"t_ms", e.unitMs}, {"what", e.what}, {"detail", e.detail}});
        }
        return out;
    }

  private:
    struct Entry {
        uint64_t unitMs;
        std::string what;
        std::string detail;
    };
    std::deque<Entry> entries_;
};

}  // namespace headunit
