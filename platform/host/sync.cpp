// Events and mutexes of the host backend.
//
// Named objects live in the unit's private folder (RunDir, mode 0700), one
// set of files per object, named by the hex of the object's name so that no
// name can ever form a path:
//
//   ev-<hex>.ref   existence: every handle holds a shared flock on it; it
//                  also records whether the event resets itself ("A") or
//                  stays set until reset ("M")
//   ev-<hex>.fifo  the signal: a set writes a byte, an automatic event's
//                  wait reads them all (several sets count as one), a manual
//                  event stays readable until a reset drains it
//   mx-<hex>.ref   existence, as for events
//   mx-<hex>.own   ownership: a robust, process-shared pthread mutex in a
//                  shared mapping of the file. Taking and giving it back
//                  while no other process wants it costs no system call;
//                  the first process to open the object lays it out fresh
//
// "Exists already" means that someone else holds a shared flock on the .ref
// file, tested with a non-blocking exclusive lock while the folder's
// names.lock is held, so two simultaneous creators never both think they
// are first. The kernel drops the flocks of a process that dies, so a
// killed process never leaves an object behind that looks alive; a mutex
// whose owner died is free again (the next taker is told by EOWNERDEAD and
// marks the mutex consistent).
#include "platform/sync.h"

#include <fcntl.h>
#include <linux/futex.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "base/hex_digits.h"
#include "platform/clock.h"
#include "platform/host/handles.h"
#include "platform/host/waits.h"
#include "platform/portable/control.h"

