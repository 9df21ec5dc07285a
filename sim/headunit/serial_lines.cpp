#include "sim/headunit/serial_lines.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/eventfd.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/portable/control.h"
#include "sim/headunit/log.h"

namespace headunit {

SerialLines::SerialLines(Unit* unit) : unit_(unit) {}

SerialLines::~SerialLines() {
    Stop();
    ClosePty(&com4_);
    ClosePty(&com1_);
    if (!com1Link_.empty()) {
        (void)::unlink(com1Link_.c_str());
    }
    if (wakeFd_ >= 0) {
        ::close(wakeFd_);
    }
}

bool SerialLines::OpenPty(Pty* pty, std::string* path, std::string* error) {
    pty->master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    char name[128];
    if (pty->master < 0 || ::grantpt(pty->master) != 0 || ::unlockpt(pty->master) != 0 ||
        ::ptsname_r(pty->master, name, sizeof name) != 0) {
        *error = std::string("cannot make a pseudo-terminal: ") + std::strerror(errno);
        return false;
    }
    *path = name;
    pty->slave = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (pty->slave < 0) {
        *error = "cannot open " + *path + ": " + std::strerror(errno);
        return false;
    }
    // A raw line: no echo, no line editing, until a program sets its own.
    termios t{};
    if (::tcgetattr(pty->slave, &t) == 0) {
        ::cfmakeraw(&t);
        ::tcsetattr(pty->slave, TCSANOW, &t);
    }
    return true;
}

void SerialLines::ClosePty(Pty* pty) {
    for (int* fd : {&pty->master, &pty->slave}) {
        if (*fd >= 0) {
            ::close(*fd);
            *fd = -1;
        }
    }
}

bool SerialLines::LinkCom1(const std::string& slavePath, std::string* error) {
    const std::string fresh = com1Link_ + ".new";
    (void)::unlink(fresh.c_str());
    if (::symlink(slavePath.c_str(), fresh.c_str()) != 0 ||
        ::rename(fresh.c_str(), com1Link_.c_str()) != 0) {
        *error = "cannot link Com1: " + std::string(std::strerror(errno));
        (void)::unlink(fresh.c_str());
        return false;
    }
    return true;
}

bool SerialLines::Open(const std::string& com1Link, std::string* error) {
    com1Link_ = com1Link;
    wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    std::string slave;
    return wakeFd_ >= 0 && OpenPty(&com4_, &com4Path_, error) && OpenPty(&com1_, &slave, error) &&
           LinkCom1(slave, error);
}

bool SerialLines::SetCom1Plugged(bool plugged, std::string* error) {
    std::lock_guard<std::mutex> lock(com1Mutex_);
    if (!plugged) {
        // The name first: no open may reach the line that is going away.
        (void)::unlink(com1Link_.c_str());
        ClosePty(&com1_);
        return true;
    }
    if (com1_.master >= 0) {
        return true;
    }
    std::string slave;
    if (!OpenPty(&com1_, &slave, error) || !LinkCom1(slave, error)) {
        ClosePty(&com1_);
        return false;
    }
    return true;
}

void SerialLines::Start() {
    camera_ = std::thread([this] { CameraLoop(); });
    gps_ = std::thread([this] { GpsLoop(); });
}

void SerialLines::Stop() {
    if (stopping_.exchange(true)) {
        return;
    }
    if (wakeFd_ >= 0) {
        const uint64_t one = 1;
        ssize_t ignored = ::write(wakeFd_, &one, sizeof one);
        (void)ignored;
    }
    if (camera_.joinable()) {
        camera_.join();
    }
    if (gps_.joinable()) {
        gps_.join();
    }
}

bool SerialLines::ReadCameraLocked() {
    bool any = false;
    for (;;) {
        pollfd fd{com4_.master, POLLIN, 0};
        if (::poll(&fd, 1, 0) <= 0 || (fd.revents & POLLIN) == 0) {
            return any;
        }
        uint8_t chunk[4096];
        const ssize_t n = ::read(com4_.master, chunk, sizeof chunk);
        if (n <= 0) {
            return any;
        }
        // The count, and the command byte of a packet that starts the chunk.
        const uint32_t command = n >= 2 && chunk[0] == '$' ? chunk[1] : 0;
        unit_->Marks().Note(PathMarks::Kind::kLineIn,
                            std::min<uint32_t>(static_cast<uint32_t>(n), 0xFFFF) | command << 16);
        unit_->FeedCamera(chunk, static_cast<size_t>(n));
        any = true;
    }
}

void SerialLines::DrainCamera() {
    std::lock_guard<std::mutex> lock(cameraMutex_);
    ReadCameraLocked();
}

void SerialLines::PumpGps() {
    std::lock_guard<std::mutex> lock(com1Mutex_);
    const std::string bytes = unit_->TakeGpsBytes();
    if (com1_.master < 0) {
        return;  // the cable is pulled
    }
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(com1_.master, bytes.data() + done, bytes.size() - done);
        if (n <= 0) {
            if (n < 0 && errno == EINTR) {
                continue;
            }
            // Nobody has read the line for a while: what waits there is
            // stale, as a receiver's output is that no one takes.
            ::tcflush(com1_.slave, TCIFLUSH);
            break;
        }
        done += static_cast<size_t>(n);
    }
}

void SerialLines::CameraLoop() {
    // Every byte is stamped with the unit's time when it is read. While
    // bytes come in, look again soon so a burst that falls short is closed
    // after its quiet time; when the line is idle, once a second for the
    // module's clock and recordings.
    int idleRounds = 0;
    for (;;) {
        const int busyMs = std::max(1, static_cast<int>(20.0 / plat::host::ClockSpeed()));
        pollfd fds[2] = {{com4_.master, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
        const int timeout = idleRounds < 50 ? busyMs : 1000;
        const int rc = ::poll(fds, 2, timeout);
        if (stopping_) {
            return;
        }
        if (rc < 0) {
            if (errno == EINTR) {
                continue;
            }
            Log("COM4: poll failed: %s", std::strerror(errno));
            return;
        }
        if (rc > 0 && (fds[0].revents & POLLIN) != 0) {
            std::lock_guard<std::mutex> lock(cameraMutex_);
            if (ReadCameraLocked()) {
                idleRounds = 0;
                continue;
            }
        }
        ++idleRounds;
        unit_->AdvanceCamera();
    }
}

void SerialLines::GpsLoop() {
    // The bytes fall due at 4800 baud on the unit's clock; on a running
    // clock they go out in chunks every 50 ms of host time. A full line
    // (nobody reads the other end) drops them, as a UART does.
    for (;;) {
        pollfd fd{wakeFd_, POLLIN, 0};
        ::poll(&fd, 1, unit_->GpsActive() ? 50 : -1);
        if (stopping_) {
            return;
        }
        if (!plat::host::CurrentClockState().stopped) {
            PumpGps();
        }
    }
}

}  // namespace headunit
