// What a thread handle and a process handle share: an end that is signalled
// once and stays signalled for every wait, with its exit code, and the start
// of the detached host thread that runs the thread or waits for the process.
#pragma once

#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <memory>

#include "platform/thread.h"

namespace plat::host {

struct Ending {
    int endFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    std::atomic<bool> ended{false};
    std::atomic<uint32_t> exitCode{STILL_ACTIVE};

    Ending() = default;
    Ending(const Ending&) = delete;
    Ending& operator=(const Ending&) = delete;
    ~Ending() {
        if (endFd >= 0) {
            close(endFd);
        }
    }

    // Records the exit code, then makes the end readable for waiters.
    void Finish(uint32_t code) {
        exitCode = code;
        ended = true;
        const uint64_t one = 1;
        ssize_t ignored = write(endFd, &one, sizeof one);
        (void)ignored;
    }
    uint32_t ExitCodeNow() const { return ended ? exitCode.load() : STILL_ACTIVE; }
};

// Runs entry on a detached host thread with a heap copy of the state's
// shared pointer as its argument (entry takes it over). False when the
// thread cannot be made.
template <typename State>
bool StartDetachedThread(void* (*entry)(void*), const std::shared_ptr<State>& state) {
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0) {
        return false;
    }
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    auto* holder = new std::shared_ptr<State>(state);
    pthread_t id;
    const int rc = pthread_create(&id, &attr, entry, holder);
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        delete holder;
        return false;
    }
    return true;
}

}  // namespace plat::host
