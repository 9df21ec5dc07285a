// The record of every wait of a backend, idle detection and freezing, the
// same for every backend (the rules are in platform/README-clock.md).
//
// The backend gives what is its own: WaitOn (what ends a wait early, with a
// `ready` test that any thread may run), WaitOnReady (looks at it without
// taking anything), and the keys of its threads. This header defines the
// functions of idle.h but WakeWaitsForClock, so it is included by the
// backend's waits.cpp and nowhere else.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/clock.h"
#include "platform/host/idle.h"
#include "platform/portable/control.h"
#include "platform/portable/head_unit.h"

namespace plat::host {

// --- what the backend gives ---
// True when what the wait waits on would end it now.
bool WaitOnReady(const WaitOn& on);
// The calling thread, and the program's main thread.
uint32_t CurrentThreadKey();
uint32_t MainThreadKey();

struct WaitRecord {
    uint32_t tid = 0;
    const char* what = "";
    uint64_t deadline = kNoDeadline;
    WaitScope::Kind kind = WaitScope::kRest;
    WaitOn on;
    // Timed out while the program thaws: held, and counted as waiting.
    bool heldTimedOut = false;
    // Its thread is taking what ends the wait.
    bool waking = false;
    // The registry's list of waits in the order they began, or, once the
    // wait has ended, its list of spare records.
    WaitRecord* prev = nullptr;
    WaitRecord* next = nullptr;
};

namespace wait_registry {

struct ThreadInfo {
    std::string name;
    const char* lastWait = nullptr;
    // Set once the thread has returned from its routine: true when it has
    // stopped.
    std::shared_ptr<std::function<bool()>> gone;
};

struct Registry {
    std::mutex m;
    std::condition_variable changed;
    uint64_t changes = 0;
    // The waits, oldest first, linked through their records. A record
    // whose wait has ended goes to the spares and serves a later wait, so
    // a wait allocates nothing once the program has had as many at once.
    WaitRecord* first = nullptr;
    WaitRecord* last = nullptr;
    WaitRecord* spares = nullptr;
    std::map<uint32_t, ThreadInfo> threads;
    bool frozen = false;
    bool thawing = false;
    int starting = 0;  // threads created that do not run yet
    // Threads blocked on `changed`: most changes have nobody to tell, and
    // then cost no wake-up call.
    int listening = 0;

    Registry() { threads[MainThreadKey()].name = "main"; }

    void ChangedLocked() {
        ++changes;
        if (listening > 0) {
            changed.notify_all();
        }
    }

    WaitRecord* TakeSpareLocked() {
        WaitRecord* w = spares;
        if (w == nullptr) {
            return new WaitRecord;
        }
        spares = w->next;
        w->next = nullptr;
        return w;
    }

    void LinkLocked(WaitRecord* w) {
        w->prev = last;
        w->next = nullptr;
        (last != nullptr ? last->next : first) = w;
        last = w;
    }

    // Unlinks the ended wait and keeps its record as a spare; what it
    // waited on changes places with *on (a WaitOn with nothing in it), for
    // the caller to let go of outside the lock.
    void RetireLocked(WaitRecord* w, WaitOn* on) {
        (w->prev != nullptr ? w->prev->next : first) = w->next;
        (w->next != nullptr ? w->next->prev : last) = w->prev;
        std::swap(w->on, *on);
        w->prev = nullptr;
        w->next = spares;
        spares = w;
    }

    template <typename P>
    void AwaitChangeLocked(std::unique_lock<std::mutex>& lock, P until) {
        ++listening;
        changed.wait(lock, until);
        --listening;
    }

