// Handles of the Win32 backend. Kernel objects of Win32 (events, mutexes,
// threads, processes, serial ports) are their own Win32 handles. Objects
// that the unit supplies (drivers, message queues, power notifications,
// registry keys) are named by an unsignalled Win32 event that only stands
// for them, and the table below holds the object behind it.
#include "platform/win32/win_api.h"

#include <map>
#include <mutex>

#include "platform/handle.h"
#include "platform/host/handles.h"
#include "platform/portable/control.h"
#include "platform/win32/signal_counts.h"
#include "platform/win32/unit_clock.h"

namespace plat::host {
namespace {

struct Table {
    std::mutex mutex;
    std::map<Handle, std::shared_ptr<HandleObject>> objects;
};

Table& TheTable() {
    static Table* table = new Table;
    return *table;
}

}  // namespace

Handle AddHandle(std::shared_ptr<HandleObject> object) {
    // An object that offers a waitable (a message queue's event) is named by
    // a duplicate of it, so that waits on the handle watch it.
    HANDLE stand = nullptr;
    const int waitable = object->WaitFd();
    if (waitable >= 0) {
        ::DuplicateHandle(::GetCurrentProcess(),
                          reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(waitable)),
                          ::GetCurrentProcess(), &stand, 0, FALSE, DUPLICATE_SAME_ACCESS);
    } else {
        stand = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    }
    if (stand == nullptr) {
        return kNullHandle;
    }
    const Handle h = reinterpret_cast<Handle>(stand);
    Table& t = TheTable();
    std::lock_guard<std::mutex> lock(t.mutex);
    t.objects[h] = std::move(object);
    return h;
}

std::shared_ptr<HandleObject> LookupHandle(Handle h) {
    Table& t = TheTable();
    std::lock_guard<std::mutex> lock(t.mutex);
    auto it = t.objects.find(h);
    return it == t.objects.end() ? nullptr : it->second;
}

std::shared_ptr<HandleObject> LookupHandle(Handle h, HandleKind kind) {
    std::shared_ptr<HandleObject> object = LookupHandle(h);
    return object != nullptr && object->kind() == kind ? object : nullptr;
}

std::shared_ptr<HandleObject> RemoveHandle(Handle h) {
    Table& t = TheTable();
    std::lock_guard<std::mutex> lock(t.mutex);
    auto it = t.objects.find(h);
    if (it == t.objects.end()) {
        return nullptr;
    }
    std::shared_ptr<HandleObject> object = std::move(it->second);
    t.objects.erase(it);
    return object;
}

}  // namespace plat::host

namespace plat {

bool CloseHandle(Handle h) {
    if (h == kNullHandle || h == kInvalidHandle) {
        ::SetLastError(ERROR_INVALID_HANDLE);
        return false;
    }
    if (std::shared_ptr<host::HandleObject> object = host::RemoveHandle(h)) {
        object->OnClose();
    }
    win32::ForgetCounts(reinterpret_cast<HANDLE>(h));
    return ::CloseHandle(reinterpret_cast<HANDLE>(h)) != FALSE;
}

uint32_t GetLastError() {
    return ::GetLastError();
}

void SetLastError(uint32_t error) {
    ::SetLastError(error);
}

uint32_t WaitForMultipleObjects(uint32_t count, const Handle* handles, bool waitAll,
                                uint32_t timeoutMs) {
    if (count == 0 || count > MAXIMUM_WAIT_OBJECTS || handles == nullptr || waitAll) {
        ::SetLastError(87);  // ERROR_INVALID_PARAMETER
        return WAIT_FAILED;
    }
    HANDLE native[MAXIMUM_WAIT_OBJECTS];
    for (uint32_t i = 0; i < count; ++i) {
        native[i] = reinterpret_cast<HANDLE>(handles[i]);
    }
    const DWORD r = win32::WaitNative(count, native, timeoutMs);
    // A mutex whose owner died is taken as if it had been released: the
    // front end knows no abandoned state.
    if (r >= win32::native::kWaitAbandoned0 && r < win32::native::kWaitAbandoned0 + count) {
        return WAIT_OBJECT_0 + (r - win32::native::kWaitAbandoned0);
    }
    return r;
}

uint32_t WaitForSingleObject(Handle h, uint32_t timeoutMs) {
    return WaitForMultipleObjects(1, &h, false, timeoutMs);
}

}  // namespace plat
