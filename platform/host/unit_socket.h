// The connection of a program to the simulated unit, as each backend makes
// it: the Unix socket of the unit's private folder on Linux (SocketPath),
// TCP on 127.0.0.1 under Wine (its port in HEADUNIT_UNIT). The unit client
// (unit_client.cpp) speaks the unit protocol over it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace plat::host {

// A connected stream, or -1 when there is no unit to reach.
std::intptr_t UnitConnect();
// Sends all bytes; false when the stream broke.
bool UnitSend(std::intptr_t stream, const uint8_t* data, size_t size);
// Receives up to size bytes, waiting at most timeoutMs host milliseconds
// (-1 for ever). The number of bytes, or 0 at the end of the stream, on an
// error or when the time ran out.
int UnitReceive(std::intptr_t stream, uint8_t* data, size_t size, int timeoutMs);
void UnitClose(std::intptr_t stream);
// The process id the hello names.
uint32_t UnitProcessId();

}  // namespace plat::host
