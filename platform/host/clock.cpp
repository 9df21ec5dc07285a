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

#include "base/civil_date.h"
#include "platform/host/env.h"
#include "platform/host/waits.h"
#include "platform/portable/control.h"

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

int64_t UnitMsAt(const UnitClockState& s, int64_t hostNs) {
    if (s.stopped || hostNs <= s.anchorNs) {
        return s.anchorUnitMs;
    }
    const double ns = static_cast<double>(hostNs - s.anchorNs);
    return s.anchorUnitMs + static_cast<int64_t>(ns * s.speed / 1e6);
}

UnitClockState CurrentClockState() {
    return TheClock().Load();
}

void SetClockState(const UnitClockState& state) {
    TheClock().Replace(state, false);
}

std::string ClockStateText(const UnitClockState& s) {
    char text[160];
    std::snprintf(text, sizeof text, "%.17g,%lld,%lld,%lld,%d,%llu", s.speed,
                  static_cast<long long>(s.anchorNs), static_cast<long long>(s.epochMs),
                  static_cast<long long>(s.anchorUnitMs), s.stopped ? 1 : 0,
                  static_cast<unsigned long long>(s.generation));
    return text;
}

bool ParseClockState(const std::string& text, UnitClockState* state, bool* owned) {
    const char* p = text.c_str();
    char* end = nullptr;
    errno = 0;
    const double speed = std::strtod(p, &end);
    if (end == p || *end != ',' || !(speed > 0) || !std::isfinite(speed)) {
        return false;
    }
    long long fields[5] = {0, 0, 0, 0, 0};
    int count = 0;
    while (*end == ',' && count < 5) {
        p = end + 1;
        fields[count] = std::strtoll(p, &end, 10);
        if (end == p || errno == ERANGE) {
            return false;
        }
        ++count;
    }
    if (*end != '\0' || (count != 2 && count != 5) || (count == 5 && fields[2] < 0) ||
        (count == 5 && fields[3] != 0 && fields[3] != 1) || (count == 5 && fields[4] < 0)) {
        return false;
    }
    UnitClockState s;
    s.speed = speed;
    s.anchorNs = fields[0];
    s.epochMs = fields[1];
    if (count == 5) {
        s.anchorUnitMs = fields[2];
        s.stopped = fields[3] == 1;
        s.generation = static_cast<uint64_t>(fields[4]);
    }
    *state = s;
    *owned = count == 5;
    return true;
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

int64_t CivilToMs(const SystemTime& t) {
    const int64_t days = base::DaysFromCivil(t.year, t.month, t.day);
    return ((days * 24 + t.hour) * 60 + t.minute) * 60000 + t.second * 1000 + t.milliseconds;
}

SystemTime MsToCivil(int64_t ms) {
    int64_t days = ms >= 0 ? ms / 86400000 : -((-ms + 86399999) / 86400000);
    int64_t rest = ms - days * 86400000;
    SystemTime t{};
    t.milliseconds = static_cast<uint16_t>(rest % 1000);
    rest /= 1000;
    t.second = static_cast<uint16_t>(rest % 60);
    rest /= 60;
    t.minute = static_cast<uint16_t>(rest % 60);
    t.hour = static_cast<uint16_t>(rest / 60);
    t.dayOfWeek = static_cast<uint16_t>(base::DayOfWeek(days));
    const base::CivilDate date = base::CivilFromDays(days);
    t.year = static_cast<uint16_t>(date.year);
    t.month = static_cast<uint16_t>(date.month);
    t.day = static_cast<uint16_t>(date.day);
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
