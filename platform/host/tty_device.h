// One host tty as a serial port, the device behind a port handle.
//
//   time-outs       read: a read returns when it has all bytes, when the
//                   total time-out (multiplier * bytes + constant, none
//                   when both are 0) ends, or when the gap after a byte
//                   exceeds the interval time-out (0 = none). Interval
//                   MAXDWORD with multiplier and constant 0 returns at once
//                   with what is there; interval and multiplier MAXDWORD
//                   with a constant waits that long for the first byte and
//                   returns with it. Write: the total time-out likewise; a
//                   write that times out succeeds with the bytes it sent.
//                   Waits run on the unit's clock.
//   receive queue   as a serial driver's: one read(2) takes everything the
//                   tty holds (up to kReceiveQueue bytes) into the port's
//                   queue, and reads are served from there until it is
//                   empty, so a reader that takes one byte per ReadFile costs
//                   one system call per burst, not per byte. When a wake's
//                   read(2) emptied the tty, the first read that finds the
//                   queue empty after it answers "nothing" from that
//                   knowledge, without asking the tty again: bytes that came
//                   meanwhile stay in the tty, and the next wait sees them at
//                   once. The bytes and their order are the tty's.
//   SetupComm       accepted and kept; the tty's own buffers stay as they are.
//   PurgeComm       the clear bits flush the queues (the port's receive queue
//                   and tcflush); the abort bits end reads or writes in
//                   progress (they fail, aborted).
//   events          EV_RXCHAR while bytes wait in the receive queue: a wait
//                   returns at once while queued bytes remain. Line
//                   signal events (CTS, DSR, RLSD, RING) are not reported: a
//                   pty has no such lines. A wait fails when the port is
//                   closed meanwhile or the device is gone (hang-up: the
//                   master of a pty closed, an adapter unplugged); from then
//                   on every call on the port fails.
//   ClearCommError  no error bits; the queue counts: the receive queue plus
//                   FIONREAD, and TIOCOUTQ.
#pragma once

#include <sys/eventfd.h>
#include <sys/types.h>
#include <termios.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

#include "platform/host/serial_backend.h"

namespace plat::host {

constexpr uint32_t kMaxDword = 0xFFFFFFFFu;
// The port's receive queue: what one read(2) of the tty may take.
constexpr uint32_t kReceiveQueue = 4096;

// Sets t raw, as a serial port of the target always is.
void MakeRaw(termios* t);
// The control block that a tty's settings stand for.
SerialControlBlock BlockFromTermios(const termios& t);

class TtyDevice final : public SerialDevice {
  public:
    TtyDevice(int fd, dev_t rdev, const termios& t);
    ~TtyDevice() override;

    bool GetState(SerialControlBlock* dcb) override;
    bool SetState(const SerialControlBlock& dcb) override;
    bool Setup(uint32_t inQueue, uint32_t outQueue) override;
    bool GetTimeouts(SerialTimeouts* timeouts) override;
    bool SetTimeouts(const SerialTimeouts& timeouts) override;
    bool Purge(uint32_t flags) override;
    bool SetMask(uint32_t mask) override;
    bool WaitEvent(uint32_t* events) override;
    bool ClearError(uint32_t* errors, SerialStatus* status) override;
    bool Read(void* buffer, uint32_t size, uint32_t* bytesRead) override;
    bool Write(const void* buffer, uint32_t size, uint32_t* bytesWritten) override;
    void Close() override;

  private:
    enum class Wake { kReady, kTimeout, kWoken, kHangup, kError };

    // One call in progress. Counts the calls so that Close can wait for
    // them, and gives the call a wake-up descriptor when it has to block.
    class Call {
      public:
        explicit Call(TtyDevice* d) : d_(d) {
            std::lock_guard<std::mutex> lock(d_->mutex_);
            if (!d_->TakesCallsLocked()) {
                return;
            }
            ++d_->calls_;
            ok_ = true;
        }
        ~Call() {
            if (!ok_) {
                return;
            }
            std::lock_guard<std::mutex> lock(d_->mutex_);
            if (wakeFd_ >= 0) {
                // Back to the spares, without a signal left in it.
                auto& w = d_->waiters_;
                for (auto it = w.begin(); it != w.end(); ++it) {
                    if (it->fd == wakeFd_) {
                        if (it->signalled) {
                            uint64_t count = 0;
                            (void)::read(wakeFd_, &count, sizeof count);
                        }
                        w.erase(it);
                        break;
                    }
                }
                d_->spareWakeFds_.push_back(wakeFd_);
            }
            // Only Close waits for the calls to end, once it has closed.
            if (--d_->calls_ == 0 && d_->closed_) {
                d_->idle_.notify_all();
            }
        }
        Call(const Call&) = delete;
        Call& operator=(const Call&) = delete;

