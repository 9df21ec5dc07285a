// The head unit's own top-level windows (task bar, input panel, ...) as the
// program sees them: found by class, each given a handle of ours the first
// time and the same one after. The backend keeps one of these beside its
// own windows, under the same lock.
#pragma once

#include <map>
#include <string>

#include "platform/window.h"

namespace plat::host {

class ShellWindows {
  public:
    explicit ShellWindows(Hwnd first) : next_(first) {}

    Hwnd HandleFor(const std::string& className) {
        auto it = byClass_.find(className);
        if (it != byClass_.end()) {
            return it->second;
        }
        const Hwnd h = next_;
        next_ += 0x10;
        classes_.emplace(h, className);
        byClass_.emplace(className, h);
        return h;
    }

    // The class of one of these handles; empty for any other.
    std::string ClassOf(Hwnd hwnd) const {
        auto it = classes_.find(hwnd);
        return it == classes_.end() ? std::string() : it->second;
    }

  private:
    Hwnd next_;
    std::map<Hwnd, std::string> classes_;
    std::map<std::string, Hwnd> byClass_;
};

}  // namespace plat::host
