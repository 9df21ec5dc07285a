// The Linux process at the other end of a loopback TCP connection. A
// program under Wine cannot tell its own Linux process id (its process ids
// are Windows'), and Wine starts the programs that programs start with a
// double fork, so the unit finds the process by the connection itself.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace headunit {

// The process ids holding the other end of the connected socket fd,
// leaving out Wine's server (which holds every socket of its clients too).
std::vector<int32_t> TcpPeerPids(int fd);
// Of those, the one whose process name is the program's file name (Wine
// names a process after its .exe), else the first; 0 when there is none.
int32_t PickPeer(const std::vector<int32_t>& pids, const std::string& programPath);

}  // namespace headunit
