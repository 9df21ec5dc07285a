// The Win32 side of the record of every wait (wait_registry.h). Most Win32
// objects cannot be looked at without being taken; what the backend's waits
// watch is chosen so that they can: handles whose state a zero wait leaves
// alone, and the signal counts of the backend's own auto-reset events and
// mutexes (signal_counts.h).
#include "platform/win32/waits.h"

#include "platform/portable/wait_registry.h"
#include "platform/win32/unit_clock.h"

namespace plat::host {
namespace {

// Static initialisation runs on the program's main thread.
const DWORD gMainThread = ::GetCurrentThreadId();

}  // namespace

uint32_t CurrentThreadKey() {
    return ::GetCurrentThreadId();
}

uint32_t MainThreadKey() {
    return gMainThread != 0 ? gMainThread : ::GetCurrentThreadId();
}

bool WaitOnReady(const WaitOn& on) {
    for (HANDLE h : on.states) {
        if (::WaitForSingleObject(h, 0) == WAIT_OBJECT_0) {
            return true;
        }
    }
    for (const auto& c : on.counts) {
        if (c->Pending()) {
            return true;
        }
    }
    return on.ready && on.ready();
}

// The backend's waits wait on the clock's change event themselves; the
// registry looks again.
void WakeWaitsForClock() {
    wait_registry::VisitWaits([](WaitOn&) {});
}

}  // namespace plat::host

namespace plat::win32 {

host::WaitOn WaitOnHandles(DWORD count, const HANDLE* handles) {
    host::WaitOn on;
    for (DWORD i = 0; i < count; ++i) {
        if (auto counts = CountsOf(handles[i])) {
            on.counts.push_back(std::move(counts));
        } else {
            on.states.push_back(handles[i]);
        }
    }
    return on;
}

namespace {

// The wait took handles[i] (an auto-reset event or a mutex): its signal is
// taken.
void CountTakeOf(DWORD r, DWORD count, const HANDLE* handles) {
    DWORD i = count;
    if (r >= WAIT_OBJECT_0 && r < WAIT_OBJECT_0 + count) {
        i = r - WAIT_OBJECT_0;
    } else if (r >= native::kWaitAbandoned0 && r < native::kWaitAbandoned0 + count) {
        i = r - native::kWaitAbandoned0;
    }
    if (i < count) {
        if (auto counts = CountsOf(handles[i])) {
            CountTake(counts.get());
        }
    }
}

}  // namespace

DWORD WaitNative(DWORD count, const HANDLE* handles, uint32_t unitTimeoutMs) {
    if (host::ClockIsVirtual() || count >= MAXIMUM_WAIT_OBJECTS) {
        const DWORD r =
            ::WaitForMultipleObjects(count, handles, FALSE, NativeTimeout(unitTimeoutMs));
        CountTakeOf(r, count, handles);
        if (r == WAIT_TIMEOUT && host::ClockIsVirtual() && unitTimeoutMs != INFINITE) {
            host::AdvanceVirtualClock(unitTimeoutMs);
        }
        return r;
    }
    const uint64_t deadline =
        unitTimeoutMs == INFINITE ? host::kNoDeadline : GetTickCount() + unitTimeoutMs;
    // The wait is known, with what it waits for, while it lasts.
    host::WaitScope scope("WaitForMultipleObjects", deadline, host::WaitScope::kRest,
                          WaitOnHandles(count, handles));
    // The clock's change event after the handles: a change of speed, a stop
    // or a step makes the wait compute its time-out again.
    HANDLE all[MAXIMUM_WAIT_OBJECTS];
    std::copy(handles, handles + count, all);
    for (;;) {
        const auto change = host::ClockChangeSignal();
        DWORD timeout = INFINITE;
        if (deadline != host::kNoDeadline) {
            const uint64_t now = GetTickCount();
            const uint64_t left = deadline > now ? deadline - now : 0;
            timeout = NativeTimeout(static_cast<uint32_t>(std::min<uint64_t>(left, 0xFFFFFFFEu)));
        }
        all[count] = ChangeHandle(*change);
        const DWORD r = ::WaitForMultipleObjects(count + 1, all, FALSE, timeout);
        if (r == WAIT_OBJECT_0 + count) {
            continue;
        }
        if (r == WAIT_TIMEOUT && deadline != host::kNoDeadline && GetTickCount() < deadline) {
            continue;  // the native time-out rounds; the unit's clock decides
        }
        // Until the wait has ended, its take counts as about to end: the
        // counts say taken from here on.
        scope.Waking(true);
        CountTakeOf(r, count, handles);
        scope.End(r == WAIT_TIMEOUT);
        return r;
    }
}

}  // namespace plat::win32
