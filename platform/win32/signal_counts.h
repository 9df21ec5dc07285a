// How often each of the backend's auto-reset events and mutexes has been
// signalled and how far its takers have taken it. Win32 offers no look at
// such an object that leaves it as it is (a zero wait takes it), yet the
// program's idle report must know whether a wait on one is about to end:
// it is while a signal has not been taken, from the set or the release
// until the waiter that the kernel woke has counted its take. The counts of
// a named object live in a named mapping, so a set in another program of
// the unit counts too.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "platform/win32/win_api.h"

namespace plat::win32 {

struct SignalWords {
    std::atomic<uint32_t> sets;
    std::atomic<uint32_t> takes;
};

class SignalCounts {
  public:
    // words lives in view (a mapping's view, unmapped at the end) or is
    // owned (view null).
    SignalCounts(SignalWords* words, HANDLE mapping, bool mutex)
        : words_(words), mapping_(mapping), mutex_(mutex) {}
    ~SignalCounts();
    SignalCounts(const SignalCounts&) = delete;
    SignalCounts& operator=(const SignalCounts&) = delete;

    bool IsMutex() const { return mutex_; }
    // A signal is there that nobody has taken yet.
    bool Pending() const {
        return static_cast<int32_t>(words_->sets.load() - words_->takes.load()) > 0;
    }
    void Signalled() { words_->sets.fetch_add(1); }
    // Everything signalled so far is taken (a take, or a reset).
    void Taken();
    // A new object starts with its first state.
    void Reset(bool signalled) {
        words_->takes = 0;
        words_->sets = signalled ? 1 : 0;
    }

  private:
    SignalWords* words_;
    HANDLE mapping_;
    bool mutex_;
};

// The counts of a handle that is one of the backend's auto-reset events or
// mutexes; null for any other handle (whose state a zero wait leaves alone).
std::shared_ptr<SignalCounts> CountsOf(HANDLE h);
// The handle closes.
void ForgetCounts(HANDLE h);
// The calling thread has taken the object that the counts belong to.
void CountTake(SignalCounts* counts);

}  // namespace plat::win32
