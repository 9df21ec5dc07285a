/*
 * Keeps a clock that can run at a chosen speed or stand still. A state holds a unit time, the
 * host's monotonic time that belongs to it, the speed and a stopped flag, and a reading is worked
 * out from these on demand. SetSpeed, SetRunning and MoveTo each edit a copy and hand it to
 * ChangeLocked, which swaps it in and passes it to the platform layer and the listener. One mutex
 * covers the state and the listener.
 */
#include "sim/headunit/unit_clock.h"

#include <cmath>
#include <cstdio>

#include "platform/clock.h"

namespace headunit {

namespace host = plat::host;

UnitClock::UnitClock(double speed, const plat::SystemTime* localStart, bool stopped) {
    state_ = host::ConfigureUnitClock(speed, localStart, stopped);
}

UnitClock::State UnitClock::Current() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return state_;
}

uint64_t UnitClock::NowMs() const {
    return static_cast<uint64_t>(host::UnitMsAt(Current(), host::MonotonicNs()));
}

bool UnitClock::Stopped() const {
    return Current().stopped;
}

double UnitClock::Speed() const {
    return Current().speed;
}

void UnitClock::SetListener(std::function<void(const State&)> listener) {
    std::lock_guard<std::mutex> lock(mutex_);
    listener_ = std::move(listener);
}

// The caller holds mutex_, and the listener runs under it too, so a listener must not call back
// into this clock: the mutex is not recursive.
void UnitClock::ChangeLocked(State next) {
    // The new state starts where the old one stands now: no jump.
    const int64_t hostNow = host::MonotonicNs();
    // If the old state reads 5000 now and next still carries the old anchor 2000, the anchor
    // becomes 5000. A step by MoveTo to 8000 is larger and stays 8000.
    next.anchorUnitMs = std::max(next.anchorUnitMs, host::UnitMsAt(state_, hostNow));
    next.anchorNs = hostNow;
    next.generation = state_.generation + 1;
    state_ = next;
    host::SetClockState(state_);
    if (listener_) {
        listener_(state_);
    }
}

bool UnitClock::SetSpeed(double speed, std::string* error) {
    // Written as !(speed > 0) so that NaN, which fails every comparison, is refused as well.
    if (!(speed > 0) || !std::isfinite(speed) || speed > 1000) {
        *error = "speed must be a number above 0 and at most 1000";
        return false;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    State next = state_;
    next.speed = speed;
    ChangeLocked(next);
    return true;
}

void UnitClock::SetRunning(bool run) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (state_.stopped == !run) {
        return;
    }
    State next = state_;
    next.stopped = !run;
    ChangeLocked(next);
}

void UnitClock::MoveTo(uint64_t unitMs) {
    std::lock_guard<std::mutex> lock(mutex_);
    // A running clock cannot be stepped, and a target at or before the anchor is ignored without a
    // new generation.
    if (!state_.stopped || static_cast<int64_t>(unitMs) <= state_.anchorUnitMs) {
        return;
    }
    State next = state_;
    next.anchorUnitMs = static_cast<int64_t>(unitMs);
    ChangeLocked(next);
}

nlohmann::json UnitClock::Json() const {
    const State s = Current();
    const int64_t now = host::UnitMsAt(s, host::MonotonicNs());
    const plat::SystemTime t = host::MsToCivil(s.epochMs + now);
    char local[64];
    std::snprintf(local, sizeof local, "%04u-%02u-%02u %02u:%02u:%02u.%03u", t.year, t.month, t.day,
                  t.hour, t.minute, t.second, t.milliseconds);
    return {{"speed", s.speed},
            {"running", !s.stopped},
            {"unit_ms", now},
            {"local_time", local},
            {"generation", s.generation}};
}

}  // namespace headunit
