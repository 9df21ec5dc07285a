// A host tty as a serial port: a pty of the simulator or a test, or a real
// adapter (/dev/ttyUSB0). How the port's settings reach the tty:
//
//   control block   baud rate: the standard rates of termios only (50 ...
//                   4000000; 14400, 56000, 128000, 256000 are refused);
//                   ByteSize 5-8 as CS5-CS8; Parity none/odd/even, mark and
//                   space through CMSPAR (a pty keeps 8 data bits without
//                   parity whatever is asked; only a speed the tty refuses
//                   fails the call); StopBits one as is, one and a half
//                   and two as CSTOPB (a UART with 5 data bits sends 1.5
//                   stop bits for it); fParity as INPCK when a parity is
//                   set; fOutX/fInX as IXON/IXOFF with XonChar/XoffChar;
//                   fOutxCtsFlow or fRtsControl handshake as CRTSCTS;
//                   fDtrControl and fRtsControl set the DTR and RTS lines
//                   (disable clears the line, every other mode raises it;
//                   failures, as on a pty, are ignored). The other flags
//                   (DSR flow and sensitivity, fNull, fErrorChar,
//                   fAbortOnError, fTXContinueOnXoff) have no termios
//                   counterpart: they are kept in the block and reported
//                   back by GetState. The tty is always raw (no echo, no
//                   line editing, no character translation), as a serial
//                   port of the target always is; this is set at open.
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
//                   one system call per burst, not per byte. The bytes and
//                   their order are the tty's.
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
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include "platform/clock.h"
#include "platform/host/control.h"
#include "platform/host/serial_backend.h"

namespace plat::host {
namespace {

constexpr uint32_t kMaxDword = 0xFFFFFFFFu;
// The port's receive queue: what one read(2) of the tty may take.
constexpr uint32_t kReceiveQueue = 4096;

struct BaudEntry {
    uint32_t baud;
    speed_t speed;
};

constexpr BaudEntry kBauds[] = {
    {50, B50},           {75, B75},           {110, B110},         {134, B134},
    {150, B150},         {200, B200},         {300, B300},         {600, B600},
    {1200, B1200},       {1800, B1800},       {2400, B2400},       {4800, B4800},
    {9600, B9600},       {19200, B19200},     {38400, B38400},     {57600, B57600},
    {115200, B115200},   {230400, B230400},   {460800, B460800},   {500000, B500000},
    {576000, B576000},   {921600, B921600},   {1000000, B1000000}, {1152000, B1152000},
    {1500000, B1500000}, {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000},
    {3500000, B3500000}, {4000000, B4000000},
};

bool BaudToSpeed(uint32_t baud, speed_t* speed) {
    for (const BaudEntry& e : kBauds) {
        if (e.baud == baud) {
            *speed = e.speed;
            return true;
        }
    }
    return false;
}

uint32_t SpeedToBaud(speed_t speed) {
    for (const BaudEntry& e : kBauds) {
        if (e.speed == speed) {
            return e.baud;
        }
    }
    return 0;
}

// The ttys this process has open: a second open of one is refused, also
// for root, whom TIOCEXCL does not stop.
struct Claims {
    std::mutex mutex;
    std::set<dev_t> devices;
};

Claims& TheClaims() {
    static Claims* claims = new Claims;
    return *claims;
}

void MakeRaw(termios* t) {
    t->c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL |
                                         IXON | IXOFF | IXANY | IUCLC | IMAXBEL);
    t->c_oflag &= ~static_cast<tcflag_t>(OPOST);
    t->c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    t->c_cflag |= CREAD | CLOCAL;
    // Reads never block (the descriptor is non-blocking); with VMIN 1 an
    // empty queue reads as EAGAIN and only a hang-up as end of file.
    t->c_cc[VMIN] = 1;
    t->c_cc[VTIME] = 0;
}

SerialControlBlock BlockFromTermios(const termios& t) {
    SerialControlBlock dcb{};
    dcb.length = 28;
    dcb.baudRate = SpeedToBaud(cfgetospeed(&t));
    switch (t.c_cflag & CSIZE) {
        case CS5:
            dcb.byteSize = 5;
            break;
        case CS6:
            dcb.byteSize = 6;
            break;
        case CS7:
            dcb.byteSize = 7;
            break;
        default:
            dcb.byteSize = 8;
            break;
    }
    if ((t.c_cflag & PARENB) == 0) {
        dcb.parity = 0;
    } else if ((t.c_cflag & CMSPAR) != 0) {
        dcb.parity = (t.c_cflag & PARODD) != 0 ? 3 : 4;
    } else {
        dcb.parity = (t.c_cflag & PARODD) != 0 ? 1 : 2;
    }
    dcb.stopBits = (t.c_cflag & CSTOPB) != 0 ? 2 : 0;
    dcb.flags = DCB_FLAG_BINARY;
    if ((t.c_iflag & INPCK) != 0) {
        dcb.flags |= DCB_FLAG_PARITY;
    }
    if ((t.c_cflag & CRTSCTS) != 0) {
        dcb.flags |= DCB_FLAG_OUTX_CTS | (2u << DCB_RTS_SHIFT);
    } else {
        dcb.flags |= 1u << DCB_RTS_SHIFT;
    }
    dcb.flags |= 1u << DCB_DTR_SHIFT;
    dcb.xonChar = static_cast<char>(t.c_cc[VSTART]);
    dcb.xoffChar = static_cast<char>(t.c_cc[VSTOP]);
    return dcb;
}

}  // namespace

