// Civil time arithmetic and the unit clock's state and its text, shared by the
// backends.
#include "platform/portable/unit_time.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "base/civil_date.h"
#include "platform/portable/control.h"

namespace plat::host {

// Converts between civil time and a count of milliseconds, between host time and the unit clock's
// reading, and between the clock's state and one line of text. A state is an anchor and a speed:
// the clock read anchorUnitMs at host time anchorNs and runs on from there. HostNsAtUnitMs checks
// its answer with UnitMsAt, and ScanClockState reads what FormatClockState writes, so each pair
// must change together.
int64_t CivilToMs(const SystemTime& t) {
    const int64_t days = base::DaysFromCivil(t.year, t.month, t.day);
    return ((days * 24 + t.hour) * 60 + t.minute) * 60000 + t.second * 1000 + t.milliseconds;
}

SystemTime MsToCivil(int64_t ms) {
    // Rounds down, also below zero, so that rest stays within 0 to 86399999: for ms = -1, days is
    // -1 and rest 86399999, which is 23:59:59.999 of the day before day 0.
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

int64_t UnitMsAt(const UnitClockState& s, int64_t hostNs) {
    if (s.stopped || hostNs <= s.anchorNs) {
        return s.anchorUnitMs;
    }
    const double ns = static_cast<double>(hostNs - s.anchorNs);
    // The cast drops part milliseconds: at speed 2, 3400000 ns past the anchor add 6 ms, not 6.8.
    return s.anchorUnitMs + static_cast<int64_t>(ns * s.speed / 1e6);
}

int64_t HostNsAtUnitMs(const UnitClockState& s, int64_t unitMs) {
    if (unitMs <= s.anchorUnitMs) {
        return s.anchorNs;
    }
    const double ns = std::ceil(static_cast<double>(unitMs - s.anchorUnitMs) * 1e6 / s.speed);
    // Written as a negation so that a NaN lands here too; the cast below needs a value that fits
    // int64_t.
    if (!(ns < 4e18)) {
        return INT64_MAX / 2;  // beyond any wait
    }
    int64_t at = s.anchorNs + static_cast<int64_t>(ns);
    // Rounding may leave the reading just short of it.
    for (int step = 0; step < 40 && UnitMsAt(s, at) < unitMs; ++step) {
        // The steps double (1, 2, 4 ns and so on), so a large error is also made up in few rounds.
        at += int64_t{1} << step;
    }
    return at;
}

std::string FormatClockState(const UnitClockState& s, int64_t wallOffsetNs) {
    char text[160];
    // 17 significant digits bring a double back exactly through strtod.
    std::snprintf(text, sizeof text, "%.17g,%lld,%lld,%lld,%d,%llu,%lld", s.speed,
                  static_cast<long long>(s.anchorNs), static_cast<long long>(s.epochMs),
                  static_cast<long long>(s.anchorUnitMs), s.stopped ? 1 : 0,
                  static_cast<unsigned long long>(s.generation),
                  static_cast<long long>(wallOffsetNs));
    return text;
}

bool ScanClockState(const std::string& text, UnitClockState* state, bool* owned,
                    int64_t* wallOffsetNs, bool* hasWallOffset) {
    const char* p = text.c_str();
    char* end = nullptr;
    // strtoll reports overflow only through errno, so an old ERANGE must be cleared first.
    errno = 0;
    const double speed = std::strtod(p, &end);
    if (end == p || *end != ',' || !(speed > 0) || !std::isfinite(speed)) {
        return false;
    }
    long long fields[6] = {0, 0, 0, 0, 0, 0};
    int count = 0;
    while (*end == ',' && count < 6) {
        p = end + 1;
        fields[count] = std::strtoll(p, &end, 10);
        if (end == p || errno == ERANGE) {
            return false;
        }
        ++count;
    }
    // Besides the speed there are 2, 5 or 6 fields; "1,5,-1" has 2 and gives *owned = false. A
    // seventh leaves a comma at *end and fails.
    if (*end != '\0' || (count != 2 && count != 5 && count != 6) || (count >= 5 && fields[2] < 0) ||
        (count >= 5 && fields[3] != 0 && fields[3] != 1) || (count >= 5 && fields[4] < 0)) {
        return false;
    }
    UnitClockState s;
    s.speed = speed;
    s.anchorNs = fields[0];
    s.epochMs = fields[1];
    if (count >= 5) {
        s.anchorUnitMs = fields[2];
        s.stopped = fields[3] == 1;
        s.generation = static_cast<uint64_t>(fields[4]);
    }
    *state = s;
    *owned = count >= 5;
    if (wallOffsetNs != nullptr) {
        *wallOffsetNs = count == 6 ? fields[5] : 0;
    }
    if (hasWallOffset != nullptr) {
        *hasWallOffset = count == 6;
    }
    return true;
}

}  // namespace plat::host
