#include "platform/host/handles.h"

#include <poll.h>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "platform/host/serial_backend.h"
#include "platform/host/waits.h"
#include "platform/portable/control.h"

namespace plat::host {
namespace {

struct Table {
    std::mutex mutex;
    std::unordered_map<Handle, std::shared_ptr<HandleObject>> objects;
    Handle next = 0x100;
    // Counts the handles removed; a thread's cached lookup is good while
    // this has not moved.
    std::atomic<uint64_t> removals{0};
};

Table& TheTable() {
    // Never destroyed: static objects of the programs close handles while
    // the process exits.
    static Table* table = new Table;
    return *table;
}

thread_local uint32_t tLastError = 0;

// The last serial port this thread looked up. A port is looked up once per
// call and the GPS reader makes one call per byte, so this spares the
// table's lock on that path. Handle values are not reused until the counter
// wraps, and every removal makes the entry stale.
struct CachedLookup {
    Handle handle = 0;
    uint64_t removals = 0;
    std::shared_ptr<HandleObject> object;
};
thread_local CachedLookup tSerialPort;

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
    if (kind == HandleKind::kSerialPort) {
        return LookupSerialPort(h);
    }
    auto object = LookupHandle(h);
    return object && object->kind() == kind ? object : nullptr;
}

const std::shared_ptr<HandleObject>& LookupSerialPort(Handle h) {
    Table& t = TheTable();
    CachedLookup& cache = tSerialPort;
    // Read before the lookup: a removal after this read makes the entry
    // stale at the next call, never wrongly fresh.
    const uint64_t removals = t.removals.load(std::memory_order_acquire);
    if (cache.object && cache.handle == h && cache.removals == removals) {
        return cache.object;
    }
    auto object = LookupHandle(h);
    if (!object || object->kind() != HandleKind::kSerialPort) {
        cache = CachedLookup{};
    } else {
        cache = CachedLookup{h, removals, std::move(object)};
    }
    return cache.object;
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
    t.removals.fetch_add(1, std::memory_order_acq_rel);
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
    // Every round takes one look at all descriptors (the first without
    // waiting) and gives the lowest index that was ready then and can still
    // be taken, as the target's kernel does: an object signalled before
    // another never loses to it because the look reached it first.
    bool firstLook = true;
    // The wait is known, with what it waits for, while it lasts.
    host::WaitScope scope("WaitForMultipleObjects", forever ? host::kNoDeadline : deadline,
                          host::WaitScope::kRest,
                          host::WaitOn{host::WaitFds(fds.data(), fds.size()), nullptr, nullptr});
    for (;;) {
        int waitMs = 0;
        if (!firstLook) {
            waitMs = -1;
            if (!forever) {
                const uint64_t now = GetTickCount();
                if (now >= deadline) {
                    scope.End(true);
                    return WAIT_TIMEOUT;
                }
                waitMs = host::HostTimeoutMs(static_cast<uint32_t>(deadline - now));
            }
        }
        // The clock's change wakes the wait, so that it counts its time-out
        // again.
        const auto change = host::ClockChangeSignal();
        fds.resize(count);
        fds.push_back(pollfd{change->fd, POLLIN, 0});
        for (auto& fd : fds) {
            fd.revents = 0;
        }
        const int ready = poll(fds.data(), fds.size(), waitMs);
        if (ready < 0) {
            if (errno != EINTR) {
                return WAIT_FAILED;
            }
            continue;
        }
        // Taking an object empties its descriptor: until the wait has ended
        // it counts as about to end, so the program never looks resting in
        // between.
        if (ready > 0) {
            scope.Waking(true);
        }
        for (uint32_t i = 0; ready > 0 && i < count; ++i) {
            if (fds[i].revents != 0 && objects[i]->TryAcquire()) {
                scope.End(false);
                return WAIT_OBJECT_0 + i;
            }
        }
        if (ready > 0) {
            scope.Waking(false);
        }
        if (ready == 0 && !firstLook && !forever && host::ClockIsVirtual()) {
            // Nothing came: on a virtual clock the time-out passes at once.
            const uint64_t now = GetTickCount();
            if (deadline > now) {
                host::AdvanceVirtualClock(static_cast<uint32_t>(deadline - now));
            }
        }
        firstLook = false;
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
