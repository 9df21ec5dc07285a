// The head unit's "DVR1:" stream driver: the camera module's power, its
// picture on the screen and its LED. Each switch is kept with a history of
// the values set on the unit's clock. Not locked: its owner serialises calls.
#pragma once

#include <cstdint>
#include <deque>
#include <string>

#include "platform/portable/head_unit.h"

namespace sim {

class DvrDevice {
  public:
    static constexpr uint32_t kSetPower = 0x100001;
    static constexpr uint32_t kSetDisplay = 0x100002;
    static constexpr uint32_t kSetLed = 0x100003;
    static constexpr size_t kHistoryLimit = 512;

    struct Change {
        int64_t unitMs;
        std::string what;  // "power", "display" or "led"
        uint32_t value;
    };

    // One request. Unknown codes and short input buffers fail and change
    // nothing. Power off also switches the picture and the LED off (they
    // are not kept through a power cut); the history has the requests only.
    plat::host::DriverReply Handle(const plat::host::DriverRequest& request, int64_t unitMs);

    bool power() const { return power_; }
    bool display() const { return display_; }
    uint32_t led() const { return led_; }
    // Requests handled so far.
    uint64_t requests() const { return requests_; }
    // The latest values set, oldest first (at most kHistoryLimit), also
    // those that set a value again.
    const std::deque<Change>& history() const { return history_; }

  private:
    void Record(int64_t unitMs, const char* what, uint32_t value);

    bool power_ = false;
    bool display_ = false;
    uint32_t led_ = 0;
    uint64_t requests_ = 0;
    std::deque<Change> history_;
};

}  // namespace sim
