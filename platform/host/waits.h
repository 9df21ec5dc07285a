// Every wait of the backend, known while it lasts: which thread waits, for
// what, until when on the unit's clock, and what would end it early. From
// this the backend tells when the program is idle (every thread it runs
// waits and no wait is about to end), which the simulated unit needs to
// step its clock, and it freezes the program (every wait holds) while the
// unit is suspended. The rules are in platform/README-clock.md.
#pragma once

#include <poll.h>

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace plat::host {

constexpr uint64_t kNoDeadline = UINT64_MAX;

// What ends a wait before its deadline: descriptors that poll ready, a test
// that any thread may run at any time (it must keep what it reads alive
// itself), and the condition variable the wait blocks on, woken when the
// clock changes.
struct WaitOn {
    std::vector<pollfd> fds;
    std::function<bool()> ready;
    std::condition_variable* cv = nullptr;
};

class WaitScope {
  public:
    // kPause: a pause in the middle of work (Sleep); kRest: a wait for
    // something to happen (an object, a message, a byte, a time-out).
    enum Kind { kRest, kPause };
    // what: a short name for reports ("Sleep", "WaitForMultipleObjects").
    // deadline: when the wait times out, in unit ms (kNoDeadline: never).
    // The wait is known, with all it waits on, from here on.
    WaitScope(const char* what, uint64_t deadline, Kind kind, WaitOn on = WaitOn());
    ~WaitScope();
    WaitScope(const WaitScope&) = delete;
    WaitScope& operator=(const WaitScope&) = delete;

    // The wait ends (timedOut: its deadline passed). While the program is
    // frozen this holds; while it thaws, only waits that time out hold.
    void End(bool timedOut);

  private:
    std::shared_ptr<struct WaitRecord> record_;
    bool ended_ = false;
};

// The host time (ms) a wait on a condition variable may block for unitMs of
// the unit's clock: at most 50 ms, since a change of the clock that comes
// just before the wait begins is not seen.
int HostWaitCapMs(uint32_t unitMs);

// A thread of the program is being started (by its creator), runs (called
// on it), could not be started, or ends (the main thread always counts).
void ThreadStarting();
void ThreadStarted(const char* name);
void ThreadStartFailed();
void ThreadEnded();

// The clock changed: every waiting condition variable and the watch wake.
void WakeWaitsForClock();

struct IdleView {
    bool idle = false;     // every thread waits, no wait is about to end
    bool resting = false;  // idle, and no thread is in a pause
    bool frozen = false;
    uint64_t deadline = kNoDeadline;  // the earliest time-out of the waits
    std::string busy;                 // when not idle: which thread and why
};
// Looks at every wait now (of the threads but the calling one, which in the
// program is one of the backend's own). freezeIfResting: freeze the program in the same
// step when it rests. A thawing program that is idle again runs on.
IdleView EvaluateIdle(bool freezeIfResting);
// Freezes the program at once, whatever its threads do (their next wait
// holds), and lets it thaw.
void Freeze();
void Thaw();
bool Thawing();
// Waits (at most hostMs) until a wait begins or ends, the clock changes or
// the state changes. *seen is the count of changes the caller knows.
void WaitForWaitChange(uint64_t* seen, int hostMs);
// Joins the simulated unit when the clock belongs to it (unit_client).
void JoinUnitClock();

}  // namespace plat::host
