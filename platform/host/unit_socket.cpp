// The unit's Unix socket (unit_socket.h).
#include "platform/host/unit_socket.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/portable/control.h"

namespace plat::host {

// Carries a byte stream to the unit over a Unix socket and lets one thread cut short another's
// wait on it. An eventfd is polled beside the stream, so a wake puts no bytes on the connection.
// Connecting, sending, polling and receiving start again when a signal interrupts them.
std::intptr_t UnitConnect() {
    const std::string path = SocketPath();
    sockaddr_un address{};
    // The path needs room for its terminating zero: of Linux's 108 bytes, 107 characters fit.
    if (path.empty() || path.size() >= sizeof address.sun_path) {
        return -1;
    }
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return -1;
    }
    int rc;
    do {
        rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool UnitSend(std::intptr_t stream, const uint8_t* data, size_t size) {
    size_t done = 0;
    while (done < size) {
        // May take only part: if 4 of 10 bytes go, the next pass sends 6 from offset 4.
        // MSG_NOSIGNAL makes a closed peer an error here instead of a SIGPIPE.
        const ssize_t n = ::send(static_cast<int>(stream), data + done, size - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

std::intptr_t UnitWakerOpen() {
    return ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
}

void UnitWake(std::intptr_t waker) {
    const uint64_t one = 1;
    // The count stays until read, so a wake before the wait ends the next one, and several merge.
    ssize_t ignored = ::write(static_cast<int>(waker), &one, sizeof one);
    (void)ignored;
}

UnitWait UnitWaitReadable(std::intptr_t stream, std::intptr_t waker) {
    pollfd p[2] = {{static_cast<int>(stream), POLLIN, 0}, {static_cast<int>(waker), POLLIN, 0}};
    int rc;
    do {
        rc = ::poll(p, 2, -1);
    } while (rc < 0 && errno == EINTR);
    if (rc <= 0) {
        return UnitWait::kFailed;
    }
    // The waker wins when both are ready; unread stream bytes show up again in the next poll.
    if (p[1].revents != 0) {
        uint64_t count = 0;
        // Resets the count to zero; otherwise later polls would return at once.
        ssize_t ignored = ::read(static_cast<int>(waker), &count, sizeof count);
        (void)ignored;
        return UnitWait::kWoken;
    }
    return UnitWait::kReadable;
}

int UnitReceive(std::intptr_t stream, uint8_t* data, size_t size, bool wait) {
    ssize_t n;
    do {
        n = ::recv(static_cast<int>(stream), data, size, wait ? 0 : MSG_DONTWAIT);
    } while (n < 0 && errno == EINTR);
    if (n < 0 && !wait && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        return 0;
    }
    // recv's 0 means the stream ended, so it becomes -1, apart from the 0 for nothing there.
    return n > 0 ? static_cast<int>(n) : -1;
}

void UnitClose(std::intptr_t stream) {
    ::close(static_cast<int>(stream));
}

uint32_t UnitProcessId() {
    return static_cast<uint32_t>(getpid());
}

}  // namespace plat::host
