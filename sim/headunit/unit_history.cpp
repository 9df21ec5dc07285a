// The unit's history of power, focus and reboots, and the reboot itself.
#include <mutex>

#include "sim/headunit/log.h"
#include "sim/headunit/unit.h"

namespace headunit {

// The caller holds mutex_. A connection that has left programs_ reads as "home", the same as
// connection 0.
std::string Unit::FocusNameLocked(ConnId conn) const {
    if (conn == 0) {
        return "home";
    }
    auto it = programs_.find(conn);
    if (it == programs_.end()) {
        return "home";
    }
    return IsFrontEndProgram(it->second.program) ? "frontend"
                                                 : "program:" + std::to_string(it->second.pid);
}

// why must not be null; an empty string leaves out the brackets. A why of "tap" on the front end
// gives "frontend (tap)".
void Unit::NoteFocusLocked(const char* why) {
    history_.Add(Now(), "focus",
                 FocusNameLocked(focus_) + (*why != '\0' ? std::string(" (") + why + ")" : ""));
}

// Resets the unit's own screen, touch and focus state in one hold of the lock. The tables of
// programs and devices are not touched here.
void Unit::Reboot() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        suspended_ = false;
        taskbarVisible_ = true;
        sipVisible_ = true;
        boxes_.clear();
        focus_ = 0;
        fingerDown_ = false;
        fingerConn_ = 0;
        fingerOnIcon_ = false;
        osd_.Reset();
        history_.Add(Now(), "reboot", "a fresh disk");
        ScreenChanged();
    }
    Log("unit: reboot");
}

}  // namespace headunit
