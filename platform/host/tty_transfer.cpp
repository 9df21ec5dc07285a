// Reads through the port's receive queue, and writes, under the time-outs.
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
#include "platform/portable/control.h"

namespace plat::host {

// Moves bytes between callers and the tty descriptor, which never blocks, so the waiting is left
// to PollTty. Read takes from the receive queue with TakeLocked and refills it with FillLocked
// once it is empty, while Write goes straight to the descriptor. Both copy the time-outs and their
// abort counter at the start, then loop over transfer, Arm and PollTty, and recognise an abort by
// a changed counter. The lock is released before each wait so that Purge and Close can get in.
bool TtyDevice::Read(void* buffer, uint32_t size, uint32_t* bytesRead) {
    *bytesRead = 0;
    auto* out = static_cast<uint8_t*>(buffer);
    {
        // The common cases take this one lock and no system call (nothing
        // waits, so they need no Call for Close to wait for): a read the
        // queue can serve whole, and the read at once that finds the queue
        // empty after a wake's read(2) took all the tty had.
        std::lock_guard<std::mutex> lock(mutex_);
        if (size > 0 && !closed_ && fd_ >= 0 && !gone_) {
            if (rxCount_ >= size) {
                TakeLocked(out, size);
                *bytesRead = size;
                return true;
            }
            if (rxCount_ == 0 && drainedAtWake_ && ReadsReturnAtOnce(timeouts_)) {
                drainedAtWake_ = false;
                return true;
            }
        }
    }
    Call call(this);
    if (!call.ok()) {
        return false;
    }
    SerialTimeouts t{};
    uint64_t aborts = 0;
    uint32_t got = 0;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Copied once, so a SetTimeouts during this read affects only later ones.
        t = timeouts_;
        aborts = rxAbort_;
    }
    // Tested only after the Call, so an empty read still fails on a closed or gone port.
    if (size == 0) {
        return true;
    }
    const bool atOnce = ReadsReturnAtOnce(t);
    const bool firstByte =
        t.readIntervalTimeout == kMaxDword && t.readTotalTimeoutMultiplier == kMaxDword &&
        t.readTotalTimeoutConstant != 0 && t.readTotalTimeoutConstant != kMaxDword;
    const bool hasTotal =
        firstByte || t.readTotalTimeoutMultiplier != 0 || t.readTotalTimeoutConstant != 0;
    // Widened to 64 bits before multiplying, so large values cannot wrap. Multiplier 2, constant
    // 50 and 10 bytes give 70.
    const uint64_t total = firstByte ? t.readTotalTimeoutConstant
                                     : static_cast<uint64_t>(t.readTotalTimeoutMultiplier) * size +
                                           t.readTotalTimeoutConstant;
    const bool hasInterval = !firstByte && t.readIntervalTimeout != 0;
    // The clock is read only for a time-out to count.
    const uint64_t start = hasTotal || hasInterval ? plat::GetTickCount() : 0;
    uint64_t lastByte = start;
    for (;;) {
        uint32_t n = 0;
        Fill fill = Fill::kNothing;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (rxCount_ == 0 && drainedAtWake_) {
                // The wake took all the tty had: this answer needs no read(2).
                drainedAtWake_ = false;
            } else if (rxCount_ == 0) {
                fill = FillLocked();
            }
            n = TakeLocked(out + got, size - got);
        }
        if (n > 0) {
            got += n;
            if (hasInterval) {
                lastByte = plat::GetTickCount();
            }
            if (got == size || firstByte) {
                break;
            }
            // Back to the queue before any deadline is computed: bytes that are already there are
            // taken even when the time has run out.
            continue;
        }
        if (fill == Fill::kGone) {
            // End of file or an error: the other side hung up.
            *bytesRead = got;
            // Bytes already taken are delivered as a success; the port is marked gone, so the next
            // call reports the failure.
            return got > 0 ? (MarkGone(), true) : Gone();
        }
        if (atOnce) {
            break;
        }
        uint64_t deadline = UINT64_MAX;
        if (hasTotal) {
            deadline = start + total;
        }
        // The gap counts only after a first byte. With start 1000, total 70, last byte at 1020 and
        // interval 20, the deadline is min(1070, 1040) = 1040.
        if (hasInterval && got > 0) {
            deadline = std::min(deadline, lastByte + t.readIntervalTimeout);
        }
        bool aborted = false;
        // A purge before this point shows as a changed counter, and a later one signals the
        // descriptor, so neither is missed.
        call.Arm([&]() { aborted = rxAbort_ != aborts; });
        if (aborted) {
            *bytesRead = got;
            return Fail(kSerialErrorAborted);
        }
        const Wake w = PollTty(POLLIN, call.wakeFd(), deadline == UINT64_MAX, deadline);
        if (w == Wake::kTimeout) {
            break;
        }
        if (w == Wake::kHangup || w == Wake::kError) {
            *bytesRead = got;
            return got > 0 ? (MarkGone(), true) : Gone();
        }
        if (w == Wake::kWoken) {
            std::lock_guard<std::mutex> lock(mutex_);
            // WakeAllLocked wakes every waiter, so a new event mask or a write abort also ends up
            // here. The loop then goes on, and the total still counts from start.
            if (closed_ || rxAbort_ != aborts) {
                *bytesRead = got;
                return Fail(kSerialErrorAborted);
            }
        }
    }
    *bytesRead = got;
    return true;
}

