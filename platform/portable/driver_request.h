// How a stream driver call travels to the head unit and back, the same for
// every backend that reaches the drivers through the simulated unit: the
// memory that AddressRef lends goes along as regions (a 4-byte address field
// cannot hold a pointer of this process), and what the driver wrote comes
// back into the caller's memory, never more than the caller lent or asked
// for.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/portable/head_unit.h"

namespace plat::host {

struct LentRegion {
    uint32_t ref;
    const void* memory;
    uint32_t size;
};

// The regions lent on this thread since the last call, in the order lent.
std::vector<LentRegion> TakeLentRegions();

DriverRequest MakeDriverRequest(int32_t device, uint32_t code, const void* in, uint32_t inSize,
                                uint32_t outSize, const std::vector<LentRegion>& lent);

// Copies the reply into out (bytesReturned may be null) and the regions the
// driver wrote into the lent memory; returns the driver's result.
bool ApplyDriverReply(const DriverReply& reply, const std::vector<LentRegion>& lent, void* out,
                      uint32_t outSize, uint32_t* bytesReturned);

}  // namespace plat::host
