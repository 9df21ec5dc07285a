// The host's side of the record of every wait (wait_registry.h): a wait
// ends early by descriptors that poll ready or by its own test, and a
// change of the clock wakes the condition variables the waits block on.
#include "platform/host/waits.h"

#include <sys/syscall.h>
#include <unistd.h>

#include "platform/portable/wait_registry.h"

namespace plat::host {

uint32_t CurrentThreadKey() {
    static thread_local const auto tid = static_cast<uint32_t>(syscall(SYS_gettid));
    return tid;
}

uint32_t MainThreadKey() {
    return static_cast<uint32_t>(getpid());
}

bool WaitOnReady(const WaitOn& on) {
    if (!on.fds.empty()) {
        pollfd fds[WaitFds::kMax];
        nfds_t count = 0;
        for (const pollfd& p : on.fds) {
            fds[count++] = pollfd{p.fd, p.events, 0};
        }
        if (poll(fds, count, 0) > 0) {
            return true;
        }
    }
    return on.ready && on.ready();
}

void WakeWaitsForClock() {
    // Lock order: the registry, then a waiter's mutex. A waiter never
    // holds its mutex while it enters or leaves the registry.
    wait_registry::VisitWaits([](WaitOn& on) {
        if (on.cv == nullptr) {
            return;
        }
        if (on.m != nullptr) {
            std::lock_guard<std::mutex> waiter(*on.m);
        }
        on.cv->notify_all();
    });
}

}  // namespace plat::host
