// Every wait of the backend, known while it lasts: which thread waits, for
// what, until when on the unit's clock, and what would end it early. From
// this the backend tells when the program is idle (every thread it runs
// waits and no wait is about to end), which the simulated unit needs to
// step its clock, and it freezes the program (every wait holds) while the
// unit is suspended. The rules are in platform/README-clock.md.
#pragma once

#include <poll.h>

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "platform/host/idle.h"

namespace plat::host {

// The descriptors a wait polls, kept in place: a wait allocates nothing for
// them. A wait is on at most 64 objects (WaitForMultipleObjects' own limit).
class WaitFds {
  public:
    static constexpr size_t kMax = 64;

    // Nothing is cleared: only the descriptors held are ever read.
    WaitFds() {}
    // The first kMax of count descriptors.
    WaitFds(const pollfd* fds, size_t count) {
        for (size_t i = 0; i < count && i < kMax; ++i) {
            push_back(fds[i]);
        }
    }

    // Only the descriptors held are copied.
    WaitFds(const WaitFds& other) { *this = other; }
    WaitFds& operator=(const WaitFds& other) {
        if (this != &other) {
            count_ = other.count_;
            std::copy(other.begin(), other.end(), fds_);
        }
        return *this;
    }

    // Ignored once kMax are held.
    void push_back(const pollfd& p) {
        if (count_ < kMax) {
            fds_[count_++] = p;
        }
    }
    bool empty() const { return count_ == 0; }
    size_t size() const { return count_; }
    const pollfd* begin() const { return fds_; }
    const pollfd* end() const { return fds_ + count_; }

  private:
    pollfd fds_[kMax];
    size_t count_ = 0;
};

// What ends a wait before its deadline: descriptors that poll ready, a test
// that any thread may run at any time (it must keep what it reads alive
// itself), and the condition variable the wait blocks on with the mutex it
// blocks under, woken when the clock changes. The waker takes that mutex
// before it notifies, so a change of the clock that comes after the waiter
// read the clock and before it blocks still wakes it: a timed wait on a
// condition variable may sleep for the whole of its host time-out.
struct WaitOn {
    WaitFds fds;
    std::function<bool()> ready;
    std::condition_variable* cv = nullptr;
    std::mutex* m = nullptr;
};

}  // namespace plat::host
