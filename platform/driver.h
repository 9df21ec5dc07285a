// Stream drivers of the head unit ("DVR1:", "OSD1:").
#pragma once

#include <cstdint>

#include "platform/handle.h"

namespace plat {

constexpr uint32_t GENERIC_READ = 0x80000000u;
constexpr uint32_t GENERIC_WRITE = 0x40000000u;
constexpr uint32_t GENERIC_EXECUTE = 0x20000000u;

// Opens a stream driver by name. Returns kInvalidHandle on failure.
Handle OpenStreamDriver(const char* name, uint32_t access);

// One control request. bytesReturned may be null. The result is the driver's.
bool DeviceIoControl(Handle driver, uint32_t code, const void* in, uint32_t inSize, void* out,
                     uint32_t outSize, uint32_t* bytesReturned);

// A 32-bit reference to the caller's memory for a 4-byte address field of
// the next DeviceIoControl made by this thread. The driver reads the region
// and may write it back (the record is filled when the call returns). Null
// gives 0; any other pointer a non-zero value valid for that one call. On a
// 32-bit target this is the pointer itself.
uint32_t AddressRef(const void* memory, uint32_t size);

}  // namespace plat