        bool ok() const { return ok_; }
        int wakeFd() const { return wakeFd_; }
        // Gets the wake-up descriptor ready and runs look under the same
        // lock, so nothing that changes the state looked at can slip in
        // between unseen.
        template <typename F>
        void Arm(F look) {
            std::lock_guard<std::mutex> lock(d_->mutex_);
            if (wakeFd_ < 0) {
                // A spare one when there is one: a wait then costs no
                // descriptor made and closed.
                if (!d_->spareWakeFds_.empty()) {
                    wakeFd_ = d_->spareWakeFds_.back();
                    d_->spareWakeFds_.pop_back();
                } else {
                    wakeFd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
                }
                if (wakeFd_ >= 0) {
                    d_->waiters_.push_back(Waiter{wakeFd_, false});
                }
            }
            if (d_->closed_ && wakeFd_ >= 0) {
                // Closed before this call could be woken: wake it now.
                const uint64_t one = 1;
                (void)::write(wakeFd_, &one, sizeof one);
                d_->waiters_.back().signalled = true;
            }
            look();
        }

      private:
        TtyDevice* d_;
        bool ok_ = false;
        int wakeFd_ = -1;
    };

    // True while the port takes calls; else false, with the call's error.
    // Call with mutex_ held.
    bool TakesCallsLocked() {
        if (closed_ || fd_ < 0) {
            SetLastError(ERROR_INVALID_HANDLE);
            return false;
        }
        if (gone_) {
            SetLastError(kSerialErrorGenFailure);
            return false;
        }
        return true;
    }

    bool Fail(uint32_t error);
    void MarkGone();
    bool Gone();
    bool HungUp();

    enum class Fill { kTaken, kNothing, kGone };

    // One read(2) of what the tty holds into the empty receive queue. Call
    // with mutex_ held and the queue empty; the descriptor never blocks.
    Fill FillLocked();

    // Moves up to size queued bytes to out; returns how many. Call with
    // mutex_ held.
    uint32_t TakeLocked(uint8_t* out, uint32_t size);

    void WakeAllLocked();

    // Waits until the tty offers the events (or hangs up), the call is
    // woken, or the deadline on the unit's clock passes.
    Wake PollTty(short events, int wakeFd, bool forever, uint64_t deadline);
    Wake PollTtyOnClock(short events, int wakeFd, bool forever, uint64_t deadline);

    void Release();

    std::mutex mutex_;
    std::condition_variable idle_;
    int fd_;
    dev_t rdev_;
    bool closed_ = false;
    bool gone_ = false;
    int calls_ = 0;
    // The wake-up descriptors of the calls that may block, and the spare
    // ones of calls that ended (kept for the next, closed with the port).
    struct Waiter {
        int fd;
        bool signalled;
    };
    std::vector<Waiter> waiters_;
    std::vector<int> spareWakeFds_;
    uint32_t mask_ = 0;
    uint64_t maskChanges_ = 0;
    uint64_t rxAbort_ = 0;
    uint64_t txAbort_ = 0;
    SerialControlBlock dcb_{};
    SerialTimeouts timeouts_{};
    uint32_t inQueue_ = 0;
    uint32_t outQueue_ = 0;
    // The receive queue: rxCount_ bytes from rx_[rxStart_] on.
    uint8_t rx_[kReceiveQueue];
    uint32_t rxStart_ = 0;
    uint32_t rxCount_ = 0;
    // The last wake's read(2) left the tty empty and no read has asked the
    // tty since.
    bool drainedAtWake_ = false;
};

}  // namespace plat::host
