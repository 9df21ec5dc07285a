// The record of every wait of the backend, idle detection and freezing.
#include "platform/host/waits.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>

#include "platform/clock.h"
#include "platform/portable/control.h"
#include "platform/portable/head_unit.h"

namespace plat::host {

struct WaitRecord {
    pid_t tid = 0;
    const char* what = "";
    uint64_t deadline = kNoDeadline;
    WaitScope::Kind kind = WaitScope::kRest;
    std::vector<pollfd> fds;
    std::shared_ptr<std::function<bool()>> probe;
    std::condition_variable* cv = nullptr;
    std::mutex* cvMutex = nullptr;
    // Timed out while the program thaws: held, and counted as waiting.
    bool heldTimedOut = false;
    // Its thread is taking what ends the wait.
    bool waking = false;
};

namespace {

pid_t CurrentTid() {
    static thread_local pid_t tid = static_cast<pid_t>(syscall(SYS_gettid));
    return tid;
}

struct ThreadInfo {
    std::string name;
    const char* lastWait = nullptr;
};

struct Registry {
    std::mutex m;
    std::condition_variable changed;
    uint64_t changes = 0;
    std::vector<std::shared_ptr<WaitRecord>> waits;
    std::map<pid_t, ThreadInfo> threads;
    bool frozen = false;
    bool thawing = false;
    int starting = 0;  // threads created that do not run yet

    Registry() { threads[getpid()].name = "main"; }

