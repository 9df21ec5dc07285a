/*
 * Finds which local processes hold the far end of a connected IPv4 TCP socket, by reading /proc.
 * TcpPeerPids turns the socket's two ports into the inode of the peer's socket, then looks through
 * the open descriptors of other processes for a link to that inode. PickPeer narrows such a list
 * to one process by name. Nothing is cached, so an answer holds only for the moment of the scan,
 * and a failed lookup gives an empty list.
 */
#include "sim/headunit/tcp_peer.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>

#include "sim/headunit/proc_files.h"

namespace headunit {
namespace {

// The inode of the socket whose local port is local and remote port remote
// in /proc/net/tcp, or 0.
unsigned long SocketInode(unsigned local, unsigned remote) {
    std::istringstream in(ReadProcFile("/proc/net/tcp", size_t{64} << 20));
    std::string line;
    std::getline(in, line);  // the header
    // Ports are printed in hex. Starred fields are not counted, so a full row converts 6 values
    // and a shorter one is passed over.
    while (std::getline(in, line)) {
        unsigned slot = 0;
        unsigned localAddr = 0;
        unsigned localPort = 0;
        unsigned remoteAddr = 0;
        unsigned remotePort = 0;
        unsigned long inode = 0;
        // sl local rem st tx:rx tr:when retrnsmt uid timeout inode
        if (std::sscanf(line.c_str(), " %u: %x:%x %x:%x %*x %*x:%*x %*x:%*x %*x %*u %*u %lu", &slot,
                        &localAddr, &localPort, &remoteAddr, &remotePort, &inode) == 6 &&
            localPort == local && remotePort == remote) {
            return inode;
        }
    }
    return 0;
}

// Anchoring the match at the start accepts names such as wineserver64 and the newline that ends
// comm.
bool IsWineServer(const std::string& pid) {
    return ReadProcFile("/proc/" + pid + "/comm").rfind("wineserver", 0) == 0;
}

}  // namespace

std::vector<int32_t> TcpPeerPids(int fd) {
    std::vector<int32_t> found;
    sockaddr_in self{};
    sockaddr_in peer{};
    socklen_t len = sizeof self;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&self), &len) != 0) {
        return found;
    }
    len = sizeof peer;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &len) != 0) {
        return found;
    }
    // The ports are swapped because the peer's own row is wanted: with 9000 here and 50000 there,
    // that row reads local C350, remote 2328.
    const unsigned long inode = SocketInode(ntohs(peer.sin_port), ntohs(self.sin_port));
    if (inode == 0) {
        return found;
    }
    const std::string wanted = "socket:[" + std::to_string(inode) + "]";
    const std::string me = std::to_string(::getpid());
    DIR* proc = ::opendir("/proc");
    if (proc == nullptr) {
        return found;
    }
    while (dirent* e = ::readdir(proc)) {
        const std::string pid = e->d_name;
        if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos || pid == me) {
            continue;
        }
        const std::string fds = "/proc/" + pid + "/fd";
        DIR* dir = ::opendir(fds.c_str());
        // A process that has ended, or whose descriptors may not be read, is skipped rather than
        // failing the search.
        if (dir == nullptr) {
            continue;
        }
        bool holds = false;
        while (dirent* f = ::readdir(dir)) {
            char target[64];
            const ssize_t n =
                ::readlink((fds + "/" + f->d_name).c_str(), target, sizeof target - 1);
            // readlink adds no terminating zero, so the length n bounds the compare.
            if (n > 0 &&
                wanted.compare(0, std::string::npos, target, static_cast<size_t>(n)) == 0) {
                holds = true;
                break;
            }
        }
        ::closedir(dir);
        if (holds && !IsWineServer(pid)) {
            found.push_back(static_cast<int32_t>(std::atoi(pid.c_str())));
        }
    }
    ::closedir(proc);
    return found;
}

// For C:\bin\LongProgramName.exe the name compared is LongProgramName, the first 15 characters.
int32_t PickPeer(const std::vector<int32_t>& pids, const std::string& programPath) {
    const size_t cut = programPath.find_last_of("\\/");
    // The kernel keeps 15 bytes of a process name.
    const std::string name =
        programPath.substr(cut == std::string::npos ? 0 : cut + 1).substr(0, 15);
    for (int32_t pid : pids) {
        const std::string comm = ReadProcFile("/proc/" + std::to_string(pid) + "/comm");
        if (comm.substr(0, comm.find('\n')) == name) {
            return pid;
        }
    }
    return pids.empty() ? 0 : pids.front();
}

}  // namespace headunit
