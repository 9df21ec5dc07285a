// Window timers: due on the unit's clock, never faster than the target's.
#include "platform/clock.h"
#include "platform/host/window_system.h"

namespace plat::host {

// Keeps each window's timers in that window's own list and finds the earliest due time among the
// windows of one queue. SetTimer and KillTimer take the Sys() mutex themselves; NextTimerLocked
// takes no lock, so its caller must hold it. Without a timer it returns false and leaves *due
// untouched.
bool NextTimerLocked(const std::shared_ptr<ThreadQueue>& q, uint64_t* due) {
    bool any = false;
    for (auto& entry : Sys().windows) {
        const Window& w = *entry.second;
        if (w.queue != q) {
            continue;
        }
        for (const Timer& t : w.timers) {
            if (!any || t.due < *due) {
                *due = t.due;
                any = true;
            }
        }
    }
    return any;
}

}  // namespace plat::host

namespace plat {

using host::Sys;

uint32_t SetTimer(Hwnd hwnd, uint32_t id, uint32_t periodMs) {
    std::lock_guard<std::mutex> lock(Sys().m);
    auto w = host::FindLocked(hwnd);
    if (!w || id == 0) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    // The raised period also sets the first due time, not just the stored one.
    const uint32_t period =
        periodMs < host::kMinimumTimerPeriod ? host::kMinimumTimerPeriod : periodMs;
    const uint64_t due = GetTickCount() + period;
    // Rearming in place keeps ids unique within a window, so KillTimer can stop at its first
    // match.
    for (host::Timer& t : w->timers) {
        if (t.id == id) {
            t.period = period;
            t.due = due;
            Kick(*w->queue);
            return id;
        }
    }
    w->timers.push_back(host::Timer{id, period, due});
    Kick(*w->queue);
    return id;
}

bool KillTimer(Hwnd hwnd, uint32_t id) {
    std::lock_guard<std::mutex> lock(Sys().m);
    auto w = host::FindLocked(hwnd);
    if (!w) {
        return false;
    }
    for (auto it = w->timers.begin(); it != w->timers.end(); ++it) {
        if (it->id == id) {
            w->timers.erase(it);
            return true;
        }
    }
    return false;
}

}  // namespace plat
