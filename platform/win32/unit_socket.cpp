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

int UnitReceive(std::intptr_t stream, uint8_t* data, size_t size, int timeoutMs) {
    const SOCKET s = static_cast<SOCKET>(stream);
    if (timeoutMs >= 0) {
        WSAPOLLFD p{};
        p.fd = s;
        p.events = POLLRDNORM;
        if (::WSAPoll(&p, 1, timeoutMs) <= 0) {
            return 0;
        }
    }
    const int n = ::recv(s, reinterpret_cast<char*>(data), static_cast<int>(size), 0);
    return n > 0 ? n : 0;
}

void UnitClose(std::intptr_t stream) {
    ::closesocket(static_cast<SOCKET>(stream));
}

// Windows' process id: the unit finds the Linux process by the connection.
uint32_t UnitProcessId() {
    return ::GetCurrentProcessId();
}

}  // namespace plat::host
