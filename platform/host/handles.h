// The handle table of the host backend. Every kernel object a handle names
// is a HandleObject; waiting works on the descriptor each object offers.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/handle.h"

namespace plat::host {

enum class HandleKind : uint8_t {
    kEvent,
    kMutex,
    kThread,
    kProcess,
    kDriver,
    kSerialPort,
    kMsgQueue,
    kPowerNotifications,
    kRegistryKey,
    kOther,
};

class HandleObject {
  public:
    explicit HandleObject(HandleKind kind) : kind_(kind) {}
    virtual ~HandleObject() = default;
    HandleObject(const HandleObject&) = delete;
    HandleObject& operator=(const HandleObject&) = delete;

    HandleKind kind() const { return kind_; }

    // For waits: a descriptor that polls readable (POLLIN) while the object
    // may be signalled, or -1 when the object cannot be waited on.
    virtual int WaitFd() { return -1; }
    // Takes the signal if it is there (resets an auto-reset event, acquires
    // a mutex). False when it is not signalled (also after a spurious wake).
    virtual bool TryAcquire() { return false; }
    // The last handle to the object is being closed.
    virtual void OnClose() {}
    // A wait on this object alone, for objects that cannot offer a
    // descriptor (a mutex shared across processes). Returns WAIT_OBJECT_0,
    // WAIT_TIMEOUT or WAIT_FAILED; kUsePoll means: wait on WaitFd().
    static constexpr uint32_t kUsePoll = 0xFFFFFFFEu;
    virtual uint32_t WaitSingle(uint32_t timeoutMs) {
        (void)timeoutMs;
        return kUsePoll;
    }

  private:
    HandleKind kind_;
};

// Adds an object and returns its new handle (never null or invalid).
Handle AddHandle(std::shared_ptr<HandleObject> object);
// The object behind a handle, or null. The caller's reference keeps the
// object alive even when another thread closes the handle meanwhile.
std::shared_ptr<HandleObject> LookupHandle(Handle h);
// The object, when it is of the kind; else null.
std::shared_ptr<HandleObject> LookupHandle(Handle h, HandleKind kind);
// Removes the handle; returns the object (null when there was none).
std::shared_ptr<HandleObject> RemoveHandle(Handle h);

}  // namespace plat::host
