// Message queues: posting, sending across threads, peeking and waiting.
#include <chrono>
#include <optional>

#include "platform/clock.h"
#include "platform/host/waits.h"
#include "platform/host/window_system.h"
#include "platform/portable/control.h"

namespace plat::host {
namespace {

// Keeps posted messages, sends from other threads and a quit flag in a queue for each thread,
// guarded by Sys().m. PeekLocked picks the next message: it runs waiting sends, then tries posted
// messages, the quit, paints and due timers in that order. GetMessageLocked repeats it and sleeps
// on the queue's condition variable between tries; SendMessage sleeps the same way until the
// receiving thread has answered. Window procedures run with the lock released, since they may post
// or send and the mutex is not recursive.
bool Accepts(const Msg& msg, Hwnd hwnd, uint32_t filterMin, uint32_t filterMax) {
    if (hwnd != 0 && msg.hwnd != hwnd) {
        return false;
    }
    // Both bounds zero mean no filter, so 0 to 0 cannot pick out message 0 alone; with 5 to 9 both
    // ends are accepted.
    if (filterMin == 0 && filterMax == 0) {
        return true;
    }
    return msg.message >= filterMin && msg.message <= filterMax;
}

}  // namespace

Msg MakeMsg(Hwnd hwnd, uint32_t message, WParam wParam, LParam lParam) {
    Msg msg{};
    msg.hwnd = hwnd;
    msg.message = message;
    msg.wParam = wParam;
    msg.lParam = lParam;
    // Stamped when the Msg is built and cut to 32 bits: a paint or timer message carries the time
    // of the peek that made it, not the time it fell due.
    msg.time = static_cast<uint32_t>(GetTickCount());
    return msg;
}

void RunSentLocked(std::unique_lock<std::mutex>& lock, ThreadQueue& q) {
    while (!q.sent.empty()) {
        SentMessage* s = q.sent.front();
        // Off the list before the lock goes: the procedure may send in turn and reach this loop
        // again, which would run the same message twice.
        q.sent.pop_front();
        auto w = FindLocked(s->hwnd);
        LResult result = 0;
        if (w) {
            WndProc proc = w->proc;
            void* self = w->self;
            lock.unlock();
            result = proc(self, s->hwnd, s->message, s->wParam, s->lParam);
            lock.lock();
        }
        // A window that is gone answers 0. The record lives on the sender's stack, so nothing may
        // touch it once done is set and the lock is free.
        s->result = result;
        s->done = true;
        Kick(*s->sender);
    }
}

bool PeekLocked(std::unique_lock<std::mutex>& lock, const std::shared_ptr<ThreadQueue>& q, Msg* msg,
                Hwnd hwnd, uint32_t filterMin, uint32_t filterMax, bool remove) {
    RunSentLocked(lock, *q);
    for (auto it = q->posted.begin(); it != q->posted.end(); ++it) {
        if (Accepts(*it, hwnd, filterMin, filterMax)) {
            *msg = *it;
            if (remove) {
                q->posted.erase(it);
            }
            return true;
        }
    }
    // Reached only when no posted message matched, so those come before the quit. It is tested
    // with window 0: the message range counts, but not the hwnd asked for.
    if (q->quit) {
        const Msg quit = MakeMsg(0, WM_QUIT, static_cast<WParam>(q->quitCode), 0);
        if (Accepts(quit, 0, filterMin, filterMax)) {
            *msg = quit;
            if (remove) {
                q->quit = false;
            }
            return true;
        }
    }
    // Paints are not stored: the flag is the request, so several requests before a peek give one
    // WM_PAINT.
    for (auto& entry : Sys().windows) {
        Window& w = *entry.second;
        if (w.queue != q || !w.visible || !w.needsPaint) {
            continue;
        }
        const Msg paint = MakeMsg(w.hwnd, WM_PAINT, 0, 0);
        if (Accepts(paint, hwnd, filterMin, filterMax)) {
            *msg = paint;
            if (remove) {
                w.needsPaint = false;
            }
            return true;
        }
    }
    const uint64_t now = GetTickCount();
    for (auto& entry : Sys().windows) {
        Window& w = *entry.second;
        if (w.queue != q) {
            continue;
        }
        for (Timer& t : w.timers) {
            if (t.due > now) {
                continue;
            }
            const Msg timer = MakeMsg(w.hwnd, WM_TIMER, t.id, 0);
            if (Accepts(timer, hwnd, filterMin, filterMax)) {
                *msg = timer;
                if (remove) {
                    // The timer keeps its cadence; whatever time was missed
                    // beyond one period, one message stands for it.
                    t.due += t.period;
                    // With due 1000 and period 100, a peek at 1050 sets 1100; one at 1350 finds
                    // 1100 already past and sets 1450.
                    if (t.due <= now) {
                        t.due = now + t.period;
                    }
                }
                return true;
            }
        }
    }
    return false;
}

bool GetMessageLocked(std::unique_lock<std::mutex>& lock, const std::shared_ptr<ThreadQueue>& q,
                      Msg* msg) {
    std::optional<WaitScope> scope;
    uint64_t scopeDeadline = 0;
    // The wake-ups this wait has seen: a later one means it is about to end.
    auto seen = std::make_shared<std::atomic<uint64_t>>(0);
    for (;;) {
        if (PeekLocked(lock, q, msg, 0, 0, 0, true)) {
            if (scope) {
                lock.unlock();
                scope->End(msg->message == WM_TIMER);
                lock.lock();
            }
            return msg->message != WM_QUIT;
        }
        uint64_t due = 0;
        const bool timed = NextTimerLocked(q, &due);
        const uint64_t now = GetTickCount();
        if (timed && due <= now) {
            continue;
        }
        if (timed && ClockIsVirtual()) {
            // Idle with only a timer to wait for: virtual time jumps to it.
            AdvanceVirtualClock(static_cast<uint32_t>(due - now));
            continue;
        }
        // A new wait whenever its deadline moves (a timer was set or killed).
        const uint64_t deadline = timed ? due : kNoDeadline;
        if (!scope || scopeDeadline != deadline) {
            // The lock is down while the scope is replaced, so a message may arrive unseen; the
            // continue below peeks again before any sleep.
            lock.unlock();
            scope.reset();
            std::shared_ptr<ThreadQueue> queue = q;
            scope.emplace("GetMessage", deadline, WaitScope::kRest,
                          WaitOn{{},
                                 [queue, seen] { return queue->kicks.load() != seen->load(); },
                                 &q->cv,
                                 &Sys().m});
            scopeDeadline = deadline;
            lock.lock();
            continue;
        }
        // Taken under the lock just after an empty peek: a later kick makes the counts differ, and
        // the wait gives up the lock and sleeps in one step, so no wake-up is lost between.
        seen->store(q->kicks.load());
        if (!timed) {
            q->cv.wait(lock);
            continue;
        }
        const int ms = HostTimeoutMs(static_cast<uint32_t>(due - now));
        if (ms < 0) {
            q->cv.wait(lock);
        } else {
            q->cv.wait_for(lock, std::chrono::milliseconds(ms));
        }
    }
}

// Answers 0 for every send still queued for hwnd, so its sender wakes without this queue having to
// run again; sends to other windows keep their order.
void FailSendsLocked(ThreadQueue& q, Hwnd hwnd) {
    for (auto it = q.sent.begin(); it != q.sent.end();) {
        if ((*it)->hwnd == hwnd) {
            (*it)->result = 0;
            (*it)->done = true;
            Kick(*(*it)->sender);
            it = q.sent.erase(it);
        } else {
            ++it;
        }
    }
}

bool PostLocked(Window& w, const Msg& msg) {
    w.queue->posted.push_back(msg);
    Kick(*w.queue);
    return true;
}

void Dispatch(const Msg& msg) {
    WndProc proc = nullptr;
    void* self = nullptr;
    {
        std::lock_guard<std::mutex> lock(Sys().m);
        auto w = FindLocked(msg.hwnd);
        if (!w) {
            return;
        }
        proc = w->proc;
        self = w->self;
    }
    proc(self, msg.hwnd, msg.message, msg.wParam, msg.lParam);
}

}  // namespace plat::host

