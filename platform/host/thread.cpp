// Threads of the host backend: detached POSIX threads. A thread handle is
// signalled (an eventfd that becomes readable) when the routine returns;
// closing the handle neither ends nor joins the thread.
//
// Priorities are kept in the target's numbering (0 time-critical, 3 normal,
// 7 idle). An unprivileged Linux user can only lower a thread's priority, so
// only the levels below normal are applied (as a nice value of the thread);
// the higher ones are recorded and reported back unchanged.
#include "platform/thread.h"

#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <mutex>

#include "platform/host/ending.h"
#include "platform/host/handles.h"
#include "platform/host/waits.h"

namespace plat::host {
namespace {

constexpr int kLowestPriority = 7;

struct ThreadState : Ending {
    ThreadProc proc = nullptr;
    void* arg = nullptr;
    std::mutex m;
    uint32_t suspendCount = 0;
    bool started = false;
    std::atomic<int> priority{THREAD_PRIORITY_NORMAL};
    std::atomic<pid_t> tid{0};
};

void ApplyPriority(pid_t tid, int priority) {
    if (tid == 0 || priority <= THREAD_PRIORITY_NORMAL) {
        return;
    }
    const int nice = (priority - THREAD_PRIORITY_NORMAL) * 5;
    setpriority(PRIO_PROCESS, static_cast<id_t>(tid), nice > 19 ? 19 : nice);
}

void* ThreadMain(void* raw) {
    std::unique_ptr<std::shared_ptr<ThreadState>> holder(
        static_cast<std::shared_ptr<ThreadState>*>(raw));
    std::shared_ptr<ThreadState> s = *holder;
    holder.reset();
    s->tid = static_cast<pid_t>(syscall(SYS_gettid));
    ApplyPriority(s->tid, s->priority);
    ThreadStarted("created thread");
    const uint32_t code = s->proc(s->arg);
    // Signalled first: a thread waiting for this one's end is about to run
    // before this one stops counting.
    s->Finish(code);
    ThreadEnded();
    return nullptr;
}

bool Start(const std::shared_ptr<ThreadState>& s) {
    // Counted from now: the program is not idle before the thread runs.
    ThreadStarting();
    if (!StartDetachedThread(ThreadMain, s)) {
        ThreadStartFailed();
        return false;
    }
    return true;
}

class ThreadObject final : public HandleObject {
  public:
    explicit ThreadObject(std::shared_ptr<ThreadState> state)
        : HandleObject(HandleKind::kThread), state_(std::move(state)) {}
    int WaitFd() override { return state_->endFd; }
    // The end of a thread stays signalled for every wait.
    bool TryAcquire() override { return state_->ended.load(); }
    ThreadState& state() { return *state_; }
    const std::shared_ptr<ThreadState>& shared() { return state_; }

  private:
    std::shared_ptr<ThreadState> state_;
};

ThreadObject* LookupThread(Handle h, std::shared_ptr<HandleObject>* keep) {
    *keep = LookupHandle(h, HandleKind::kThread);
    return keep->get() != nullptr ? static_cast<ThreadObject*>(keep->get()) : nullptr;
}

}  // namespace
}  // namespace plat::host

namespace plat {

Handle CreateThread(ThreadProc proc, void* arg, bool suspended) {
    if (proc == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return kNullHandle;
    }
    auto state = std::make_shared<host::ThreadState>();
    state->proc = proc;
    state->arg = arg;
    if (state->endFd < 0) {
        SetLastError(ERROR_ACCESS_DENIED);
        return kNullHandle;
    }
    state->suspendCount = suspended ? 1 : 0;
    if (!suspended) {
        state->started = true;
        if (!host::Start(state)) {
            SetLastError(ERROR_ACCESS_DENIED);
            return kNullHandle;
        }
    }
    SetLastError(ERROR_SUCCESS);
    return host::AddHandle(std::make_shared<host::ThreadObject>(state));
}

uint32_t ResumeThread(Handle thread) {
    std::shared_ptr<host::HandleObject> keep;
    host::ThreadObject* t = host::LookupThread(thread, &keep);
    if (t == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0xFFFFFFFFu;
    }
    host::ThreadState& s = t->state();
    std::lock_guard<std::mutex> lock(s.m);
    const uint32_t previous = s.suspendCount;
    if (previous == 0) {
        return 0;
    }
    if (--s.suspendCount == 0 && !s.started) {
        s.started = true;
        if (!host::Start(t->shared())) {
            SetLastError(ERROR_ACCESS_DENIED);
            return 0xFFFFFFFFu;
        }
    }
    return previous;
}

bool SetThreadPriority(Handle thread, int priority) {
    std::shared_ptr<host::HandleObject> keep;
    host::ThreadObject* t = host::LookupThread(thread, &keep);
    if (t == nullptr || priority < THREAD_PRIORITY_TIME_CRITICAL ||
        priority > host::kLowestPriority) {
        SetLastError(ERROR_INVALID_HANDLE);
        return false;
    }
    t->state().priority = priority;
    host::ApplyPriority(t->state().tid, priority);
    return true;
}

int GetThreadPriority(Handle thread) {
    std::shared_ptr<host::HandleObject> keep;
    host::ThreadObject* t = host::LookupThread(thread, &keep);
    if (t == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return THREAD_PRIORITY_ERROR_RETURN;
    }
    return t->state().priority;
}

bool GetExitCodeThread(Handle thread, uint32_t* code) {
    std::shared_ptr<host::HandleObject> keep;
    host::ThreadObject* t = host::LookupThread(thread, &keep);
    if (t == nullptr || code == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return false;
    }
    *code = t->state().ExitCodeNow();
    return true;
}

}  // namespace plat
