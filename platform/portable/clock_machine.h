// The one clock's state machine, the same for every backend: real time
// (optionally faster, as the simulated unit runs it), the unit's clock that
// the simulated unit owns and changes while the programs run, or virtual
// time for tests.
//
// The real clock is one state (UnitClockState) read without a lock: a
// sequence word that is odd while a writer changes the fields. Every change
// raises the change signal and puts a fresh one in its place, so every wait
// watching the old one wakes, and wakes the waits of this process.
//
// A backend gives only what is its own: the host's monotonic time
// (MonotonicNs), the change signal (the hooks below), the state the program
// starts from, and the text it hands to a child (ClockStateText). The
// functions of control.h and clock.h that the machine answers are defined
// here, so this header is included by the backend's clock.cpp and nowhere
// else (a static library would otherwise need the backend and this in a
// fixed order).
#pragma once

#include <algorithm>
#include <atomic>
#include <cmath>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/host/idle.h"
#include "platform/portable/control.h"
#include "platform/portable/unit_time.h"

namespace plat::host {

// --- what the backend gives ---
// A change signal not raised yet; the reference keeps it alive.
std::shared_ptr<ClockChange> NewClockChange();
// Raises it for ever (every wait watching it wakes).
void RaiseClockChange(ClockChange* change);
// Blocks until the signal is raised or hostNs (-1: for ever) has passed,
// as closely as the backend can time it.
void AwaitClockChange(const ClockChange& change, int64_t hostNs);
// The state HEADUNIT_CLOCK gives the program; false without a usable one.
bool StartingClockState(UnitClockState* state, bool* owned);

namespace clock_machine {

struct Clock {
    std::mutex mutex;  // writers, pauses, the change signal
    std::atomic<bool> virtualMode{false};
    std::atomic<bool> owned{false};
    // The real clock's state, read under the sequence word.
    std::atomic<uint64_t> seq{0};
    std::atomic<uint64_t> generation{0};
    std::atomic<bool> stopped{false};
    std::atomic<double> speed{1.0};
    std::atomic<int64_t> anchorNs{0};
    std::atomic<int64_t> anchorUnitMs{0};
    std::atomic<int64_t> epochMs{-1};
    // The highest reading handed out: the clock never goes back here.
    std::atomic<int64_t> highest{0};
    std::shared_ptr<ClockChange> change;
    // Virtual mode.
    std::atomic<int64_t> virtualNowMs{0};
    std::atomic<int64_t> virtualEpochMs{0};
    std::vector<uint32_t> pauses;

    Clock() {
        change = NewClockChange();
        UnitClockState s;
        bool fromUnit = false;
        if (!StartingClockState(&s, &fromUnit)) {
            s = UnitClockState();
            s.anchorNs = MonotonicNs();
            fromUnit = false;
        }
        Store(s);
        owned = fromUnit;
    }

    void Store(const UnitClockState& s) {
        seq.fetch_add(1);
        generation = s.generation;
        stopped = s.stopped;
        speed = s.speed > 0 && std::isfinite(s.speed) ? s.speed : 1.0;
        anchorNs = s.anchorNs;
        anchorUnitMs = s.anchorUnitMs;
        epochMs = s.epochMs;
        seq.fetch_add(1);
    }

    UnitClockState Load() const {
        UnitClockState s;
        for (;;) {
            const uint64_t before = seq.load();
            if ((before & 1) != 0) {
                continue;
            }
            s.generation = generation.load();
            s.stopped = stopped.load();
            s.speed = speed.load();
            s.anchorNs = anchorNs.load();
            s.anchorUnitMs = anchorUnitMs.load();
            s.epochMs = epochMs.load();
            if (seq.load() == before) {
                return s;
            }
        }
    }

    int64_t UnitMs() {
        if (virtualMode) {
            return virtualNowMs.load();
        }
        const int64_t now = UnitMsAt(Load(), MonotonicNs());
        int64_t seen = highest.load();
        while (now > seen && !highest.compare_exchange_weak(seen, now)) {
        }
        return now > seen ? now : seen;
    }

    std::shared_ptr<ClockChange> Change() {
        std::lock_guard<std::mutex> lock(mutex);
        return change;
    }

    void Replace(const UnitClockState& s, bool resetReading) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            virtualMode = false;
            Store(s);
            if (resetReading) {
                highest = s.anchorUnitMs;
            }
            RaiseClockChange(change.get());
            change = NewClockChange();
        }
        WakeWaitsForClock();
    }
};

inline Clock& TheClock() {
    static Clock* clock = new Clock;
    return *clock;
}

}  // namespace clock_machine

UnitClockState CurrentClockState() {
    return clock_machine::TheClock().Load();
}

