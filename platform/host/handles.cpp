#include "platform/host/handles.h"

#include <poll.h>

#include <cerrno>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "platform/host/control.h"

namespace plat::host {
namespace {

struct Table {
    std::mutex mutex;
    std::unordered_map<Handle, std::shared_ptr<HandleObject>> objects;
    Handle next = 0x100;
};

Table& TheTable() {
    // Never destroyed: static objects of the programs close handles while
    // the process exits.
    static Table* table = new Table;
    return *table;
}

thread_local uint32_t tLastError = 0;

}  // namespace

Handle AddHandle(std::shared_ptr<HandleObject> object) {
    Table& t = TheTable();
    std::lock_guard<std::mutex> lock(t.mutex);
    Handle h;
    do {
        h = t.next;
        t.next += 4;
        if (t.next >= 0x7FFFFFF0u) {
            t.next = 0x100;
        }
    } while (t.objects.count(h) != 0);
    t.objects.emplace(h, std::move(object));
    return h;
}

std::shared_ptr<HandleObject> LookupHandle(Handle h) {
    Table& t = TheTable();
    std::lock_guard<std::mutex> lock(t.mutex);
    auto it = t.objects.find(h);
    return it == t.objects.end() ? nullptr : it->second;
}

std::shared_ptr<HandleObject> LookupHandle(Handle h, HandleKind kind) {
    auto object = LookupHandle(h);
    return object && object->kind() == kind ? object : nullptr;
}

std::shared_ptr<HandleObject> RemoveHandle(Handle h) {
    Table& t = TheTable();
    std::lock_guard<std::mutex> lock(t.mutex);
    auto it = t.objects.find(h);
    if (it == t.objects.end()) {
        return nullptr;
    }
    auto object = std::move(it->second);
    t.objects.erase(it);
    return object;
}

}  // namespace plat::host

namespace plat {

uint32_t GetLastError() {
    return host::tLastError;
}
void SetLastError(uint32_t error) {
    host::tLastError = error;
}

bool CloseHandle(Handle h) {
    auto object = host::RemoveHandle(h);
    if (!object) {
        SetLastError(ERROR_INVALID_HANDLE);
        return false;
    }
    object->OnClose();
    return true;
}

uint32_t WaitForMultipleObjects(uint32_t count, const Handle* handles, bool waitAll,
                                uint32_t timeoutMs) {
    if (count == 0 || handles == nullptr || waitAll || count > 64) {
        SetLastError(ERROR_INVALID_HANDLE);
        return WAIT_FAILED;
    }
    std::vector<std::shared_ptr<host::HandleObject>> objects(count);
    std::vector<pollfd> fds(count);
    for (uint32_t i = 0; i < count; ++i) {
        objects[i] = host::LookupHandle(handles[i]);
        if (!objects[i] || objects[i]->WaitFd() < 0) {
            SetLastError(ERROR_INVALID_HANDLE);
            return WAIT_FAILED;
        }
        fds[i] = pollfd{objects[i]->WaitFd(), POLLIN, 0};
    }
    const bool forever = timeoutMs == INFINITE;
    const uint64_t deadline = forever ? 0 : GetTickCount() + timeoutMs;
    for (;;) {
        // Lowest index first: the first object that can be taken wins.
        for (uint32_t i = 0; i < count; ++i) {
            if (objects[i]->TryAcquire()) {
                return WAIT_OBJECT_0 + i;
            }
        }
        int waitMs = -1;
        if (!forever) {
            const uint64_t now = GetTickCount();
            if (now >= deadline) {
                return WAIT_TIMEOUT;
            }
            waitMs = host::HostTimeoutMs(static_cast<uint32_t>(deadline - now));
        }
        for (auto& fd : fds) {
            fd.revents = 0;
        }
        const int ready = poll(fds.data(), fds.size(), waitMs);
        if (ready < 0 && errno != EINTR) {
            return WAIT_FAILED;
        }
        if (ready == 0 && !forever && host::ClockIsVirtual()) {
            // Nothing came: on a virtual clock the time-out passes at once.
            const uint64_t now = GetTickCount();
            if (deadline > now) {
                host::AdvanceVirtualClock(static_cast<uint32_t>(deadline - now));
            }
        }
    }
}

uint32_t WaitForSingleObject(Handle h, uint32_t timeoutMs) {
    auto object = host::LookupHandle(h);
    if (!object) {
        SetLastError(ERROR_INVALID_HANDLE);
        return WAIT_FAILED;
    }
    const uint32_t result = object->WaitSingle(timeoutMs);
    if (result != host::HandleObject::kUsePoll) {
        return result;
    }
    return WaitForMultipleObjects(1, &h, false, timeoutMs);
}

}  // namespace plat
