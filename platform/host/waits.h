// Every wait of the backend, known while it lasts: which thread waits, for
// what, until when on the unit's clock, and what would end it early. From
// this the backend tells when the program is idle (every thread it runs
// waits and no wait is about to end), which the simulated unit needs to
// step its clock, and it freezes the program (every wait holds) while the
// unit is suspended. The rules are in platform/README-clock.md.
#pragma once

#include <poll.h>

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/host/idle.h"

namespace plat::host {

// What ends a wait before its deadline: descriptors that poll ready, a test
// that any thread may run at any time (it must keep what it reads alive
// itself), and the condition variable the wait blocks on with the mutex it
// blocks under, woken when the clock changes. The waker takes that mutex
// before it notifies, so a change of the clock that comes after the waiter
// read the clock and before it blocks still wakes it: a timed wait on a
// condition variable may sleep for the whole of its host time-out.
struct WaitOn {
    std::vector<pollfd> fds;
    std::function<bool()> ready;
    std::condition_variable* cv = nullptr;
    std::mutex* m = nullptr;
};

}  // namespace plat::host
