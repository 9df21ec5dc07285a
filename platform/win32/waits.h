// What ends a wait of the Win32 backend early, looked at by any thread
// without taking anything (the record of waits is wait_registry.h; the
// rules are in platform/README-clock.md).
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "platform/host/idle.h"
#include "platform/win32/signal_counts.h"
#include "platform/win32/win_api.h"

namespace plat::host {

struct WaitOn {
    // Handles that a zero wait leaves as they are: manual-reset events
    // (the message queues' kicks, overlapped I/O, the unit's objects),
    // processes and threads. Set: the wait is about to end.
    std::vector<HANDLE> states;
    // The counts of the backend's auto-reset events and mutexes waited on.
    std::vector<std::shared_ptr<win32::SignalCounts>> counts;
    std::function<bool()> ready;
};

}  // namespace plat::host

namespace plat::win32 {

// What a wait on these handles watches.
host::WaitOn WaitOnHandles(DWORD count, const HANDLE* handles);

}  // namespace plat::win32