namespace plat::host {
namespace {

constexpr uint32_t kErrorInvalidName = 123;
constexpr uint32_t kErrorNotOwner = 288;
// Longest name accepted: its hex form must fit a file name with room to
// spare.
constexpr size_t kMaxNameLength = 100;

std::string HexName(const char* name) {
    std::string out;
    for (const char* p = name; *p != '\0'; ++p) {
        const auto b = static_cast<unsigned char>(*p);
        out.push_back(base::kHexDigitsLower[b >> 4]);
        out.push_back(base::kHexDigitsLower[b & 15]);
    }
    return out;
}

bool IsNamed(const char* name) {
    return name != nullptr && name[0] != '\0';
}

int FlockRetry(int fd, int operation) {
    int rc;
    do {
        rc = flock(fd, operation);
    } while (rc != 0 && errno == EINTR);
    return rc;
}

// Holds the folder's names.lock for as long as it lives.
class NamespaceLock {
  public:
    explicit NamespaceLock(const std::string& dir) {
        fd_ = open((dir + "/names.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd_ >= 0 && FlockRetry(fd_, LOCK_EX) != 0) {
            close(fd_);
            fd_ = -1;
        }
    }
    ~NamespaceLock() {
        if (fd_ >= 0) {
            close(fd_);
        }
    }
    NamespaceLock(const NamespaceLock&) = delete;
    NamespaceLock& operator=(const NamespaceLock&) = delete;
    bool ok() const { return fd_ >= 0; }

  private:
    int fd_ = -1;
};

// Opens the existence file of a named object and takes a shared lock on it.
// Call with the namespace lock held. *existed tells whether another handle
// (of any process) held it already. Returns the descriptor or -1.
int OpenExistence(const std::string& path, bool* existed) {
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        return -1;
    }
    if (FlockRetry(fd, LOCK_EX | LOCK_NB) == 0) {
        *existed = false;
        // Nobody else can test meanwhile: the namespace lock is held.
        if (FlockRetry(fd, LOCK_SH) != 0) {
            close(fd);
            return -1;
        }
        return fd;
    }
    if (errno != EWOULDBLOCK) {
        close(fd);
        return -1;
    }
    *existed = true;
    if (FlockRetry(fd, LOCK_SH | LOCK_NB) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// A host wait of at most the remaining unit time, in small real steps.
void NapUntil(uint64_t deadline) {
    const uint64_t now = GetTickCount();
    if (now >= deadline) {
        return;
    }
    int ms = HostTimeoutMs(static_cast<uint32_t>(deadline - now));
    if (ms < 0 || ms > 2) {
        ms = 2;
    }
    timespec ts{0, static_cast<long>(ms) * 1000000L};
    nanosleep(&ts, nullptr);
}

// ---------------------------------------------------------------- events

class EventObject final : public HandleObject {
  public:
    EventObject(int signalFd, int refFd, bool manual, bool fifo)
        : HandleObject(HandleKind::kEvent),
          signalFd_(signalFd),
          refFd_(refFd),
          manual_(manual),
          fifo_(fifo) {}
    ~EventObject() override { CloseFds(); }

    int WaitFd() override { return signalFd_; }
    bool TryAcquire() override { return manual_ ? Readable() : Drain(); }
    // The last handle goes: the object stops existing for other processes
    // at once (the shared lock is dropped), but the signal descriptor stays
    // open until a thread still waiting on it lets go of the object.
    void OnClose() override {
        if (refFd_ >= 0) {
            close(refFd_);
            refFd_ = -1;
        }
    }

    bool Set() {
        if (fifo_) {
            const char b = 1;
            const ssize_t n = write(signalFd_, &b, 1);
            // A full pipe is a set event already.
            return n == 1 || errno == EAGAIN;
        }
        const uint64_t one = 1;
        const ssize_t n = write(signalFd_, &one, sizeof one);
        return n == static_cast<ssize_t>(sizeof one) || errno == EAGAIN;
    }
    bool Reset() {
        Drain();
        return true;
    }

  private:
    bool Readable() {
        pollfd p{signalFd_, POLLIN, 0};
        return poll(&p, 1, 0) > 0 && (p.revents & POLLIN) != 0;
    }
    // Takes every pending signal; true when there was one.
    bool Drain() {
        bool any = false;
        if (fifo_) {
            char buffer[64];
            for (;;) {
                const ssize_t n = read(signalFd_, buffer, sizeof buffer);
                if (n <= 0) {
                    break;
                }
                any = true;
            }
            return any;
        }
        uint64_t value = 0;
        return read(signalFd_, &value, sizeof value) == static_cast<ssize_t>(sizeof value);
    }
    void CloseFds() {
        if (signalFd_ >= 0) {
            close(signalFd_);
            signalFd_ = -1;
        }
        if (refFd_ >= 0) {
            close(refFd_);
            refFd_ = -1;
        }
    }

    int signalFd_;
    int refFd_;
    bool manual_;
    bool fifo_;
};

int OpenFifo(const std::string& path, bool create) {
    if (create) {
        struct stat st {};
        if (lstat(path.c_str(), &st) == 0 && !S_ISFIFO(st.st_mode)) {
            unlink(path.c_str());
        }
        if (mkfifo(path.c_str(), 0600) != 0 && errno != EEXIST) {
            return -1;
        }
    }
    // Read and write on one descriptor: never blocks, never sees an end.
    const int fd = open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        return -1;
    }
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISFIFO(st.st_mode)) {
        close(fd);
        return -1;
    }
    return fd;
}

Handle CreateNamedEvent(const char* name, bool manualReset, bool initialState) {
    const std::string dir = RunDir();
    if (dir.empty()) {
        SetLastError(ERROR_ACCESS_DENIED);
        return kNullHandle;
    }
    const std::string base = dir + "/ev-" + HexName(name);
    NamespaceLock lock(dir);
    if (!lock.ok()) {
        SetLastError(ERROR_ACCESS_DENIED);
        return kNullHandle;
    }
    bool existed = false;
    const int refFd = OpenExistence(base + ".ref", &existed);
    if (refFd < 0) {
        SetLastError(ERROR_ACCESS_DENIED);
        return kNullHandle;
    }
    bool manual = manualReset;
    if (existed) {
        char kind = 'A';
        if (pread(refFd, &kind, 1, 0) == 1) {
            manual = kind == 'M';
        }
    } else {
        const char kind = manualReset ? 'M' : 'A';
        if (ftruncate(refFd, 0) != 0 || pwrite(refFd, &kind, 1, 0) != 1) {
            close(refFd);
            SetLastError(ERROR_ACCESS_DENIED);
            return kNullHandle;
        }
    }
    const int fifoFd = OpenFifo(base + ".fifo", !existed);
    if (fifoFd < 0) {
        close(refFd);
        SetLastError(ERROR_ACCESS_DENIED);
        return kNullHandle;
    }
    auto event = std::make_shared<EventObject>(fifoFd, refFd, manual, true);
    if (!existed) {
        // A fresh event: whatever a process that is gone left in the pipe
        // is not a signal.
        event->Reset();
        if (initialState) {
            event->Set();
        }
    }
    const Handle h = AddHandle(event);
    SetLastError(existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
    return h;
}

// ---------------------------------------------------------------- mutexes

// The part of a named mutex that all processes share.
struct SharedMutex {
    pthread_mutex_t m;
};

// Maps the ownership file; a fresh object (nobody else holds it) gets a
// newly set-up mutex. Call with the namespace lock held.
SharedMutex* MapSharedMutex(int fd, bool fresh) {
    if (fresh) {
        if (ftruncate(fd, sizeof(SharedMutex)) != 0) {
            return nullptr;
        }
    } else {
        struct stat st {};
        if (fstat(fd, &st) != 0 || st.st_size != static_cast<off_t>(sizeof(SharedMutex))) {
            return nullptr;
        }
    }
    void* at = mmap(nullptr, sizeof(SharedMutex), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (at == MAP_FAILED) {
        return nullptr;
    }
    auto* shared = static_cast<SharedMutex*>(at);
    if (fresh) {
        std::memset(shared, 0, sizeof *shared);
        pthread_mutexattr_t attr;
        pthread_mutexattr_init(&attr);
        pthread_mutexattr_setpshared(&attr, PTHREAD_PROCESS_SHARED);
        pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST);
        const int rc = pthread_mutex_init(&shared->m, &attr);
        pthread_mutexattr_destroy(&attr);
        if (rc != 0) {
            munmap(at, sizeof(SharedMutex));
            return nullptr;
        }
    }
    return shared;
}

// Takes the shared mutex once: true when this thread owns it now. A dead
// owner's mutex is taken over and marked consistent.
bool TookShared(int rc, SharedMutex* shared) {
    if (rc == EOWNERDEAD) {
        return pthread_mutex_consistent(&shared->m) == 0;
    }
    return rc == 0;
}

// Whether no live thread of any process owns the shared mutex now (a look at
// its lock word, which holds the owner's thread id, or the owner-died bit
// the kernel sets for an owner that ended).
bool SharedFree(SharedMutex* shared) {
    const int word = __atomic_load_n(&shared->m.__data.__lock, __ATOMIC_ACQUIRE);
    return (word & FUTEX_TID_MASK) == 0 || (word & FUTEX_OWNER_DIED) != 0;
}

// The state of one mutex in this process, shared by all its handles here.
struct MutexCore {
    std::mutex m;
    std::condition_variable cv;
    std::thread::id owner;
    uint32_t count = 0;
    // A thread of this process owns the mutex or is taking the lock file.
    bool busy = false;
    SharedMutex* shared = nullptr;  // named: the mapped ownership file
    int refFd = -1;                 // named: the existence lock file
    // Counts the releases, for the idle detection of a waiting thread.
    std::shared_ptr<std::atomic<uint64_t>> releases = std::make_shared<std::atomic<uint64_t>>(0);
    std::string key;
    uint32_t handles = 0;  // guarded by the registry's mutex

    ~MutexCore() {
        if (shared != nullptr) {
            munmap(shared, sizeof(SharedMutex));
        }
        if (refFd >= 0) {
            close(refFd);
        }
    }

    uint32_t Acquire(uint32_t timeoutMs) {
        const bool forever = timeoutMs == INFINITE;
        const uint64_t deadline = forever ? 0 : GetTickCount() + timeoutMs;
        const auto me = std::this_thread::get_id();
        std::unique_lock<std::mutex> lock(m);
        if (count > 0 && owner == me) {
            ++count;
            return WAIT_OBJECT_0;
        }
        // A wait is known only while it blocks: a mutex taken at once is no
        // wait.
        std::unique_ptr<WaitScope> scope;
        // The releases this wait has seen: a later one means it is about to
        // end. Made only for a wait that blocks.
        std::shared_ptr<std::atomic<uint64_t>> seen;
        while (busy) {
            if (!scope) {
                seen = std::make_shared<std::atomic<uint64_t>>(releases->load());
                lock.unlock();
                std::shared_ptr<std::atomic<uint64_t>> counter = releases;
                scope = std::make_unique<WaitScope>(
                    "WaitForSingleObject on a mutex", forever ? kNoDeadline : deadline,
                    WaitScope::kRest,
                    WaitOn{
                        {}, [counter, seen] { return counter->load() != seen->load(); }, &cv, &m});
                lock.lock();
                continue;
            }
            seen->store(releases->load());
            if (forever) {
                cv.wait(lock);
                continue;
            }
            const uint64_t now = GetTickCount();
            if (now >= deadline) {
                lock.unlock();
                scope->End(true);
                return WAIT_TIMEOUT;
            }
            if (ClockIsVirtual()) {
                // Another thread holds it: on a virtual clock the time-out
                // passes at once.
                AdvanceVirtualClock(static_cast<uint32_t>(deadline - now));
                continue;
            }
            const int ms = HostTimeoutMs(static_cast<uint32_t>(deadline - now));
            if (ms < 0) {
                cv.wait(lock);
            } else {
                cv.wait_for(lock, std::chrono::milliseconds(ms));
            }
        }
        busy = true;
        lock.unlock();
        bool taken = true;
        if (shared != nullptr && !TookShared(pthread_mutex_trylock(&shared->m), shared)) {
            // Another process holds it.
            if (scope) {
                scope->End(false);
            }
            scope = std::make_unique<WaitScope>(
                "WaitForSingleObject on a mutex", forever ? kNoDeadline : deadline,
                WaitScope::kRest,
                WaitOn{{}, [mutex = shared] { return SharedFree(mutex); }, nullptr});
            taken = TakeShared(forever, deadline);
        }
        if (scope) {
            scope->End(!taken);
        }
        lock.lock();
        if (!taken) {
            busy = false;
            cv.notify_one();
            return WAIT_TIMEOUT;
        }
        owner = me;
        count = 1;
        return WAIT_OBJECT_0;
    }

    bool TakeShared(bool forever, uint64_t deadline) {
        if (forever) {
            return TookShared(pthread_mutex_lock(&shared->m), shared);
        }
        for (;;) {
            const int rc = pthread_mutex_trylock(&shared->m);
            if (rc != EBUSY) {
                return TookShared(rc, shared);
            }
            const uint64_t now = GetTickCount();
            if (now >= deadline) {
                return false;
            }
            if (ClockIsVirtual()) {
                AdvanceVirtualClock(static_cast<uint32_t>(deadline - now));
                continue;
            }
            NapUntil(deadline);
        }
    }

    bool Release() {
        std::lock_guard<std::mutex> lock(m);
        if (count == 0 || owner != std::this_thread::get_id()) {
            return false;
        }
        if (--count == 0) {
            if (shared != nullptr) {
                pthread_mutex_unlock(&shared->m);
            }
            owner = std::thread::id();
            busy = false;
            releases->fetch_add(1);
            cv.notify_one();
        }
        return true;
    }
};

struct MutexRegistry {
    std::mutex m;
    std::map<std::string, std::shared_ptr<MutexCore>> named;
};

MutexRegistry& TheMutexRegistry() {
    static MutexRegistry* registry = new MutexRegistry;
    return *registry;
}

class MutexObject final : public HandleObject {
  public:
    explicit MutexObject(std::shared_ptr<MutexCore> core)
        : HandleObject(HandleKind::kMutex), core_(std::move(core)) {}
    uint32_t WaitSingle(uint32_t timeoutMs) override { return core_->Acquire(timeoutMs); }
    void OnClose() override {
        if (core_->key.empty()) {
            return;
        }
        MutexRegistry& r = TheMutexRegistry();
        std::lock_guard<std::mutex> lock(r.m);
        if (--core_->handles == 0) {
            // The last handle here: the object stops existing for this
            // process now, so that a new open by name sees the true state
            // at once. Ownership goes with it; the mapping stays until no
            // thread here can still be inside a wait on it.
            r.named.erase(core_->key);
            std::lock_guard<std::mutex> own(core_->m);
            if (core_->shared != nullptr && core_->count > 0 &&
                core_->owner == std::this_thread::get_id()) {
                pthread_mutex_unlock(&core_->shared->m);
                core_->count = 0;
                core_->owner = std::thread::id();
                core_->busy = false;
                core_->cv.notify_all();
            }
            if (core_->refFd >= 0) {
                close(core_->refFd);
                core_->refFd = -1;
            }
        }
    }
    MutexCore& core() { return *core_; }

  private:
    std::shared_ptr<MutexCore> core_;
};

Handle CreateNamedMutex(const char* name, bool initialOwner) {
    const std::string key(name);
    MutexRegistry& r = TheMutexRegistry();
    std::shared_ptr<MutexCore> core;
    bool existed = false;
    {
        std::lock_guard<std::mutex> lock(r.m);
        auto it = r.named.find(key);
        if (it != r.named.end()) {
            core = it->second;
            existed = true;
            ++core->handles;
        }
    }
    if (!core) {
        const std::string dir = RunDir();
        if (dir.empty()) {
            SetLastError(ERROR_ACCESS_DENIED);
            return kNullHandle;
        }
        const std::string base = dir + "/mx-" + HexName(name);
        NamespaceLock nsLock(dir);
        if (!nsLock.ok()) {
            SetLastError(ERROR_ACCESS_DENIED);
            return kNullHandle;
        }
        std::lock_guard<std::mutex> lock(r.m);
        auto it = r.named.find(key);
        if (it != r.named.end()) {
            // Another thread of this process opened it meanwhile.
            core = it->second;
            existed = true;
            ++core->handles;
        } else {
            auto fresh = std::make_shared<MutexCore>();
            fresh->refFd = OpenExistence(base + ".ref", &existed);
            const int ownFd =
                open((base + ".own").c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
            if (fresh->refFd >= 0 && ownFd >= 0) {
                fresh->shared = MapSharedMutex(ownFd, !existed);
            }
            if (ownFd >= 0) {
                close(ownFd);
            }
            if (fresh->shared == nullptr) {
                SetLastError(ERROR_ACCESS_DENIED);
                return kNullHandle;
            }
            fresh->key = key;
            fresh->handles = 1;
            r.named.emplace(key, fresh);
            core = fresh;
        }
    }
    if (initialOwner && !existed) {
        core->Acquire(INFINITE);
    }
    const Handle h = AddHandle(std::make_shared<MutexObject>(core));
    SetLastError(existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
    return h;
}

}  // namespace
}  // namespace plat::host

namespace plat {

Handle CreateEvent(const char* name, bool manualReset, bool initialState) {
    if (host::IsNamed(name)) {
        if (std::strlen(name) > host::kMaxNameLength) {
            SetLastError(host::kErrorInvalidName);
            return kNullHandle;
        }
        return host::CreateNamedEvent(name, manualReset, initialState);
    }
    const int fd = eventfd(initialState ? 1 : 0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (fd < 0) {
        SetLastError(ERROR_ACCESS_DENIED);
        return kNullHandle;
    }
    const Handle h =
        host::AddHandle(std::make_shared<host::EventObject>(fd, -1, manualReset, false));
    SetLastError(ERROR_SUCCESS);
    return h;
}

bool SetEvent(Handle event) {
    auto object = host::LookupHandle(event, host::HandleKind::kEvent);
    if (!object) {
        SetLastError(ERROR_INVALID_HANDLE);
        return false;
    }
    return static_cast<host::EventObject*>(object.get())->Set();
}

bool ResetEvent(Handle event) {
    auto object = host::LookupHandle(event, host::HandleKind::kEvent);
    if (!object) {
        SetLastError(ERROR_INVALID_HANDLE);
        return false;
    }
    return static_cast<host::EventObject*>(object.get())->Reset();
}

Handle CreateMutex(const char* name, bool initialOwner) {
    if (host::IsNamed(name)) {
        if (std::strlen(name) > host::kMaxNameLength) {
            SetLastError(host::kErrorInvalidName);
            return kNullHandle;
        }
        return host::CreateNamedMutex(name, initialOwner);
    }
    auto core = std::make_shared<host::MutexCore>();
    if (initialOwner) {
        core->Acquire(INFINITE);
    }
    const Handle h = host::AddHandle(std::make_shared<host::MutexObject>(core));
    SetLastError(ERROR_SUCCESS);
    return h;
}

bool ReleaseMutex(Handle mutex) {
    auto object = host::LookupHandle(mutex, host::HandleKind::kMutex);
    if (!object) {
        SetLastError(ERROR_INVALID_HANDLE);
        return false;
    }
    if (!static_cast<host::MutexObject*>(object.get())->core().Release()) {
        SetLastError(host::kErrorNotOwner);
        return false;
    }
    return true;
}

}  // namespace plat
