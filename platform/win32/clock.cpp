// The one clock on Win32: the unit's clock that HEADUNIT_CLOCK describes,
// read through the host's wall clock (Wine's precise system time), faster
// by the unit's speed; or virtual time for tests. Without the setting it is
// real time with Windows' local time.
#include "platform/clock.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/host/env.h"
#include "platform/host/idle.h"
#include "platform/portable/control.h"
#include "platform/portable/unit_time.h"
#include "platform/win32/unit_clock.h"

namespace plat::host {
namespace {

// 100 ns intervals from 1601-01-01 to 1970-01-01.
constexpr int64_t kUnixEpochFileTime = 116444736000000000LL;

int64_t WallNs() {
    FILETIME ft{};
    ::GetSystemTimePreciseAsFileTime(&ft);
    const int64_t t = (static_cast<int64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
    return (t - kUnixEpochFileTime) * 100;
}

// The host's CLOCK_REALTIME minus its CLOCK_MONOTONIC, as the unit handed
// it over: the unit's anchors are monotonic times, which Wine cannot read.
std::atomic<int64_t> gWallOffsetNs{0};

// A manual-reset event set once the clock's state has changed after it was
// taken; the reference keeps it open.
using ChangeEvent = std::shared_ptr<void>;

ChangeEvent NewChangeEvent() {
    HANDLE h = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    return ChangeEvent(h, [](void* e) {
        if (e != nullptr) {
            ::CloseHandle(e);
        }
    });
}

struct Clock {
    std::mutex mutex;  // writers, pauses, the change event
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
    ChangeEvent change;
    // Virtual mode.
    std::atomic<int64_t> virtualNowMs{0};
    std::atomic<int64_t> virtualEpochMs{0};
    std::vector<uint32_t> pauses;

    Clock() {
        change = NewChangeEvent();
        UnitClockState s;
        bool fromUnit = false;
        int64_t offset = 0;
        const std::string setting = EnvValue("HEADUNIT_CLOCK");
        if (!setting.empty() && ScanClockState(setting, &s, &fromUnit, &offset, nullptr)) {
            gWallOffsetNs = offset;
        } else {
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

    ChangeEvent Change() {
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
            ::SetEvent(change.get());
            change = NewChangeEvent();
        }
        WakeWaitsForClock();
    }
};

Clock& TheClock() {
    static Clock* clock = new Clock;
    return *clock;
}

SystemTime FromNative(const SYSTEMTIME& st) {
    SystemTime t{};
    t.year = st.wYear;
    t.month = st.wMonth;
    t.dayOfWeek = st.wDayOfWeek;
    t.day = st.wDay;
    t.hour = st.wHour;
    t.minute = st.wMinute;
    t.second = st.wSecond;
    t.milliseconds = st.wMilliseconds;
    return t;
}

}  // namespace

int64_t MonotonicNs() {
    return WallNs() - gWallOffsetNs.load();
}

UnitClockState CurrentClockState() {
    return TheClock().Load();
}

void SetClockState(const UnitClockState& state) {
    TheClock().Replace(state, false);
}

std::string ClockStateText(const UnitClockState& s) {
    return FormatClockState(s, gWallOffsetNs.load());
}

bool ParseClockState(const std::string& text, UnitClockState* state, bool* owned) {
    return ScanClockState(text, state, owned, nullptr, nullptr);
}

bool ClockOwnedByUnit() {
    Clock& c = TheClock();
    return c.owned && !c.virtualMode;
}

SystemTime HostLocalTime() {
    SYSTEMTIME now{};
    ::GetLocalTime(&now);
    return FromNative(now);
}

int64_t HostLocalMs() {
    return CivilToMs(HostLocalTime());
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
    const DWORD t = win32::NativeTimeout(unitMs);
    return t == INFINITE ? -1 : static_cast<int>(t);
}

}  // namespace plat::host

namespace plat::win32 {

DWORD NativeTimeout(uint32_t unitMs) {
    host::Clock& c = host::TheClock();
    if (unitMs == INFINITE) {
        return INFINITE;
    }
    if (c.virtualMode || unitMs == 0) {
        return 0;
    }
    const host::UnitClockState s = c.Load();
    if (s.stopped) {
        return INFINITE;
    }
    const double real = std::ceil(static_cast<double>(unitMs) / s.speed);
    return real > 2e9 ? 2000000000u : static_cast<DWORD>(real);
}

DWORD WaitNative(DWORD count, const HANDLE* handles, uint32_t unitTimeoutMs) {
    host::Clock& c = host::TheClock();
    if (c.virtualMode || count >= MAXIMUM_WAIT_OBJECTS) {
        const DWORD r =
            ::WaitForMultipleObjects(count, handles, FALSE, NativeTimeout(unitTimeoutMs));
        if (r == WAIT_TIMEOUT && c.virtualMode && unitTimeoutMs != INFINITE) {
            host::AdvanceVirtualClock(unitTimeoutMs);
        }
        return r;
    }
    if (host::ClockOwnedByUnit()) {
        host::JoinUnitClock();
    }
    // The clock's change event after the handles: a change of speed, a stop
    // or a step makes the wait compute its time-out again.
    const uint64_t deadline = unitTimeoutMs == INFINITE
                                  ? host::kNoDeadline
                                  : static_cast<uint64_t>(c.UnitMs()) + unitTimeoutMs;
    HANDLE all[MAXIMUM_WAIT_OBJECTS];
    std::copy(handles, handles + count, all);
    for (;;) {
        const host::ChangeEvent change = c.Change();
        DWORD timeout = INFINITE;
        if (deadline != host::kNoDeadline) {
            const uint64_t now = static_cast<uint64_t>(c.UnitMs());
            const uint64_t left = deadline > now ? deadline - now : 0;
            timeout = NativeTimeout(static_cast<uint32_t>(std::min<uint64_t>(left, 0xFFFFFFFEu)));
        }
        all[count] = change.get();
        const DWORD r = ::WaitForMultipleObjects(count + 1, all, FALSE, timeout);
        if (r == WAIT_OBJECT_0 + count) {
            continue;
        }
        if (r == WAIT_TIMEOUT && deadline != host::kNoDeadline &&
            static_cast<uint64_t>(c.UnitMs()) < deadline) {
            continue;  // the native time-out rounds; the unit's clock decides
        }
        return r;
    }
}

std::shared_ptr<void> ClockChangeEvent() {
    return host::TheClock().Change();
}

}  // namespace plat::win32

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
    if (host::ClockOwnedByUnit()) {
        host::JoinUnitClock();
    }
    const uint64_t deadline = static_cast<uint64_t>(c.UnitMs()) + ms;
    for (;;) {
        const host::ChangeEvent change = c.Change();
        const uint64_t now = static_cast<uint64_t>(c.UnitMs());
        if (now >= deadline) {
            return;
        }
        HANDLE h = change.get();
        ::WaitForSingleObject(h, win32::NativeTimeout(static_cast<uint32_t>(
                                     std::min<uint64_t>(deadline - now, 0xFFFFFFFEu))));
    }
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