    void ChangedLocked() {
        ++changes;
        changed.notify_all();
    }
};

Registry& TheRegistry() {
    static Registry* r = new Registry;
    return *r;
}

std::atomic<int> gJoin{0};

}  // namespace

WaitScope::WaitScope(const char* what, uint64_t deadline, Kind kind)
    : WaitScope(what, deadline, kind, WaitOn()) {}

WaitScope::WaitScope(const char* what, uint64_t deadline, Kind kind, std::function<bool()> ready)
    : WaitScope(what, deadline, kind, WaitOn{{}, std::move(ready), nullptr}) {}

WaitScope::WaitScope(const char* what, uint64_t deadline, Kind kind, WaitOn on) {
    if (ClockOwnedByUnit() && gJoin.load() == 0) {
        JoinUnitClock();
    }
    record_ = std::make_shared<WaitRecord>();
    record_->tid = CurrentTid();
    record_->what = what;
    record_->deadline = deadline;
    record_->kind = kind;
    record_->fds = std::move(on.fds);
    if (on.ready) {
        record_->probe = std::make_shared<std::function<bool()>>(std::move(on.ready));
    }
    record_->cv = on.cv;
    record_->cvMutex = on.m;
    Registry& r = TheRegistry();
    std::unique_lock<std::mutex> lock(r.m);
    r.changed.wait(lock, [&] { return !r.frozen; });
    r.waits.push_back(record_);
    r.ChangedLocked();
}

WaitScope::~WaitScope() {
    End(false);
}

void WaitScope::Waking(bool on) {
    if (ended_) {
        return;
    }
    Registry& r = TheRegistry();
    std::lock_guard<std::mutex> lock(r.m);
    record_->waking = on;
    r.ChangedLocked();
}

void WaitScope::End(bool timedOut) {
    if (ended_) {
        return;
    }
    ended_ = true;
    Registry& r = TheRegistry();
    std::unique_lock<std::mutex> lock(r.m);
    if (r.frozen || (r.thawing && timedOut)) {
        record_->heldTimedOut = timedOut;
        r.ChangedLocked();
        r.changed.wait(lock, [&] { return !r.frozen && !(r.thawing && timedOut); });
    }
    r.waits.erase(std::remove(r.waits.begin(), r.waits.end(), record_), r.waits.end());
    auto it = r.threads.find(record_->tid);
    if (it != r.threads.end()) {
        it->second.lastWait = record_->what;
    }
    r.ChangedLocked();
}

void ThreadStarting() {
    Registry& r = TheRegistry();
    std::lock_guard<std::mutex> lock(r.m);
    ++r.starting;
    r.ChangedLocked();
}

void ThreadStartFailed() {
    Registry& r = TheRegistry();
    std::lock_guard<std::mutex> lock(r.m);
    --r.starting;
    r.ChangedLocked();
}

void ThreadStarted(const char* name) {
    Registry& r = TheRegistry();
    std::lock_guard<std::mutex> lock(r.m);
    r.threads[CurrentTid()].name = name;
    if (r.starting > 0) {
        --r.starting;
    }
    r.ChangedLocked();
}

void ThreadEnded() {
    Registry& r = TheRegistry();
    std::lock_guard<std::mutex> lock(r.m);
    r.threads.erase(CurrentTid());
    r.ChangedLocked();
}

void WakeWaitsForClock() {
    Registry& r = TheRegistry();
    std::lock_guard<std::mutex> lock(r.m);
    // Lock order: the registry, then a waiter's mutex. A waiter never
    // holds its mutex while it enters or leaves the registry.
    for (const auto& w : r.waits) {
        if (w->cv == nullptr) {
            continue;
        }
        if (w->cvMutex != nullptr) {
            std::lock_guard<std::mutex> waiter(*w->cvMutex);
        }
        w->cv->notify_all();
    }
    r.ChangedLocked();
}

IdleView EvaluateIdle(bool freezeIfResting) {
    Registry& r = TheRegistry();
    for (int attempt = 0;; ++attempt) {
        uint64_t before = 0;
        bool thawing = false;
        int starting = 0;
        std::vector<WaitRecord> waits;
        std::map<pid_t, ThreadInfo> threads;
        {
            std::lock_guard<std::mutex> lock(r.m);
            if (r.frozen) {
                IdleView v;
                v.idle = v.resting = v.frozen = true;
                return v;
            }
            before = r.changes;
            thawing = r.thawing;
            starting = r.starting;
            threads = r.threads;
            for (const auto& w : r.waits) {
                waits.push_back(*w);
            }
        }
        IdleView v;
        const uint64_t now = GetTickCount();
        std::map<pid_t, const WaitRecord*> waiting;
        bool pausing = false;
        for (WaitRecord& w : waits) {
            waiting[w.tid] = &w;
            if (!v.busy.empty()) {
                continue;
            }
            if (w.heldTimedOut) {
                continue;
            }
            bool ready = w.waking || (!thawing && w.deadline <= now);
            if (!ready && !w.fds.empty()) {
                for (pollfd& p : w.fds) {
                    p.revents = 0;
                }
                ready = poll(w.fds.data(), w.fds.size(), 0) > 0;
            }
            if (!ready && w.probe && *w.probe) {
                ready = (*w.probe)();
            }
            if (ready) {
                v.busy = "thread " + std::to_string(w.tid) + " (" + threads[w.tid].name +
                         "): its " + w.what + " is about to end";
            }
            if (!thawing) {
                v.deadline = std::min(v.deadline, w.deadline);
            }
            pausing = pausing || w.kind == WaitScope::kPause;
        }
        if (v.busy.empty() && starting > 0) {
            v.busy = "a thread is starting";
        }
        if (v.busy.empty()) {
            for (const auto& t : threads) {
                // The thread that asks is not one of those it asks about.
                if (waiting.count(t.first) == 0 && t.first != CurrentTid()) {
                    v.busy = "thread " + std::to_string(t.first) + " (" + t.second.name +
                             ") runs, last wait: " +
                             (t.second.lastWait != nullptr ? t.second.lastWait : "none");
                    break;
                }
            }
        }
        v.idle = v.busy.empty();
        v.resting = v.idle && !pausing;
        std::lock_guard<std::mutex> lock(r.m);
        if (r.changes != before) {
            if (attempt < 100) {
                continue;
            }
            v.idle = v.resting = false;
            v.busy = "waits change all the time";
            return v;
        }
        if (v.idle && r.thawing) {
            r.thawing = false;
            r.ChangedLocked();
        }
        if (freezeIfResting && v.resting) {
            r.frozen = true;
            v.frozen = true;
            v.deadline = kNoDeadline;
            r.ChangedLocked();
        }
        return v;
    }
}

void Freeze() {
    Registry& r = TheRegistry();
    std::lock_guard<std::mutex> lock(r.m);
    r.frozen = true;
    r.ChangedLocked();
}

void Thaw() {
    Registry& r = TheRegistry();
    std::lock_guard<std::mutex> lock(r.m);
    if (!r.frozen) {
        return;
    }
    r.frozen = false;
    r.thawing = true;
    r.ChangedLocked();
}

bool Thawing() {
    Registry& r = TheRegistry();
    std::lock_guard<std::mutex> lock(r.m);
    return r.thawing;
}

void WaitForWaitChange(uint64_t* seen, int hostMs) {
    Registry& r = TheRegistry();
    std::unique_lock<std::mutex> lock(r.m);
    r.changed.wait_for(lock, std::chrono::milliseconds(hostMs), [&] { return r.changes != *seen; });
    *seen = r.changes;
}

void JoinUnitClock() {
    int expected = 0;
    if (gJoin.compare_exchange_strong(expected, 1)) {
        JoinUnit();
    }
}

}  // namespace plat::host
