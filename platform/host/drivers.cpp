// Stream drivers: a driver handle stands for a device of the head unit, and
// its requests go there with the memory regions their address fields name.
#include "platform/driver.h"

#include <memory>
#include <vector>

#include "platform/host/handles.h"
#include "platform/portable/driver_request.h"
#include "platform/portable/head_unit.h"

namespace plat::host {
namespace {

// Ties a handle to the unit's device number. Closing the handle passes the close on to the unit,
// so the number must not be used after that.
class DriverObject final : public HandleObject {
  public:
    explicit DriverObject(int32_t device) : HandleObject(HandleKind::kDriver), device_(device) {}
    int32_t device() const { return device_; }
    void OnClose() override { CurrentHeadUnit().DriverClose(device_); }

  private:
    int32_t device_;
};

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

bool DeviceIoControl(Handle driver, uint32_t code, const void* in, uint32_t inSize, void* out,
                     uint32_t outSize, uint32_t* bytesReturned) {
    // Taken before any check, so a call that fails on a bad handle also uses up the references
    // made for it and none of them reaches the thread's next request.
    const std::vector<host::LentRegion> lent = host::TakeLentRegions();
    if (bytesReturned != nullptr) {
        *bytesReturned = 0;
    }
    auto object = host::LookupHandle(driver, host::HandleKind::kDriver);
    if (!object) {
        SetLastError(ERROR_INVALID_HANDLE);
        return false;
    }
    // The cast relies on the lookup by kind: DriverObject is the class here that registers as
    // kDriver.
    const int32_t device = static_cast<host::DriverObject*>(object.get())->device();
    // Without an output buffer the request states size 0, whatever the caller passed.
    const host::DriverReply reply = host::CurrentHeadUnit().DriverIoControl(
        host::MakeDriverRequest(device, code, in, inSize, out != nullptr ? outSize : 0, lent));
    const bool ok = host::ApplyDriverReply(reply, lent, out, outSize, bytesReturned);
    // A refused request is reported as ERROR_ACCESS_DENIED whatever the driver's reason was.
    SetLastError(ok ? ERROR_SUCCESS : ERROR_ACCESS_DENIED);
    return ok;
}

}  // namespace plat
