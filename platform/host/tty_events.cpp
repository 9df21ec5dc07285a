// Comm events of a tty port and the waits behind them: the event mask,
// WaitEvent, the error and queue report, the wake-ups that end a wait.
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>

#include "platform/clock.h"
#include "platform/host/tty_device.h"
#include "platform/host/waits.h"
#include "platform/portable/control.h"

namespace plat::host {

bool TtyDevice::SetMask(uint32_t mask) {
    // It never blocks, so it needs no Call for Close to wait for: one lock.
    std::lock_guard<std::mutex> lock(mutex_);
    if (!TakesCallsLocked()) {
        return false;
    }
    mask_ = mask;
    ++maskChanges_;
    WakeAllLocked();
    return true;
}

bool TtyDevice::WaitEvent(uint32_t* events) {
    *events = 0;
    Call call(this);
    if (!call.ok()) {
        return false;
    }
    uint32_t mask = 0;
    uint64_t changes = 0;
    bool queued = false;
    call.Arm([&]() {
        mask = mask_;
        changes = maskChanges_;
        queued = rxCount_ > 0;
    });
    if (mask == 0) {
        return Fail(kSerialErrorInvalidParameter);
    }
    const short want = (mask & EV_RXCHAR) != 0 ? POLLIN : 0;
    if (want != 0 && queued) {
        // Bytes still queued are there now: no wait.
        *events = EV_RXCHAR;
        return true;
    }
    for (;;) {
        const Wake w = PollTty(want, call.wakeFd(), true, 0);
        if (w == Wake::kWoken) {
            std::lock_guard<std::mutex> lock(mutex_);
            if (closed_) {
                return Fail(kSerialErrorAborted);
            }
            if (maskChanges_ != changes) {
                return true;  // released by a new mask, no events
            }
            continue;
        }
        if (w != Wake::kReady) {
            return Gone();
        }
        // The tty has bytes: they go into the queue at once, so the
        // reads that follow are served from memory.
        std::lock_guard<std::mutex> lock(mutex_);
        if (rxCount_ == 0) {
            if (FillLocked() == Fill::kGone) {
                gone_ = true;
                return Fail(kSerialErrorGenFailure);
            }
            drainedAtWake_ = rxCount_ > 0 && rxCount_ < kReceiveQueue;
        }
        if (rxCount_ > 0) {
            *events = EV_RXCHAR;
            return true;
        }
    }
}

bool TtyDevice::ClearError(uint32_t* errors, SerialStatus* status) {
    *errors = 0;
    *status = SerialStatus{};
    Call call(this);
    if (!call.ok()) {
        return false;
    }
    // A line that has hung up refuses the look at its input queue (EIO), so
    // only a refused look asks whether it hung up: a sound line costs the
    // two looks at its queues and no poll.
    int in = 0;
    if (ioctl(fd_, FIONREAD, &in) != 0) {
        if (HungUp()) {
            return Gone();
        }
        in = 0;
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        status->inQueue = rxCount_;
    }
    status->inQueue += in > 0 ? static_cast<uint32_t>(in) : 0;
    int out = 0;
    if (ioctl(fd_, TIOCOUTQ, &out) == 0 && out > 0) {
        status->outQueue = static_cast<uint32_t>(out);
    }
    return true;
}

bool TtyDevice::HungUp() {
    pollfd p{fd_, 0, 0};
    return poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
}

void TtyDevice::WakeAllLocked() {
    const uint64_t one = 1;
    for (Waiter& w : waiters_) {
        (void)::write(w.fd, &one, sizeof one);
        w.signalled = true;
    }
}

TtyDevice::Wake TtyDevice::PollTty(short events, int wakeFd, bool forever, uint64_t deadline) {
    // The wait is known, with what ends it, while it lasts.
    WaitOn on;
    on.fds.push_back({fd_, events, 0});
    if (wakeFd >= 0) {
        on.fds.push_back({wakeFd, POLLIN, 0});
    }
    WaitScope scope(
        events == POLLOUT ? "WriteFile on a serial port" : "a read or event wait on a serial port",
        forever ? kNoDeadline : deadline, WaitScope::kRest, std::move(on));
    const Wake w = PollTtyOnClock(events, wakeFd, forever, deadline);
    scope.End(w == Wake::kTimeout);
    if (w == Wake::kWoken) {
        // Taken only once the wait has ended: until then the ready wake-up
        // shows that this thread is about to run, so the program is never
        // counted as resting (or frozen) in between.
        uint64_t count = 0;
        (void)::read(wakeFd, &count, sizeof count);
    }
    return w;
}

TtyDevice::Wake TtyDevice::PollTtyOnClock(short events, int wakeFd, bool forever,
                                          uint64_t deadline) {
    for (;;) {
        int waitMs = -1;
        uint64_t now = 0;
        if (!forever) {
            now = plat::GetTickCount();
            if (now >= deadline) {
                return Wake::kTimeout;
            }
            waitMs = HostTimeoutMs(
                static_cast<uint32_t>(std::min<uint64_t>(deadline - now, kMaxDword - 1)));
        }
        // The clock's change wakes a timed wait, so that it counts its
        // time-out again; a wait without one has nothing to count and
        // polls only the port and its wake-up.
        std::shared_ptr<ClockChange> change;
        pollfd fds[3] = {{fd_, events, 0}, {wakeFd, POLLIN, 0}, {-1, POLLIN, 0}};
        nfds_t count = wakeFd >= 0 ? 2 : 1;
        if (!forever) {
            change = ClockChangeSignal();
            fds[count++] = {change->fd, POLLIN, 0};
        }
        const int n = poll(fds, count, waitMs);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return Wake::kError;
        }
        if (n > 0 && wakeFd >= 0 && (fds[1].revents & POLLIN) != 0) {
            return Wake::kWoken;  // the caller takes the wake-up
        }
        if ((fds[0].revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) {
            return Wake::kHangup;
        }
        if ((fds[0].revents & events) != 0) {
            return Wake::kReady;
        }
        if (n == 0 && !forever && ClockIsVirtual()) {
            // A virtual clock lets the time-out pass at once.
            const uint64_t later = plat::GetTickCount();
            if (deadline > later) {
                AdvanceVirtualClock(
                    static_cast<uint32_t>(std::min<uint64_t>(deadline - later, kMaxDword - 1)));
            }
            return Wake::kTimeout;
        }
    }
}

}  // namespace plat::host
