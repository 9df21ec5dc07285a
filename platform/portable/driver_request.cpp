/*
 * Lets a driver request name the caller's memory by number. AddressRef notes each block under a
 * number, TakeLentRegions collects the notes, MakeDriverRequest copies the blocks' bytes out, and
 * ApplyDriverReply matches the numbers to store what came back. Both last steps need the same lent
 * list.
 */
#include "platform/portable/driver_request.h"

#include <cstring>

#include "platform/driver.h"

namespace plat::host {
namespace {

// Per thread, so AddressRef and the TakeLentRegions that collects its entries must run on one
// thread.
thread_local std::vector<LentRegion> tLent;
thread_local uint32_t tNextRef = 0;

}  // namespace

std::vector<LentRegion> TakeLentRegions() {
    std::vector<LentRegion> lent;
    // The swap empties the thread's list, so the next request does not carry these regions again.
    lent.swap(tLent);
    return lent;
}

DriverRequest MakeDriverRequest(int32_t device, uint32_t code, const void* in, uint32_t inSize,
                                uint32_t outSize, const std::vector<LentRegion>& lent) {
    DriverRequest request;
    request.device = device;
    request.code = code;
    if (in != nullptr && inSize > 0) {
        const auto* bytes = static_cast<const uint8_t*>(in);
        request.in.assign(bytes, bytes + inSize);
    }
    request.outSize = outSize;
    for (const LentRegion& r : lent) {
        const auto* bytes = static_cast<const uint8_t*>(r.memory);
        request.regions.push_back(MemoryRegion{r.ref, {bytes, bytes + r.size}});
    }
    return request;
}

bool ApplyDriverReply(const DriverReply& reply, const std::vector<LentRegion>& lent, void* out,
                      uint32_t outSize, uint32_t* bytesReturned) {
    if (out != nullptr && !reply.out.empty()) {
        const size_t n = reply.out.size() < outSize ? reply.out.size() : outSize;
        std::memcpy(out, reply.out.data(), n);
    }
    if (bytesReturned != nullptr) {
        *bytesReturned = reply.bytesReturned < outSize ? reply.bytesReturned : outSize;
    }
    for (const MemoryRegion& written : reply.regions) {
        for (const LentRegion& r : lent) {
            if (r.ref == written.ref) {
                // 12 bytes returned for an 8-byte region store 8; the lent memory must still be
                // alive and writable.
                const size_t n = written.bytes.size() < r.size ? written.bytes.size() : r.size;
                std::memcpy(const_cast<void*>(r.memory), written.bytes.data(), n);
            }
        }
    }
    // Output and regions are copied even when this is false.
    return reply.ok;
}

}  // namespace plat::host

namespace plat {

uint32_t AddressRef(const void* memory, uint32_t size) {
    if (memory == nullptr) {
        return 0;
    }
    // References count up from a value no small integer field is mistaken
    // for, skipping 0.
    const uint32_t ref = 0x51000000u + (++host::tNextRef & 0x00FFFFFFu);
    // Keeps only the pointer; MakeDriverRequest reads the bytes later.
    host::tLent.push_back(host::LentRegion{ref, memory, size});
    return ref;
}

}  // namespace plat
