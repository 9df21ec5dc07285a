// The one clock: real time (optionally faster, as the simulated unit runs
// it), the unit's clock that the simulated unit owns and changes while the
// programs run, or virtual time for tests.
//
// The real clock is one state (UnitClockState) read without a lock: a
// sequence word that is odd while a writer changes the fields. Every change
// replaces the change signal (a pipe whose write end is closed, so every
// wait polling the old one wakes) and wakes the waits of this process.
#include "platform/clock.h"

#include <fcntl.h>
#include <poll.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "platform/host/env.h"
#include "platform/host/waits.h"
#include "platform/portable/control.h"
#include "platform/portable/unit_time.h"

namespace plat::host {
namespace {

ClockChange* NewChangeSignal(int* writeEnd) {
    int fds[2] = {-1, -1};
    if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
        *writeEnd = -1;
        return new ClockChange;
    }
    *writeEnd = fds[1];
    auto* c = new ClockChange;
    c->fd = fds[0];
    return c;
}

struct ChangeDeleter {
    void operator()(ClockChange* c) const {
        if (c->fd >= 0) {
            close(c->fd);
        }
        delete c;
    }
};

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
    int changeWriteEnd = -1;
    // Virtual mode.
    std::atomic<int64_t> virtualNowMs{0};
    std::atomic<int64_t> virtualEpochMs{0};
    std::vector<uint32_t> pauses;

    Clock() {
        change.reset(NewChangeSignal(&changeWriteEnd), ChangeDeleter());
        UnitClockState s;
        s.anchorNs = MonotonicNs();
        bool fromUnit = false;
        const std::string setting = EnvValue("HEADUNIT_CLOCK");
        if (!setting.empty() && !ParseClockState(setting, &s, &fromUnit)) {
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

    // Replaces the change signal; the old one reports a hang-up for ever.
    void SignalChangeLocked() {
        if (changeWriteEnd >= 0) {
            close(changeWriteEnd);
        }
        change.reset(NewChangeSignal(&changeWriteEnd), ChangeDeleter());
    }

    void Replace(const UnitClockState& s, bool resetReading) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            virtualMode = false;
            Store(s);
            if (resetReading) {
                highest = s.anchorUnitMs;
            }
            SignalChangeLocked();
        }
        WakeWaitsForClock();
    }
};

Clock& TheClock() {
    static Clock* clock = new Clock;
    return *clock;
}

}  // namespace

int64_t MonotonicNs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

UnitClockState CurrentClockState() {
    return TheClock().Load();
}

void SetClockState(const UnitClockState& state) {
    TheClock().Replace(state, false);
}

std::string ClockStateText(const UnitClockState& s) {
    timespec real{};
    clock_gettime(CLOCK_REALTIME, &real);
    const int64_t wallNs = static_cast<int64_t>(real.tv_sec) * 1000000000 + real.tv_nsec;
    return FormatClockState(s, wallNs - MonotonicNs());
}

bool ParseClockState(const std::string& text, UnitClockState* state, bool* owned) {
    return ScanClockState(text, state, owned, nullptr, nullptr);
}

bool ClockOwnedByUnit() {
    Clock& c = TheClock();
    return c.owned && !c.virtualMode;
}

std::shared_ptr<ClockChange> ClockChangeSignal() {
    Clock& c = TheClock();
    std::lock_guard<std::mutex> lock(c.mutex);
    return c.change;
}

int64_t HostLocalMs() {
    return CivilToMs(HostLocalTime());
}

SystemTime HostLocalTime() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    tm local{};
    localtime_r(&ts.tv_sec, &local);
    SystemTime t{};
    t.year = static_cast<uint16_t>(local.tm_year + 1900);
    t.month = static_cast<uint16_t>(local.tm_mon + 1);
    t.dayOfWeek = static_cast<uint16_t>(local.tm_wday);
    t.day = static_cast<uint16_t>(local.tm_mday);
    t.hour = static_cast<uint16_t>(local.tm_hour);
    t.minute = static_cast<uint16_t>(local.tm_min);
    t.second = static_cast<uint16_t>(local.tm_sec);
    t.milliseconds = static_cast<uint16_t>(ts.tv_nsec / 1000000);
    return t;
}

void UseRealClock(double speed) {
    UnitClockState s;
    s.speed = speed > 0 ? speed : 1.0;
    s.anchorNs = MonotonicNs();
    TheClock().owned = false;
    TheClock().Replace(s, true);
}

UnitClockState ConfigureUnitClock(double speed, const SystemTime* localStart, bool stopped) {
    UnitClockState s;
    s.speed = speed > 0 && std::isfinite(speed) ? speed : 1.0;
    s.epochMs = localStart != nullptr ? CivilToMs(*localStart) : HostLocalMs();
    s.anchorNs = MonotonicNs();
    s.stopped = stopped;
    s.generation = 1;
    TheClock().owned = false;
    TheClock().Replace(s, true);
    return s;
}

void UseVirtualClock(const SystemTime& start) {
    Clock& c = TheClock();
    std::lock_guard<std::mutex> lock(c.mutex);
    c.virtualMode = true;
    c.virtualNowMs = 0;
    c.virtualEpochMs = CivilToMs(start);
    c.pauses.clear();
}

bool ClockIsVirtual() {
    return TheClock().virtualMode;
}

double ClockSpeed() {
    return TheClock().Load().speed;
}

std::vector<uint32_t> TakePauses() {
    Clock& c = TheClock();
    std::lock_guard<std::mutex> lock(c.mutex);
    std::vector<uint32_t> out;
    out.swap(c.pauses);
    return out;
}

void AdvanceVirtualClock(uint32_t ms) {
    TheClock().virtualNowMs += ms;
}

int HostTimeoutMs(uint32_t unitMs) {
    Clock& c = TheClock();
    if (unitMs == 0xFFFFFFFFu) {
        return -1;
    }
    if (c.virtualMode) {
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
    host::Clock& c = host::TheClock();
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
        const auto change = host::ClockChangeSignal();
        const uint64_t now = static_cast<uint64_t>(c.UnitMs());
        if (now >= deadline) {
            break;
        }
        pollfd p{change->fd, POLLIN, 0};
        const int rc = poll(&p, 1,
                            host::HostTimeoutMs(static_cast<uint32_t>(
                                std::min<uint64_t>(deadline - now, 0xFFFFFFFEu))));
        if (rc < 0 && errno != EINTR) {
            break;
        }
    }
    scope.End(true);
}

uint64_t GetTickCount() {
    return static_cast<uint64_t>(host::TheClock().UnitMs());
}

SystemTime GetLocalTime() {
    host::Clock& c = host::TheClock();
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