bool TtyDevice::Write(const void* buffer, uint32_t size, uint32_t* bytesWritten) {
    *bytesWritten = 0;
    Call call(this);
    if (!call.ok()) {
        return false;
    }
    SerialTimeouts t{};
    uint64_t aborts = 0;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        t = timeouts_;
        aborts = txAbort_;
    }
    const bool hasTotal = t.writeTotalTimeoutMultiplier != 0 || t.writeTotalTimeoutConstant != 0;
    const uint64_t start = plat::GetTickCount();
    // Fixed before the first write, so partial progress does not extend it.
    const uint64_t deadline =
        hasTotal ? start + static_cast<uint64_t>(t.writeTotalTimeoutMultiplier) * size +
                       t.writeTotalTimeoutConstant
                 : UINT64_MAX;
    const auto* in = static_cast<const uint8_t*>(buffer);
    uint32_t done = 0;
    while (done < size) {
        const ssize_t n = ::write(fd_, in + done, size - done);
        if (n > 0) {
            done += static_cast<uint32_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // Unlike Read, a failure here returns false even after some bytes went out; their count is
        // still reported. EAGAIN goes on to the wait below.
        if (n < 0 && errno != EAGAIN) {
            *bytesWritten = done;
            return Gone();
        }
        bool aborted = false;
        call.Arm([&]() { aborted = txAbort_ != aborts; });
        if (aborted) {
            *bytesWritten = done;
            return Fail(kSerialErrorAborted);
        }
        const Wake w = PollTty(POLLOUT, call.wakeFd(), !hasTotal, deadline);
        if (w == Wake::kTimeout) {
            break;
        }
        if (w == Wake::kHangup || w == Wake::kError) {
            *bytesWritten = done;
            return Gone();
        }
        if (w == Wake::kWoken) {
            std::lock_guard<std::mutex> lock(mutex_);
            if (closed_ || txAbort_ != aborts) {
                *bytesWritten = done;
                return Fail(kSerialErrorAborted);
            }
        }
    }
    *bytesWritten = done;
    return true;
}

TtyDevice::Fill TtyDevice::FillLocked() {
    rxStart_ = 0;
    // The tty is being asked again, so the earlier answer no longer holds; WaitEvent sets the flag
    // anew after its own fill.
    drainedAtWake_ = false;
    for (;;) {
        const ssize_t n = ::read(fd_, rx_, sizeof rx_);
        if (n > 0) {
            rxCount_ = static_cast<uint32_t>(n);
            return Fill::kTaken;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // A read of 0 bytes does not tell an idle line from a hang-up, so HungUp decides. Its poll
        // has a zero time-out and it takes no lock, so it can run with mutex_ held.
        if ((n == 0 && HungUp()) || (n < 0 && errno != EAGAIN)) {
            return Fill::kGone;
        }
        return Fill::kNothing;
    }
}

// With 5 bytes queued, a request for 3 leaves rxStart_ 3 and rxCount_ 2; a next request for 4 gets
// 2 and resets rxStart_ to 0. The queue never wraps, because it is refilled only when empty.
uint32_t TtyDevice::TakeLocked(uint8_t* out, uint32_t size) {
    const uint32_t n = std::min(size, rxCount_);
    if (n == 1) {
        *out = rx_[rxStart_];
    } else if (n > 0) {
        std::memcpy(out, rx_ + rxStart_, n);
    }
    rxStart_ += n;
    rxCount_ -= n;
    if (rxCount_ == 0) {
        rxStart_ = 0;
    }
    return n;
}

}  // namespace plat::host
