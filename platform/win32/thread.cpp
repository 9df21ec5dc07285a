// Threads are Win32 threads. The platform numbers priorities as the target
// does (0 time-critical .. 7 idle); desktop Win32 has seven levels for the
// eight, so the backend keeps the level it was given and tells it back.
#include "platform/thread.h"

#include <map>
#include <memory>
#include <mutex>
#include <set>

#include "platform/host/idle.h"
#include "platform/win32/win_api.h"

namespace plat::win32 {
namespace {

constexpr int kLowestTargetPriority = 7;

// Win32 levels of the target's 0..7.
constexpr int kNativePriority[] = {
    native::kPriorityTimeCritical, native::kPriorityHighest,     native::kPriorityAboveNormal,
    native::kPriorityNormal,       native::kPriorityBelowNormal, native::kPriorityLowest,
    native::kPriorityLowest,       native::kPriorityIdle,
};

struct Start {
    ThreadProc proc;
    void* arg;
};

DWORD WINAPI Trampoline(LPVOID p) {
    const Start start = *static_cast<Start*>(p);
    delete static_cast<Start*>(p);
    host::ThreadStarted("created thread");
    const DWORD code = start.proc(start.arg);
    // The thread's handle is signalled only once it has stopped: until then
    // a thread waiting for its end is about to run, so it still counts.
    HANDLE self = nullptr;
    ::DuplicateHandle(::GetCurrentProcess(), ::GetCurrentThread(), ::GetCurrentProcess(), &self,
                      SYNCHRONIZE, FALSE, 0);
    if (self == nullptr) {
        host::ThreadEnded();
        return code;
    }
    std::shared_ptr<void> held(self, [](void* h) { ::CloseHandle(h); });
    host::ThreadEnding([held] { return ::WaitForSingleObject(held.get(), 0) == WAIT_OBJECT_0; });
    return code;
}

// By thread id: the target level given to each thread whose level was set,
// and the threads created suspended that have not run yet (counted from
// their resume).
struct Levels {
    std::mutex mutex;
    std::map<DWORD, int> byThread;
    std::set<DWORD> notStarted;
};

Levels& TheLevels() {
    static Levels* levels = new Levels;
    return *levels;
}

}  // namespace
}  // namespace plat::win32

namespace plat {

Handle CreateThread(ThreadProc proc, void* arg, bool suspended) {
    if (proc == nullptr) {
        return kNullHandle;
    }
    auto* start = new win32::Start{proc, arg};
    // Counted from now: the program is not idle before the thread runs.
    if (!suspended) {
        host::ThreadStarting();
    }
    DWORD id = 0;
    HANDLE h =
        ::CreateThread(nullptr, 0, win32::Trampoline, start, suspended ? CREATE_SUSPENDED : 0, &id);
    if (h == nullptr) {
        delete start;
        if (!suspended) {
            host::ThreadStartFailed();
        }
        return kNullHandle;
    }
    if (suspended) {
        win32::Levels& n = win32::TheLevels();
        std::lock_guard<std::mutex> lock(n.mutex);
        n.notStarted.insert(id);
    }
    return reinterpret_cast<Handle>(h);
}

uint32_t ResumeThread(Handle thread) {
    HANDLE h = reinterpret_cast<HANDLE>(thread);
    bool first = false;
    {
        win32::Levels& n = win32::TheLevels();
        std::lock_guard<std::mutex> lock(n.mutex);
        first = n.notStarted.erase(::GetThreadId(h)) > 0;
    }
    if (first) {
        host::ThreadStarting();
    }
    const DWORD before = ::ResumeThread(h);
    if (first && before != 1) {
        // Still suspended (or not resumed at all): not on its way yet.
        host::ThreadStartFailed();
        if (before > 1 && before != static_cast<DWORD>(-1)) {
            win32::Levels& n = win32::TheLevels();
            std::lock_guard<std::mutex> lock(n.mutex);
            n.notStarted.insert(::GetThreadId(h));
        }
    }
    return before;
}

bool SetThreadPriority(Handle thread, int priority) {
    if (priority < THREAD_PRIORITY_TIME_CRITICAL || priority > win32::kLowestTargetPriority) {
        ::SetLastError(87);  // ERROR_INVALID_PARAMETER
        return false;
    }
    HANDLE h = reinterpret_cast<HANDLE>(thread);
    if (::SetThreadPriority(h, win32::kNativePriority[priority]) == FALSE) {
        return false;
    }
    win32::Levels& levels = win32::TheLevels();
    std::lock_guard<std::mutex> lock(levels.mutex);
    levels.byThread[::GetThreadId(h)] = priority;
    return true;
}

int GetThreadPriority(Handle thread) {
    HANDLE h = reinterpret_cast<HANDLE>(thread);
    const int nativeLevel = ::GetThreadPriority(h);
    if (nativeLevel == win32::native::kPriorityErrorReturn) {
        return THREAD_PRIORITY_ERROR_RETURN;
    }
    {
        win32::Levels& levels = win32::TheLevels();
        std::lock_guard<std::mutex> lock(levels.mutex);
        auto it = levels.byThread.find(::GetThreadId(h));
        if (it != levels.byThread.end() && win32::kNativePriority[it->second] == nativeLevel) {
            return it->second;
        }
    }
    for (int p = 0; p <= win32::kLowestTargetPriority; ++p) {
        if (win32::kNativePriority[p] == nativeLevel) {
            return p;
        }
    }
    return THREAD_PRIORITY_NORMAL;
}

bool GetExitCodeThread(Handle thread, uint32_t* code) {
    DWORD c = 0;
    if (code == nullptr || ::GetExitCodeThread(reinterpret_cast<HANDLE>(thread), &c) == FALSE) {
        return false;
    }
    *code = c;
    return true;
}

}  // namespace plat
