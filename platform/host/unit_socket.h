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
// A way for another thread to end a UnitWaitReadable early; -1 when none
// can be made.
std::intptr_t UnitWakerOpen();
// Ends the current or the next UnitWaitReadable on waker.
void UnitWake(std::intptr_t waker);
enum class UnitWait {
    kReadable,  // the stream has bytes, has ended or broke
    kWoken,     // UnitWake was called
    kFailed,    // the stream cannot be waited on
};
// Waits with no limit until the stream is readable or waker is woken.
UnitWait UnitWaitReadable(std::intptr_t stream, std::intptr_t waker);
// Receives up to size bytes. With wait it blocks until some arrive; without
// it takes only what is there. The number of bytes, 0 when nothing was
// there (only without wait), -1 at the end of the stream or on an error.
int UnitReceive(std::intptr_t stream, uint8_t* data, size_t size, bool wait);
void UnitClose(std::intptr_t stream);
// The process id the hello names.
uint32_t UnitProcessId();

}  // namespace plat::host
