// The unit over TCP on 127.0.0.1 (Wine has no Unix sockets): the port in
// HEADUNIT_UNIT; the hello carries the launch's secret.
#include "platform/host/unit_socket.h"

#include <cstdlib>
#include <string>

#include "platform/portable/control.h"
#include "platform/win32/win_api.h"

namespace plat::host {

std::intptr_t UnitConnect() {
    const std::string port = SocketPath();
    char* end = nullptr;
    const unsigned long number = std::strtoul(port.c_str(), &end, 10);
    if (port.empty() || end == nullptr || *end != '\0' || number == 0 || number > 65535) {
        return -1;
    }
    WSADATA data{};
    if (::WSAStartup(MAKEWORD(2, 2), &data) != 0) {
        return -1;
    }
    SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s == INVALID_SOCKET) {
        return -1;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = ::htons(static_cast<u_short>(number));
    address.sin_addr.s_addr = ::htonl(INADDR_LOOPBACK);
    if (::connect(s, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::closesocket(s);
        return -1;
    }
    // Requests are small and each waits for its reply.
    const BOOL one = TRUE;
    ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof one);
    return static_cast<std::intptr_t>(s);
}

bool UnitSend(std::intptr_t stream, const uint8_t* data, size_t size) {
    size_t done = 0;
    while (done < size) {
        const int n =
            ::send(static_cast<SOCKET>(stream), reinterpret_cast<const char*>(data + done),
                   static_cast<int>(size - done), 0);
        if (n <= 0) {
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

namespace {

// True when one of the sockets has bytes, has ended or broke within
// timeout (no limit when null); *which says which (0 or 1).
bool Readable(SOCKET first, SOCKET second, timeval* timeout, int* which) {
    fd_set read;
    FD_ZERO(&read);
    FD_SET(first, &read);
    if (second != INVALID_SOCKET) {
        FD_SET(second, &read);
    }
    fd_set broken;
    FD_ZERO(&broken);
    FD_SET(first, &broken);
    if (::select(0, &read, nullptr, &broken, timeout) <= 0) {
        return false;
    }
    *which = second != INVALID_SOCKET && FD_ISSET(second, &read) ? 1 : 0;
    return true;
}

bool Readable(SOCKET s, timeval* timeout) {
    int which = 0;
    return Readable(s, INVALID_SOCKET, timeout, &which);
}

}  // namespace

// The waker is a datagram socket on 127.0.0.1 that sends to itself: select
// waits on it beside the stream.
std::intptr_t UnitWakerOpen() {
    SOCKET s = ::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    if (s == INVALID_SOCKET) {
        return -1;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = ::htonl(INADDR_LOOPBACK);
    int len = sizeof address;
    if (::bind(s, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(s, reinterpret_cast<sockaddr*>(&address), &len) != 0 ||
        ::connect(s, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::closesocket(s);
        return -1;
    }
    return static_cast<std::intptr_t>(s);
}

void UnitWake(std::intptr_t waker) {
    const char one = 1;
    ::send(static_cast<SOCKET>(waker), &one, 1, 0);
}

UnitWait UnitWaitReadable(std::intptr_t stream, std::intptr_t waker) {
    const SOCKET w = static_cast<SOCKET>(waker);
    int which = 0;
    if (!Readable(static_cast<SOCKET>(stream), w, nullptr, &which)) {
        return UnitWait::kFailed;
    }
    if (which == 0) {
        return UnitWait::kReadable;
    }
    timeval now{0, 0};
    char drained[16];
    while (Readable(w, &now)) {
        if (::recv(w, drained, sizeof drained, 0) <= 0) {
            break;
        }
    }
    return UnitWait::kWoken;
}

int UnitReceive(std::intptr_t stream, uint8_t* data, size_t size, bool wait) {
    const SOCKET s = static_cast<SOCKET>(stream);
    timeval now{0, 0};
    if (!wait && !Readable(s, &now)) {
        return 0;
    }
    const int n = ::recv(s, reinterpret_cast<char*>(data), static_cast<int>(size), 0);
    return n > 0 ? n : -1;
}

void UnitClose(std::intptr_t stream) {
    ::closesocket(static_cast<SOCKET>(stream));
}

// Windows' process id: the unit finds the Linux process by the connection.
uint32_t UnitProcessId() {
    return ::GetCurrentProcessId();
}

}  // namespace plat::host