bool SerialBlockToTermios(const SerialControlBlock& dcb, termios* t) {
    speed_t speed;
    if (!BaudToSpeed(dcb.baudRate, &speed)) {
        return false;
    }
    tcflag_t size;
    switch (dcb.byteSize) {
        case 5:
            size = CS5;
            break;
        case 6:
            size = CS6;
            break;
        case 7:
            size = CS7;
            break;
        case 8:
            size = CS8;
            break;
        default:
            return false;
    }
    if (dcb.parity > 4 || dcb.stopBits > 2) {
        return false;
    }
    MakeRaw(t);
    t->c_iflag &= ~static_cast<tcflag_t>(INPCK | IGNPAR);
    t->c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS);
    t->c_cflag |= size;
    switch (dcb.parity) {
        case 1:
            t->c_cflag |= PARENB | PARODD;
            break;
        case 2:
            t->c_cflag |= PARENB;
            break;
        case 3:
            t->c_cflag |= PARENB | CMSPAR | PARODD;
            break;
        case 4:
            t->c_cflag |= PARENB | CMSPAR;
            break;
        default:
            break;
    }
    if (dcb.parity != 0 && (dcb.flags & DCB_FLAG_PARITY) != 0) {
        t->c_iflag |= INPCK;
    }
    if (dcb.stopBits != 0) {
        t->c_cflag |= CSTOPB;
    }
    const uint32_t rts = (dcb.flags >> DCB_RTS_SHIFT) & 3u;
    if ((dcb.flags & DCB_FLAG_OUTX_CTS) != 0 || rts == 2) {
        t->c_cflag |= CRTSCTS;
    }
    if ((dcb.flags & DCB_FLAG_OUTX) != 0) {
        t->c_iflag |= IXON;
    }
    if ((dcb.flags & DCB_FLAG_INX) != 0) {
        t->c_iflag |= IXOFF;
    }
    t->c_cc[VSTART] = dcb.xonChar != 0 ? static_cast<cc_t>(dcb.xonChar) : 0x11;
    t->c_cc[VSTOP] = dcb.xoffChar != 0 ? static_cast<cc_t>(dcb.xoffChar) : 0x13;
    cfsetispeed(t, speed);
    cfsetospeed(t, speed);
    return true;
}

namespace {

void SetLine(int fd, int line, bool on) {
    int bits = line;
    // A pty has no modem lines; the call then fails and that is fine.
    (void)ioctl(fd, on ? TIOCMBIS : TIOCMBIC, &bits);
}

class TtyDevice final : public SerialDevice {
  public:
    TtyDevice(int fd, dev_t rdev, const termios& t) : fd_(fd), rdev_(rdev) {
        dcb_ = BlockFromTermios(t);
    }
    ~TtyDevice() override { Release(); }

    bool GetState(SerialControlBlock* dcb) override {
        Call call(this);
        if (!call.ok()) {
            return false;
        }
        std::lock_guard<std::mutex> lock(mutex_);
        *dcb = dcb_;
        return true;
    }

