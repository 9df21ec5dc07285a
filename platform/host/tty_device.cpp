// Opening a tty as a port, its settings and time-outs, purge and close.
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

namespace {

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

void SetLine(int fd, int line, bool on) {
    int bits = line;
    // A pty has no modem lines; the call then fails and that is fine.
    (void)ioctl(fd, on ? TIOCMBIS : TIOCMBIC, &bits);
}

}  // namespace

TtyDevice::TtyDevice(int fd, dev_t rdev, const termios& t) : fd_(fd), rdev_(rdev) {
    dcb_ = BlockFromTermios(t);
}

TtyDevice::~TtyDevice() {
    Release();
}

bool TtyDevice::GetState(SerialControlBlock* dcb) {
    Call call(this);
    if (!call.ok()) {
        return false;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    *dcb = dcb_;
    return true;
}

bool TtyDevice::SetState(const SerialControlBlock& dcb) {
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

bool TtyDevice::Setup(uint32_t inQueue, uint32_t outQueue) {
    Call call(this);
    if (!call.ok()) {
        return false;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    inQueue_ = inQueue;
    outQueue_ = outQueue;
    return true;
}

bool TtyDevice::GetTimeouts(SerialTimeouts* timeouts) {
    Call call(this);
    if (!call.ok()) {
        return false;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    *timeouts = timeouts_;
    return true;
}

bool TtyDevice::SetTimeouts(const SerialTimeouts& timeouts) {
    Call call(this);
    if (!call.ok()) {
        return false;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    timeouts_ = timeouts;
    return true;
}

bool TtyDevice::Purge(uint32_t flags) {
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
            drainedAtWake_ = false;
        }
    }
    const bool rx = (flags & PURGE_RXCLEAR) != 0;
    const bool tx = (flags & PURGE_TXCLEAR) != 0;
    if ((rx || tx) && tcflush(fd_, rx && tx ? TCIOFLUSH : rx ? TCIFLUSH : TCOFLUSH) != 0) {
        return Fail(kSerialErrorGenFailure);
    }
    return true;
}

void TtyDevice::Close() {
    std::unique_lock<std::mutex> lock(mutex_);
    closed_ = true;
    WakeAllLocked();
    // Calls in progress leave at once (they were woken); the descriptor
    // is closed only after them, so no call ever touches a reused number.
    idle_.wait(lock, [this]() { return calls_ == 0; });
    lock.unlock();
    Release();
}

bool TtyDevice::Fail(uint32_t error) {
    SetLastError(error);
    return false;
}

void TtyDevice::MarkGone() {
    std::lock_guard<std::mutex> lock(mutex_);
    gone_ = true;
}

bool TtyDevice::Gone() {
    MarkGone();
    return Fail(kSerialErrorGenFailure);
}

void TtyDevice::Release() {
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
