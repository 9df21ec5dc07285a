// What the unit asks of the program's waits, on Win32. The backend's waits
// (clock.cpp) follow the unit's clock, its speed, stop and steps, but keep
// no record of who waits: the program never reports itself idle (a query
// gets the busy answer) and does not freeze, so a unit in lockstep cannot
// step past a Win32 program yet.
#include <atomic>

#include "platform/host/idle.h"
#include "platform/portable/control.h"
#include "platform/portable/head_unit.h"
#include "platform/win32/win_api.h"

namespace plat::host {
namespace {

std::atomic<int> gJoin{0};

}  // namespace

struct WaitRecord {};

WaitScope::WaitScope(const char*, uint64_t, Kind) {
    if (ClockOwnedByUnit()) {
        JoinUnitClock();
    }
}

WaitScope::WaitScope(const char* what, uint64_t deadline, Kind kind, std::function<bool()>)
    : WaitScope(what, deadline, kind) {}

WaitScope::~WaitScope() = default;

void WaitScope::End(bool) {
    ended_ = true;
}

void WaitScope::Waking(bool) {}

void ThreadStarting() {}
void ThreadStarted(const char*) {}
void ThreadStartFailed() {}
void ThreadEnded() {}

// The backend's waits wait on the clock's change event themselves.
void WakeWaitsForClock() {}

IdleView EvaluateIdle(bool) {
    IdleView view;
    view.busy = "this backend keeps no record of its waits";
    return view;
}

void Freeze() {}
void Thaw() {}
bool Thawing() {
    return false;
}

void WaitForWaitChange(uint64_t*, int hostMs) {
    ::Sleep(static_cast<DWORD>(hostMs > 0 ? hostMs : 0));
}

void JoinUnitClock() {
    int expected = 0;
    if (gJoin.compare_exchange_strong(expected, 1)) {
        JoinUnit();
    }
}

}  // namespace plat::host
