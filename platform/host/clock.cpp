// The one clock: real time (optionally faster, as the simulated unit runs
// it) or virtual time for tests.
#include "platform/clock.h"

#include <time.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "base/civil_date.h"
#include "platform/host/env.h"
#include "platform/portable/control.h"

namespace plat::host {
namespace {

int64_t MonotonicNs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

struct Clock {
    std::mutex mutex;
    std::atomic<bool> virtualMode{false};
    std::atomic<double> speed{1.0};
    // Real mode: the unit's clock reads 0 at host time anchorNs.
    std::atomic<int64_t> anchorNs{0};
    // Local time at the anchor, in ms since 1970 (no zone); -1 = the host's.
    std::atomic<int64_t> epochMs{-1};
    // Virtual mode.
    std::atomic<int64_t> virtualNowMs{0};
    std::atomic<int64_t> virtualEpochMs{0};
    std::vector<uint32_t> pauses;

    Clock() {
        anchorNs = MonotonicNs();
        const std::string setting = EnvValue("HEADUNIT_CLOCK");
        if (!setting.empty()) {
            char* end = nullptr;
            const double s = std::strtod(setting.c_str(), &end);
            if (end && *end == ',' && s > 0 && std::isfinite(s)) {
                const long long anchor = std::strtoll(end + 1, &end, 10);
                if (end && *end == ',') {
                    const long long epoch = std::strtoll(end + 1, &end, 10);
                    speed = s;
                    anchorNs = anchor;
                    epochMs = epoch;
                }
            }
        }
    }

    int64_t UnitMs() {
        if (virtualMode) {
            return virtualNowMs.load();
        }
        const int64_t ns = MonotonicNs() - anchorNs;
        return static_cast<int64_t>(static_cast<double>(ns) * speed.load() / 1e6);
    }
};

Clock& TheClock() {
    static Clock* clock = new Clock;
    return *clock;
}

}  // namespace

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
    Clock& c = TheClock();
    std::lock_guard<std::mutex> lock(c.mutex);
    c.virtualMode = false;
    c.speed = speed > 0 ? speed : 1.0;
    c.anchorNs = MonotonicNs();
    c.epochMs = -1;
}

std::string ConfigureUnitClock(double speed, const SystemTime* localStart) {
    Clock& c = TheClock();
    std::lock_guard<std::mutex> lock(c.mutex);
    const double s = speed > 0 && std::isfinite(speed) ? speed : 1.0;
    int64_t epoch = 0;
    if (localStart != nullptr) {
        epoch = CivilToMs(*localStart);
    } else {
        epoch = CivilToMs(HostLocalTime());
    }
    const int64_t anchor = MonotonicNs();
    c.virtualMode = false;
    c.speed = s;
    c.anchorNs = anchor;
    c.epochMs = epoch;
    char text[96];
    std::snprintf(text, sizeof text, "%.17g,%lld,%lld", s, static_cast<long long>(anchor),
                  static_cast<long long>(epoch));
    return text;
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
    return TheClock().speed;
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
    const double real = std::ceil(static_cast<double>(unitMs) / c.speed.load());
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
    const double realNs = static_cast<double>(ms) * 1e6 / c.speed.load();
    timespec ts{};
    ts.tv_sec = static_cast<time_t>(realNs / 1e9);
    ts.tv_nsec = static_cast<long>(realNs - static_cast<double>(ts.tv_sec) * 1e9);
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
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
    if (c.epochMs >= 0) {
        return host::MsToCivil(c.epochMs + c.UnitMs());
    }
    return host::HostLocalTime();
}

}  // namespace plat
