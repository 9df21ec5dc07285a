// Change counters of the unit: the state (anything the API shows) and the
// screen (anything the picture shows). Waiters sleep until a counter moves;
// nothing polls.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace headunit {

class Changes {
  public:
    // Something the API shows changed; screen = the picture changed too.
    void Bump(bool screen = false) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            ++state_;
            if (screen) {
                ++screen_;
            }
        }
        cv_.notify_all();
    }
    uint64_t State() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return state_;
    }
    uint64_t Screen() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return screen_;
    }
    // Waits until the state counter differs from *seen (true, *seen updated),
    // the time-out passes or Stop is called (false).
    bool Wait(uint64_t* seen, std::chrono::milliseconds timeout) {
        std::unique_lock<std::mutex> lock(mutex_);
        cv_.wait_for(lock, timeout, [&] { return stopped_ || state_ != *seen; });
        if (stopped_ || state_ == *seen) {
            return false;
        }
        *seen = state_;
        return true;
    }
    void Stop() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stopped_ = true;
        }
        cv_.notify_all();
    }
    bool Stopped() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return stopped_;
    }

  private:
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    uint64_t state_ = 0;
    uint64_t screen_ = 0;
    bool stopped_ = false;
};

}  // namespace headunit
