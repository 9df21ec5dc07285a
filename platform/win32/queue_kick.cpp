#include "platform/win32/queue_kick.h"

#include <map>
#include <mutex>
#include <string>

namespace plat::win32 {
namespace {

std::wstring KickName(DWORD threadId) {
    return L"qz-queue-kick-" + std::to_wstring(threadId);
}

// The kicks opened by this program, by thread; they stay open, so a
// thread's kick lives as long as anyone may raise it.
struct Kicks {
    std::mutex mutex;
    std::map<DWORD, HANDLE> byThread;
};

Kicks& TheKicks() {
    static Kicks* k = new Kicks;
    return *k;
}

HANDLE Find(DWORD threadId, bool create) {
    Kicks& k = TheKicks();
    std::lock_guard<std::mutex> lock(k.mutex);
    auto it = k.byThread.find(threadId);
    if (it != k.byThread.end()) {
        return it->second;
    }
    const std::wstring name = KickName(threadId);
    HANDLE h = create ? ::CreateEventW(nullptr, TRUE, FALSE, name.c_str())
                      : ::OpenEventW(EVENT_MODIFY_STATE | SYNCHRONIZE, FALSE, name.c_str());
    if (h != nullptr) {
        k.byThread[threadId] = h;
    }
    return h;
}

}  // namespace

HANDLE OwnQueueKick() {
    thread_local HANDLE own = Find(::GetCurrentThreadId(), true);
    return own;
}

void KickThread(DWORD threadId) {
    // A thread without a kick has not waited for messages yet: it looks at
    // its queue before its first wait.
    if (HANDLE h = Find(threadId, false)) {
        ::SetEvent(h);
    }
}

void KickQueueOf(HWND hwnd) {
    const DWORD thread = ::GetWindowThreadProcessId(hwnd, nullptr);
    if (thread != 0) {
        KickThread(thread);
    }
}

}  // namespace plat::win32
