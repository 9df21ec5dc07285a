// What the unit needs of a program's waits, whichever backend keeps them:
// whether the program is idle (every thread it runs waits and no wait is
// about to end) and until when, freezing and thawing it, and the counting
// of its threads. The rules are in platform/README-clock.md; the host
// backend keeps its waits in waits.h.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace plat::host {

constexpr uint64_t kNoDeadline = UINT64_MAX;

// What ends a wait early, as the backend knows it (waits.h on the host).
struct WaitOn;

class WaitScope {
  public:
    // kPause: a pause in the middle of work (Sleep); kRest: a wait for
    // something to happen (an object, a message, a byte, a time-out).
    enum Kind { kRest, kPause };
    // what: a short name for reports ("Sleep", "WaitForMultipleObjects").
    // deadline: when the wait times out, in unit ms (kNoDeadline: never).
    // The wait is known, with all it waits on, from here on.
    WaitScope(const char* what, uint64_t deadline, Kind kind);
    WaitScope(const char* what, uint64_t deadline, Kind kind, WaitOn on);
    // A wait that ends when ready() turns true (any thread may run it at
    // any time; it must keep what it reads alive itself).
    WaitScope(const char* what, uint64_t deadline, Kind kind, std::function<bool()> ready);
    ~WaitScope();
    WaitScope(const WaitScope&) = delete;
    WaitScope& operator=(const WaitScope&) = delete;

    // The wait ends (timedOut: its deadline passed). While the program is
    // frozen this holds; while it thaws, only waits that time out hold.
    void End(bool timedOut);
    // The thread has seen what ends its wait and takes it now (on) or found
    // it taken by another and waits again (off). While on, the wait counts
    // as about to end, whatever its descriptors show once it has taken them.
    void Waking(bool on);

  private:
    struct WaitRecord* record_ = nullptr;
    bool ended_ = false;
};

// A thread of the program is being started (by its creator), runs (called
// on it), could not be started, or ends (the main thread always counts).
void ThreadStarting();
void ThreadStarted(const char* name);
void ThreadStartFailed();
void ThreadEnded();
// The calling thread has returned from its routine but its end is signalled
// only once it has stopped (Win32): it counts as running until gone() turns
// true (any thread may run it at any time).
void ThreadEnding(std::function<bool()> gone);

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