    bool SetState(const SerialControlBlock& dcb) override {
        Call call(this);
        if (!call.ok()) {
            return false;
        }
        std::lock_guard<std::mutex> lock(mutex_);
        termios old{};
        if (tcgetattr(fd_, &old) != 0) {
            return Fail(kSerialErrorGenFailure);
        }
        termios t = old;
        if (!SerialBlockToTermios(dcb, &t)) {
            return Fail(kSerialErrorInvalidParameter);
        }
        if (tcsetattr(fd_, TCSANOW, &t) != 0) {
            return Fail(kSerialErrorInvalidParameter);
        }
        // tcsetattr succeeds when any part applied: a speed the tty did not
        // take fails the call. Data bits and parity are left to the tty (a
        // pty always keeps 8 data bits without parity).
        termios now{};
        if (tcgetattr(fd_, &now) != 0 || cfgetospeed(&now) != cfgetospeed(&t)) {
            (void)tcsetattr(fd_, TCSANOW, &old);
            return Fail(kSerialErrorInvalidParameter);
        }
        SetLine(fd_, TIOCM_DTR, ((dcb.flags >> DCB_DTR_SHIFT) & 3u) != 0);
        SetLine(fd_, TIOCM_RTS, ((dcb.flags >> DCB_RTS_SHIFT) & 3u) != 0);
        dcb_ = dcb;
        return true;
    }

    bool Setup(uint32_t inQueue, uint32_t outQueue) override {
        Call call(this);
        if (!call.ok()) {
            return false;
        }
        std::lock_guard<std::mutex> lock(mutex_);
        inQueue_ = inQueue;
        outQueue_ = outQueue;
        return true;
    }

    bool GetTimeouts(SerialTimeouts* timeouts) override {
        Call call(this);
        if (!call.ok()) {
            return false;
        }
        std::lock_guard<std::mutex> lock(mutex_);
        *timeouts = timeouts_;
        return true;
    }

    bool SetTimeouts(const SerialTimeouts& timeouts) override {
        Call call(this);
        if (!call.ok()) {
            return false;
        }
        std::lock_guard<std::mutex> lock(mutex_);
        timeouts_ = timeouts;
        return true;
    }

    bool Purge(uint32_t flags) override {
        Call call(this);
        if (!call.ok()) {
            return false;
        }
        if ((flags & ~0xFu) != 0) {
            return Fail(kSerialErrorInvalidParameter);
        }
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if ((flags & PURGE_RXABORT) != 0) {
                ++rxAbort_;
            }
            if ((flags & PURGE_TXABORT) != 0) {
                ++txAbort_;
            }
            if ((flags & (PURGE_RXABORT | PURGE_TXABORT)) != 0) {
                WakeAllLocked();
            }
            if ((flags & PURGE_RXCLEAR) != 0) {
                rxStart_ = 0;
                rxCount_ = 0;
            }
        }
        const bool rx = (flags & PURGE_RXCLEAR) != 0;
        const bool tx = (flags & PURGE_TXCLEAR) != 0;
        if ((rx || tx) && tcflush(fd_, rx && tx ? TCIOFLUSH : rx ? TCIFLUSH : TCOFLUSH) != 0) {
            return Fail(kSerialErrorGenFailure);
        }
        return true;
    }

    bool SetMask(uint32_t mask) override {
        Call call(this);
        if (!call.ok()) {
            return false;
        }
        std::lock_guard<std::mutex> lock(mutex_);
        mask_ = mask;
        ++maskChanges_;
        WakeAllLocked();
        return true;
    }

    bool WaitEvent(uint32_t* events) override {
        *events = 0;
        Call call(this);
        if (!call.ok()) {
            return false;
        }
        uint32_t mask = 0;
        uint64_t changes = 0;
        call.Arm([&]() {
            mask = mask_;
            changes = maskChanges_;
        });
        if (mask == 0) {
            return Fail(kSerialErrorInvalidParameter);
        }
        const short want = (mask & EV_RXCHAR) != 0 ? POLLIN : 0;
        if (want != 0) {
            // Bytes still queued are there now: no wait.
            std::lock_guard<std::mutex> lock(mutex_);
            if (rxCount_ > 0) {
                *events = EV_RXCHAR;
                return true;
            }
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
            if (rxCount_ == 0 && FillLocked() == Fill::kGone) {
                gone_ = true;
                return Fail(kSerialErrorGenFailure);
            }
            if (rxCount_ > 0) {
                *events = EV_RXCHAR;
                return true;
            }
        }
    }