void SetClockState(const UnitClockState& state) {
    clock_machine::TheClock().Replace(state, false);
}

bool ParseClockState(const std::string& text, UnitClockState* state, bool* owned) {
    return ScanClockState(text, state, owned, nullptr, nullptr);
}

bool ClockOwnedByUnit() {
    clock_machine::Clock& c = clock_machine::TheClock();
    return c.owned && !c.virtualMode;
}

std::shared_ptr<ClockChange> ClockChangeSignal() {
    return clock_machine::TheClock().Change();
}

int64_t HostLocalMs() {
    return CivilToMs(HostLocalTime());
}

void UseRealClock(double speed) {
    UnitClockState s;
    s.speed = speed > 0 ? speed : 1.0;
    s.anchorNs = MonotonicNs();
    clock_machine::TheClock().owned = false;
    clock_machine::TheClock().Replace(s, true);
}

UnitClockState ConfigureUnitClock(double speed, const SystemTime* localStart, bool stopped) {
    UnitClockState s;
    s.speed = speed > 0 && std::isfinite(speed) ? speed : 1.0;
    s.epochMs = localStart != nullptr ? CivilToMs(*localStart) : HostLocalMs();
    s.anchorNs = MonotonicNs();
    s.stopped = stopped;
    s.generation = 1;
    clock_machine::TheClock().owned = false;
    clock_machine::TheClock().Replace(s, true);
    return s;
}

void UseVirtualClock(const SystemTime& start) {
    clock_machine::Clock& c = clock_machine::TheClock();
    std::lock_guard<std::mutex> lock(c.mutex);
    c.virtualMode = true;
    c.virtualNowMs = 0;
    c.virtualEpochMs = CivilToMs(start);
    c.pauses.clear();
}

bool ClockIsVirtual() {
    return clock_machine::TheClock().virtualMode;
}

double ClockSpeed() {
    return clock_machine::TheClock().Load().speed;
}

std::vector<uint32_t> TakePauses() {
    clock_machine::Clock& c = clock_machine::TheClock();
    std::lock_guard<std::mutex> lock(c.mutex);
    std::vector<uint32_t> out;
    out.swap(c.pauses);
    return out;
}

void AdvanceVirtualClock(uint32_t ms) {
    clock_machine::TheClock().virtualNowMs += ms;
}

int HostTimeoutMs(uint32_t unitMs) {
    clock_machine::Clock& c = clock_machine::TheClock();
    if (unitMs == 0xFFFFFFFFu) {
        return -1;
    }
    if (c.virtualMode || unitMs == 0) {
        return 0;
    }
    const UnitClockState s = c.Load();
    if (s.stopped) {
        return -1;
    }
    const double real = std::ceil(static_cast<double>(unitMs) / s.speed);
    return real > 2e9 ? 2000000000 : static_cast<int>(real);
}

}  // namespace plat::host

namespace plat {

void Sleep(uint32_t ms) {
    host::clock_machine::Clock& c = host::clock_machine::TheClock();
    if (c.virtualMode) {
        {
            std::lock_guard<std::mutex> lock(c.mutex);
            c.pauses.push_back(ms);
        }
        c.virtualNowMs += ms;
        if (host::JournalIsOn()) {
            host::JournalAppend("sleep " + std::to_string(ms));
        }
        return;
    }
    const uint64_t deadline = static_cast<uint64_t>(c.UnitMs()) + ms;
    host::WaitScope scope("Sleep", deadline, host::WaitScope::kPause);
    for (;;) {
        const auto change = c.Change();
        const uint64_t now = static_cast<uint64_t>(c.UnitMs());
        if (now >= deadline) {
            break;
        }
        // Until the clock reads the deadline, not a whole number of host
        // ms from now: the reading now is already part of its ms.
        const host::UnitClockState s = c.Load();
        int64_t waitNs = -1;
        if (!s.stopped) {
            waitNs = std::max<int64_t>(
                0, host::HostNsAtUnitMs(s, static_cast<int64_t>(deadline)) - host::MonotonicNs());
        }
        host::AwaitClockChange(*change, waitNs);
    }
    scope.End(true);
}

uint64_t GetTickCount() {
    return static_cast<uint64_t>(host::clock_machine::TheClock().UnitMs());
}

SystemTime GetLocalTime() {
    host::clock_machine::Clock& c = host::clock_machine::TheClock();
    if (c.virtualMode) {
        return host::MsToCivil(c.virtualEpochMs + c.virtualNowMs.load());
    }
    const int64_t epoch = c.Load().epochMs;
    if (epoch >= 0) {
        return host::MsToCivil(epoch + c.UnitMs());
    }
    return host::HostLocalTime();
}

}  // namespace plat
