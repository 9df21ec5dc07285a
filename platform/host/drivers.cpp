// Stream drivers: requests go to the head unit with the memory regions that
// their address fields name.
#include "platform/driver.h"

#include <cstring>
#include <memory>
#include <vector>

#include "platform/host/control.h"
#include "platform/host/handles.h"
#include "platform/host/head_unit.h"

namespace plat::host {
namespace {

class DriverObject final : public HandleObject {
  public:
    explicit DriverObject(int32_t device) : HandleObject(HandleKind::kDriver), device_(device) {}
    int32_t device() const { return device_; }
    void OnClose() override { CurrentHeadUnit().DriverClose(device_); }

  private:
    int32_t device_;
};

struct PendingRef {
    uint32_t ref;
    const void* memory;
    uint32_t size;
};

thread_local std::vector<PendingRef> tPendingRefs;
thread_local uint32_t tNextRef = 0;

}  // namespace
}  // namespace plat::host

namespace plat {

Handle OpenStreamDriver(const char* name, uint32_t access) {
    if (name == nullptr) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return kInvalidHandle;
    }
    const int32_t device = host::CurrentHeadUnit().DriverOpen(name, access);
    if (device < 0) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return kInvalidHandle;
    }
    SetLastError(ERROR_SUCCESS);
    return host::AddHandle(std::make_shared<host::DriverObject>(device));
}

uint32_t AddressRef(const void* memory, uint32_t size) {
    if (memory == nullptr) {
        return 0;
    }
    // References count up from a value no small integer field is mistaken
    // for, skipping 0.
    uint32_t ref = 0x51000000u + (++host::tNextRef & 0x00FFFFFFu);
    host::tPendingRefs.push_back(host::PendingRef{ref, memory, size});
    return ref;
}

bool DeviceIoControl(Handle driver, uint32_t code, const void* in, uint32_t inSize, void* out,
                     uint32_t outSize, uint32_t* bytesReturned) {
    std::vector<host::PendingRef> refs;
    refs.swap(host::tPendingRefs);
    if (bytesReturned != nullptr) {
        *bytesReturned = 0;
    }
    auto object = host::LookupHandle(driver, host::HandleKind::kDriver);
    if (!object) {
        SetLastError(ERROR_INVALID_HANDLE);
        return false;
    }
    host::DriverRequest request;
    request.device = static_cast<host::DriverObject*>(object.get())->device();
    request.code = code;
    if (in != nullptr && inSize > 0) {
        const auto* bytes = static_cast<const uint8_t*>(in);
        request.in.assign(bytes, bytes + inSize);
    }
    request.outSize = out != nullptr ? outSize : 0;
    for (const host::PendingRef& r : refs) {
        const auto* bytes = static_cast<const uint8_t*>(r.memory);
        request.regions.push_back(host::MemoryRegion{r.ref, {bytes, bytes + r.size}});
    }
    host::DriverReply reply = host::CurrentHeadUnit().DriverIoControl(request);
    if (out != nullptr && !reply.out.empty()) {
        const size_t n = reply.out.size() < outSize ? reply.out.size() : outSize;
        std::memcpy(out, reply.out.data(), n);
    }
    if (bytesReturned != nullptr) {
        *bytesReturned = reply.bytesReturned < outSize ? reply.bytesReturned : outSize;
    }
    // Regions the driver wrote go back into the caller's memory, never more
    // than the caller lent.
    for (const host::MemoryRegion& written : reply.regions) {
        for (const host::PendingRef& r : refs) {
            if (r.ref == written.ref) {
                const size_t n = written.bytes.size() < r.size ? written.bytes.size() : r.size;
                std::memcpy(const_cast<void*>(r.memory), written.bytes.data(), n);
            }
        }
    }
    SetLastError(reply.ok ? ERROR_SUCCESS : ERROR_ACCESS_DENIED);
    return reply.ok;
}

}  // namespace plat