    bool ClearError(uint32_t* errors, SerialStatus* status) override {
        *errors = 0;
        *status = SerialStatus{};
        Call call(this);
        if (!call.ok()) {
            return false;
        }
        if (HungUp()) {
            return Gone();
        }
        {
            std::lock_guard<std::mutex> lock(mutex_);
            status->inQueue = rxCount_;
        }
        status->inQueue += QueuedIn();
        int out = 0;
        if (ioctl(fd_, TIOCOUTQ, &out) == 0 && out > 0) {
            status->outQueue = static_cast<uint32_t>(out);
        }
        return true;
    }

    bool Read(void* buffer, uint32_t size, uint32_t* bytesRead) override {
        *bytesRead = 0;
        auto* out = static_cast<uint8_t*>(buffer);
        {
            // The common case, a read the queue can serve whole, takes this
            // one lock and no system call (nothing waits, so it needs no
            // Call for Close to wait for).
            std::lock_guard<std::mutex> lock(mutex_);
            if (size > 0 && rxCount_ >= size && !closed_ && fd_ >= 0 && !gone_) {
                TakeLocked(out, size);
                *bytesRead = size;
                return true;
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
            t = timeouts_;
            aborts = rxAbort_;
        }
        if (size == 0) {
            return true;
        }
        const bool atOnce = t.readIntervalTimeout == kMaxDword &&
                            t.readTotalTimeoutMultiplier == 0 && t.readTotalTimeoutConstant == 0;
        const bool firstByte =
            t.readIntervalTimeout == kMaxDword && t.readTotalTimeoutMultiplier == kMaxDword &&
            t.readTotalTimeoutConstant != 0 && t.readTotalTimeoutConstant != kMaxDword;
        const bool hasTotal =
            firstByte || t.readTotalTimeoutMultiplier != 0 || t.readTotalTimeoutConstant != 0;
        const uint64_t total = firstByte
                                   ? t.readTotalTimeoutConstant
                                   : static_cast<uint64_t>(t.readTotalTimeoutMultiplier) * size +
                                         t.readTotalTimeoutConstant;
        const bool hasInterval = !firstByte && t.readIntervalTimeout != 0;
        const uint64_t start = plat::GetTickCount();
        uint64_t lastByte = start;
        for (;;) {
            uint32_t n = 0;
            Fill fill = Fill::kNothing;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                if (rxCount_ == 0) {
                    fill = FillLocked();
                }
                n = TakeLocked(out + got, size - got);
            }
            if (n > 0) {
                got += n;
                lastByte = plat::GetTickCount();
                if (got == size || firstByte) {
                    break;
                }
                continue;
            }
            if (fill == Fill::kGone) {
                // End of file or an error: the other side hung up.
                *bytesRead = got;
                return got > 0 ? (MarkGone(), true) : Gone();
            }
            if (atOnce) {
                break;
            }
            uint64_t deadline = UINT64_MAX;
            if (hasTotal) {
                deadline = start + total;
            }
            if (hasInterval && got > 0) {
                deadline = std::min(deadline, lastByte + t.readIntervalTimeout);
            }
            bool aborted = false;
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
                if (closed_ || rxAbort_ != aborts) {
                    *bytesRead = got;
                    return Fail(kSerialErrorAborted);
                }
            }
        }
        *bytesRead = got;
        return true;
    }

    bool Write(const void* buffer, uint32_t size, uint32_t* bytesWritten) override {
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
        const bool hasTotal =
            t.writeTotalTimeoutMultiplier != 0 || t.writeTotalTimeoutConstant != 0;
        const uint64_t start = plat::GetTickCount();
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

    void Close() override {
        std::unique_lock<std::mutex> lock(mutex_);
        closed_ = true;
        WakeAllLocked();
        // Calls in progress leave at once (they were woken); the descriptor
        // is closed only after them, so no call ever touches a reused number.
        idle_.wait(lock, [this]() { return calls_ == 0; });
        lock.unlock();
        Release();
    }

  private:
    enum class Wake { kReady, kTimeout, kWoken, kHangup, kError };

    // One call in progress. Counts the calls so that Close can wait for
    // them, and gives the call a wake-up descriptor when it has to block.
    class Call {
      public:
        explicit Call(TtyDevice* d) : d_(d) {
            std::lock_guard<std::mutex> lock(d_->mutex_);
            if (d_->closed_ || d_->fd_ < 0) {
                SetLastError(ERROR_INVALID_HANDLE);
                return;
            }
            if (d_->gone_) {
                SetLastError(kSerialErrorGenFailure);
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
            if (--d_->calls_ == 0) {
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

    bool Fail(uint32_t error) {
        SetLastError(error);
        return false;
    }

    void MarkGone() {
        std::lock_guard<std::mutex> lock(mutex_);
        gone_ = true;
    }

    bool Gone() {
        MarkGone();
        return Fail(kSerialErrorGenFailure);
    }

    bool HungUp() {
        pollfd p{fd_, 0, 0};
        return poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
    }

    uint32_t QueuedIn() {
        int n = 0;
        return ioctl(fd_, FIONREAD, &n) == 0 && n > 0 ? static_cast<uint32_t>(n) : 0;
    }

    enum class Fill { kTaken, kNothing, kGone };

    // One read(2) of what the tty holds into the empty receive queue. Call
    // with mutex_ held and the queue empty; the descriptor never blocks.
    Fill FillLocked() {
        rxStart_ = 0;
        for (;;) {
            const ssize_t n = ::read(fd_, rx_, sizeof rx_);
            if (n > 0) {
                rxCount_ = static_cast<uint32_t>(n);
                return Fill::kTaken;
            }
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if ((n == 0 && HungUp()) || (n < 0 && errno != EAGAIN)) {
                return Fill::kGone;
            }
            return Fill::kNothing;
        }
    }

    // Moves up to size queued bytes to out; returns how many. Call with
    // mutex_ held.
    uint32_t TakeLocked(uint8_t* out, uint32_t size) {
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

    void WakeAllLocked() {
        const uint64_t one = 1;
        for (Waiter& w : waiters_) {
            (void)::write(w.fd, &one, sizeof one);
            w.signalled = true;
        }
    }

    // Waits until the tty offers the events (or hangs up), the call is
    // woken, or the deadline on the unit's clock passes.
    Wake PollTty(short events, int wakeFd, bool forever, uint64_t deadline) {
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
            pollfd fds[2] = {{fd_, events, 0}, {wakeFd, POLLIN, 0}};
            const int n = poll(fds, wakeFd >= 0 ? 2 : 1, waitMs);
            if (n < 0) {
                if (errno == EINTR) {
                    continue;
                }
                return Wake::kError;
            }
            if (n > 0 && (fds[1].revents & POLLIN) != 0) {
                uint64_t count = 0;
                (void)::read(wakeFd, &count, sizeof count);
                return Wake::kWoken;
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

    void Release() {
        std::lock_guard<std::mutex> lock(mutex_);
        for (int fd : spareWakeFds_) {
            ::close(fd);
        }
        spareWakeFds_.clear();
        if (fd_ < 0) {
            return;
        }
        (void)ioctl(fd_, TIOCNXCL);
        ::close(fd_);
        fd_ = -1;
        Claims& c = TheClaims();
        std::lock_guard<std::mutex> claims(c.mutex);
        c.devices.erase(rdev_);
    }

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
};

}  // namespace

std::shared_ptr<SerialDevice> OpenTtyDevice(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        SetLastError(errno == EBUSY || errno == EACCES || errno == EPERM ? ERROR_ACCESS_DENIED
                                                                         : ERROR_FILE_NOT_FOUND);
        return nullptr;
    }
    struct stat st {};
    termios t{};
    if (fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode) || tcgetattr(fd, &t) != 0) {
        ::close(fd);
        SetLastError(ERROR_FILE_NOT_FOUND);
        return nullptr;
    }
    {
        Claims& c = TheClaims();
        std::lock_guard<std::mutex> lock(c.mutex);
        if (!c.devices.insert(st.st_rdev).second) {
            ::close(fd);
            SetLastError(ERROR_ACCESS_DENIED);
            return nullptr;
        }
    }
    (void)ioctl(fd, TIOCEXCL);
    MakeRaw(&t);
    (void)tcsetattr(fd, TCSANOW, &t);
    return std::make_shared<TtyDevice>(fd, st.st_rdev, t);
}

}  // namespace plat::host
