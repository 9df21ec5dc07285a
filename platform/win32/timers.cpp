// Window timers: due on the unit's clock, never faster than the target's.
#include "platform/win32/timers.h"

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <vector>

#include "platform/clock.h"
#include "platform/portable/control.h"
#include "platform/win32/queue_kick.h"
#include "platform/win32/unit_clock.h"
#include "platform/win32/waits.h"

namespace plat::win32 {
namespace {

// The target's shortest period.
constexpr uint32_t kMinimumTimerPeriod = 10;

struct Timer {
    HWND hwnd;
    DWORD thread;  // the window's
    UINT_PTR id;
    uint32_t period;
    uint64_t due;
};

struct Timers {
    std::mutex mutex;
    std::vector<Timer> list;
};

Timers& TheTimers() {
    static Timers* t = new Timers;
    return *t;
}

// The earliest due time of the calling thread's timers.
bool NextDue(uint64_t* due) {
    Timers& t = TheTimers();
    const DWORD self = ::GetCurrentThreadId();
    std::lock_guard<std::mutex> lock(t.mutex);
    bool any = false;
    for (const Timer& timer : t.list) {
        if (timer.thread == self && (!any || timer.due < *due)) {
            *due = timer.due;
            any = true;
        }
    }
    return any;
}

}  // namespace

bool TakeDueTimer(MSG* msg) {
    Timers& t = TheTimers();
    const DWORD self = ::GetCurrentThreadId();
    const uint64_t now = GetTickCount();
    std::lock_guard<std::mutex> lock(t.mutex);
    for (Timer& timer : t.list) {
        if (timer.thread != self || timer.due > now) {
            continue;
        }
        *msg = MSG{};
        msg->hwnd = timer.hwnd;
        msg->message = WM_TIMER;
        msg->wParam = timer.id;
        msg->time = static_cast<DWORD>(now);
        // The timer keeps its cadence; whatever time was missed beyond one
        // period, one message stands for it.
        timer.due += timer.period;
        if (timer.due <= now) {
            timer.due = now + timer.period;
        }
        return true;
    }
    return false;
}

bool NextMessage(MSG* msg) {
    HANDLE kick = OwnQueueKick();
    for (;;) {
        // Lowered before the look: a post after it raises it again.
        if (kick != nullptr) {
            ::ResetEvent(kick);
        }
        if (::PeekMessageW(msg, nullptr, 0, 0, PM_REMOVE) != FALSE) {
            return msg->message != WM_QUIT;
        }
        if (TakeDueTimer(msg)) {
            return true;
        }
        const auto change = host::ClockChangeSignal();
        uint64_t due = 0;
        const bool timed = NextDue(&due);
        DWORD timeout = INFINITE;
        if (timed) {
            const uint64_t now = GetTickCount();
            const uint64_t left = due > now ? due - now : 0;
            if (host::ClockIsVirtual()) {
                // Idle with only a timer to wait for: virtual time jumps to it.
                host::AdvanceVirtualClock(static_cast<uint32_t>(left));
                continue;
            }
            timeout = NativeTimeout(static_cast<uint32_t>(std::min<uint64_t>(left, 0xFFFFFFFEu)));
        }
        // A queue with nothing to take is a wait: a post raises the kick, a
        // timer is due at its time.
        host::WaitOn on;
        if (kick != nullptr) {
            on.states.push_back(kick);
        }
        host::WaitScope scope("GetMessage", timed ? due : host::kNoDeadline, host::WaitScope::kRest,
                              std::move(on));
        // The kick is waited on too: one raised after its post was already
        // taken (the poster raises it after posting) wakes the loop, which
        // lowers it again, instead of showing the loop about to wake for
        // as long as it waits.
        HANDLE handles[2] = {ChangeHandle(*change), kick};
        const DWORD r = ::MsgWaitForMultipleObjectsEx(kick != nullptr ? 2 : 1, handles, timeout,
                                                      QS_ALLINPUT, MWMO_INPUTAVAILABLE);
        scope.End(r == WAIT_TIMEOUT && timed && GetTickCount() >= due);
        if (r == WAIT_FAILED) {
            return false;
        }
    }
}

void DropTimers(HWND hwnd) {
    Timers& t = TheTimers();
    std::lock_guard<std::mutex> lock(t.mutex);
    t.list.erase(std::remove_if(t.list.begin(), t.list.end(),
                                [hwnd](const Timer& timer) { return timer.hwnd == hwnd; }),
                 t.list.end());
}

}  // namespace plat::win32

namespace plat {

uint32_t SetTimer(Hwnd hwnd, uint32_t id, uint32_t periodMs) {
    HWND native = reinterpret_cast<HWND>(hwnd);
    const DWORD thread = ::GetWindowThreadProcessId(native, nullptr);
    if (thread == 0 || id == 0) {
        ::SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    const uint32_t period =
        periodMs < win32::kMinimumTimerPeriod ? win32::kMinimumTimerPeriod : periodMs;
    const uint64_t due = GetTickCount() + period;
    win32::Timers& t = win32::TheTimers();
    {
        std::lock_guard<std::mutex> lock(t.mutex);
        auto it = std::find_if(t.list.begin(), t.list.end(), [&](const win32::Timer& timer) {
            return timer.hwnd == native && timer.id == id;
        });
        if (it != t.list.end()) {
            it->period = period;
            it->due = due;
        } else {
            t.list.push_back(win32::Timer{native, thread, id, period, due});
        }
    }
    // A loop waiting for an earlier time looks again.
    ::PostThreadMessageW(thread, WM_NULL, 0, 0);
    win32::KickThread(thread);
    return id;
}

bool KillTimer(Hwnd hwnd, uint32_t id) {
    HWND native = reinterpret_cast<HWND>(hwnd);
    win32::Timers& t = win32::TheTimers();
    std::lock_guard<std::mutex> lock(t.mutex);
    auto it = std::find_if(t.list.begin(), t.list.end(), [&](const win32::Timer& timer) {
        return timer.hwnd == native && timer.id == id;
    });
    if (it == t.list.end()) {
        return false;
    }
    t.list.erase(it);
    return true;
}

}  // namespace plat