    template <typename P>
    void AwaitChangeLocked(std::unique_lock<std::mutex>& lock, int hostMs, P until) {
        ++listening;
        changed.wait_for(lock, std::chrono::milliseconds(hostMs), until);
        --listening;
    }
};

inline Registry& TheRegistry() {
    static Registry* r = new Registry;
    return *r;
}

inline std::atomic<int>& JoinState() {
    static std::atomic<int> join{0};
    return join;
}

// Runs f on what every wait waits on, then counts a change (the clock's,
// or one that the waits must look at again).
template <typename F>
void VisitWaits(F f) {
    Registry& r = TheRegistry();
    std::lock_guard<std::mutex> lock(r.m);
    for (WaitRecord* w = r.first; w != nullptr; w = w->next) {
        f(w->on);
    }
    r.ChangedLocked();
}

}  // namespace wait_registry

WaitScope::WaitScope(const char* what, uint64_t deadline, Kind kind)
    : WaitScope(what, deadline, kind, WaitOn()) {}

WaitScope::WaitScope(const char* what, uint64_t deadline, Kind kind, std::function<bool()> ready)
    : WaitScope(what, deadline, kind, [&ready] {
          WaitOn on;
          on.ready = std::move(ready);
          return on;
      }()) {}

WaitScope::WaitScope(const char* what, uint64_t deadline, Kind kind, WaitOn on) {
    if (ClockOwnedByUnit() && wait_registry::JoinState().load() == 0) {
        JoinUnitClock();
    }
    const uint32_t tid = CurrentThreadKey();
    wait_registry::Registry& r = wait_registry::TheRegistry();
    std::unique_lock<std::mutex> lock(r.m);
    r.AwaitChangeLocked(lock, [&] { return !r.frozen; });
    record_ = r.TakeSpareLocked();
    record_->tid = tid;
    record_->what = what;
    record_->deadline = deadline;
    record_->kind = kind;
    record_->on = std::move(on);
    record_->heldTimedOut = false;
    record_->waking = false;
    r.LinkLocked(record_);
    r.ChangedLocked();
}

WaitScope::~WaitScope() {
    End(false);
}

void WaitScope::Waking(bool on) {
    if (ended_) {
        return;
    }
    wait_registry::Registry& r = wait_registry::TheRegistry();
    std::lock_guard<std::mutex> lock(r.m);
    record_->waking = on;
    r.ChangedLocked();
}

void WaitScope::End(bool timedOut) {
    if (ended_) {
        return;
    }
    ended_ = true;
    // Let go of (its test's captures may end objects) once the lock is
    // given back.
    WaitOn on;
    wait_registry::Registry& r = wait_registry::TheRegistry();
    std::unique_lock<std::mutex> lock(r.m);
    if (r.frozen || (r.thawing && timedOut)) {
        record_->heldTimedOut = timedOut;
        r.ChangedLocked();
        r.AwaitChangeLocked(lock, [&] { return !r.frozen && !(r.thawing && timedOut); });
    }
    auto it = r.threads.find(record_->tid);
    if (it != r.threads.end()) {
        it->second.lastWait = record_->what;
    }
    r.RetireLocked(record_, &on);
    record_ = nullptr;
    r.ChangedLocked();
    lock.unlock();
}

void ThreadStarting() {
    wait_registry::Registry& r = wait_registry::TheRegistry();
    std::lock_guard<std::mutex> lock(r.m);
    ++r.starting;
    r.ChangedLocked();
}

void ThreadStartFailed() {
    wait_registry::Registry& r = wait_registry::TheRegistry();
    std::lock_guard<std::mutex> lock(r.m);
    --r.starting;
    r.ChangedLocked();
}

void ThreadStarted(const char* name) {
    wait_registry::Registry& r = wait_registry::TheRegistry();
    std::lock_guard<std::mutex> lock(r.m);
    wait_registry::ThreadInfo info;
    info.name = name;
    r.threads[CurrentThreadKey()] = info;
    if (r.starting > 0) {
        --r.starting;
    }
    r.ChangedLocked();
}

void ThreadEnded() {
    wait_registry::Registry& r = wait_registry::TheRegistry();
    std::lock_guard<std::mutex> lock(r.m);
    r.threads.erase(CurrentThreadKey());
    r.ChangedLocked();
}

void ThreadEnding(std::function<bool()> gone) {
    wait_registry::Registry& r = wait_registry::TheRegistry();
    std::lock_guard<std::mutex> lock(r.m);
    r.threads[CurrentThreadKey()].gone = std::make_shared<std::function<bool()>>(std::move(gone));
    r.ChangedLocked();
}

IdleView EvaluateIdle(bool freezeIfResting) {
    wait_registry::Registry& r = wait_registry::TheRegistry();
    for (int attempt = 0;; ++attempt) {
        uint64_t before = 0;
        bool thawing = false;
        int starting = 0;
        std::vector<WaitRecord> waits;
        std::map<uint32_t, wait_registry::ThreadInfo> threads;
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
            for (const WaitRecord* w = r.first; w != nullptr; w = w->next) {
                waits.push_back(*w);
            }
        }
        IdleView v;
        const uint64_t now = GetTickCount();
        std::map<uint32_t, const WaitRecord*> waiting;
        bool pausing = false;
        for (WaitRecord& w : waits) {
            waiting[w.tid] = &w;
            if (!v.busy.empty()) {
                continue;
            }
            if (w.heldTimedOut) {
                continue;
            }
            const bool ready = w.waking || (!thawing && w.deadline <= now) || WaitOnReady(w.on);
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
        std::vector<uint32_t> stopped;
        for (const auto& t : threads) {
            if (t.second.gone && (*t.second.gone)()) {
                stopped.push_back(t.first);
            }
        }
        for (uint32_t tid : stopped) {
            threads.erase(tid);
        }
        if (v.busy.empty()) {
            for (const auto& t : threads) {
                // The thread that asks is not one of those it asks about.
                if (waiting.count(t.first) == 0 && t.first != CurrentThreadKey()) {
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
        for (uint32_t tid : stopped) {
            r.threads.erase(tid);
        }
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
    wait_registry::Registry& r = wait_registry::TheRegistry();
    std::lock_guard<std::mutex> lock(r.m);
    r.frozen = true;
    r.ChangedLocked();
}

void Thaw() {
    wait_registry::Registry& r = wait_registry::TheRegistry();
    std::lock_guard<std::mutex> lock(r.m);
    if (!r.frozen) {
        return;
    }
    r.frozen = false;
    r.thawing = true;
    r.ChangedLocked();
}

bool Thawing() {
    wait_registry::Registry& r = wait_registry::TheRegistry();
    std::lock_guard<std::mutex> lock(r.m);
    return r.thawing;
}

void WaitForWaitChange(uint64_t* seen, int hostMs) {
    wait_registry::Registry& r = wait_registry::TheRegistry();
    std::unique_lock<std::mutex> lock(r.m);
    r.AwaitChangeLocked(lock, hostMs, [&] { return r.changes != *seen; });
    *seen = r.changes;
}

void JoinUnitClock() {
    int expected = 0;
    if (wait_registry::JoinState().compare_exchange_strong(expected, 1)) {
        JoinUnit();
    }
}

}  // namespace plat::host