namespace plat {

using host::Sys;

bool PostMessage(Hwnd hwnd, uint32_t message, WParam wParam, LParam lParam) {
    std::lock_guard<std::mutex> lock(Sys().m);
    if (hwnd == 0) {
        // A message for the calling thread itself.
        auto q = host::CurrentQueue();
        q->posted.push_back(host::MakeMsg(0, message, wParam, lParam));
        Kick(*q);
        return true;
    }
    auto w = host::FindLocked(hwnd);
    if (!w) {
        SetLastError(ERROR_INVALID_HANDLE);
        return false;
    }
    return host::PostLocked(*w, host::MakeMsg(hwnd, message, wParam, lParam));
}

// Sets a flag rather than queueing a message, so a second call before the quit is fetched only
// replaces the exit code.
void PostQuitMessage(int exitCode) {
    auto q = host::CurrentQueue();
    std::lock_guard<std::mutex> lock(Sys().m);
    q->quit = true;
    q->quitCode = exitCode;
    Kick(*q);
}

LResult SendMessage(Hwnd hwnd, uint32_t message, WParam wParam, LParam lParam) {
    auto me = host::CurrentQueue();
    std::unique_lock<std::mutex> lock(Sys().m);
    auto w = host::FindLocked(hwnd);
    if (!w) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    if (w->queue == me) {
        WndProc proc = w->proc;
        void* self = w->self;
        lock.unlock();
        return proc(self, hwnd, message, wParam, lParam);
    }
    host::SentMessage s;
    s.hwnd = hwnd;
    s.message = message;
    s.wParam = wParam;
    s.lParam = lParam;
    s.sender = me;
    // Only a pointer is queued, so this function must not return before done is set.
    w->queue->sent.push_back(&s);
    Kick(*w->queue);
    w.reset();
    // Waiting for the answer is a wait: the answer (and any send to this
    // thread) wakes this thread's queue.
    std::optional<host::WaitScope> scope;
    auto seen = std::make_shared<std::atomic<uint64_t>>(0);
    while (!s.done) {
        // Sends to this thread's own windows still run meanwhile, so two
        // threads that send to each other never block for good.
        host::RunSentLocked(lock, *me);
        // The sends above ran with the lock down, so the answer may have come meanwhile; its kick
        // is already spent and a sleep now could last for good.
        if (s.done) {
            break;
        }
        if (!scope) {
            lock.unlock();
            scope.emplace(
                "SendMessage", host::kNoDeadline, host::WaitScope::kRest,
                host::WaitOn{{}, [me, seen] { return me->kicks.load() != seen->load(); }, nullptr});
            lock.lock();
            continue;
        }
        seen->store(me->kicks.load());
        me->cv.wait(lock);
    }
    if (scope) {
        lock.unlock();
        scope->End(false);
        lock.lock();
    }
    return s.result;
}

bool PeekMessage(Msg* msg, Hwnd hwnd, uint32_t filterMin, uint32_t filterMax, uint32_t remove) {
    if (msg == nullptr) {
        return false;
    }
    auto q = host::CurrentQueue();
    std::unique_lock<std::mutex> lock(Sys().m);
    // Does not wait for a message, yet runs pending sends even when nothing matches. Without
    // PM_REMOVE the flags and the timer's due time stay, so the next peek can return the same
    // message.
    return host::PeekLocked(lock, q, msg, hwnd, filterMin, filterMax, (remove & PM_REMOVE) != 0);
}

}  // namespace plat
