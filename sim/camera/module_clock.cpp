/*
 * Converts clock times to and from seconds counted from the start of 2000, and formats them as
 * display text or file name. The conversions and formatters do not check their input, so fields of
 * doubtful origin go through IsValid first.
 */
#include "sim/camera/module_clock.h"

#include <cstdio>

#include "base/civil_date.h"

namespace camsim {

namespace {

const int64_t kEpoch2000 = base::DaysFromCivil(2000, 1, 1);

}  // namespace

bool IsValid(const ClockTime& t) {
    return t.year >= 2000 && t.year <= 2255 && t.month >= 1 && t.month <= 12 && t.day >= 1 &&
           t.day <= base::DaysInMonth(t.year, t.month) && t.hour >= 0 && t.hour < 24 &&
           t.minute >= 0 && t.minute < 60 && t.second >= 0 && t.second < 60;
}

int64_t ToSeconds(const ClockTime& t) {
    const int64_t days = base::DaysFromCivil(t.year, t.month, t.day) - kEpoch2000;
    return days * 86400 + t.hour * 3600 + t.minute * 60 + t.second;
}

ClockTime FromSeconds(int64_t seconds) {
    int64_t days = seconds / 86400;
    int64_t rest = seconds % 86400;
    // Division rounds toward zero, so times before 2000 need a step back: -1 gives day 0 and rest
    // -1, corrected to day -1 and 86399, which is 1999-12-31 23:59:59.
    if (rest < 0) {
        rest += 86400;
        --days;
    }
    ClockTime t;
    const base::CivilDate date = base::CivilFromDays(days + kEpoch2000);
    t.year = static_cast<int>(date.year);
    t.month = date.month;
    t.day = date.day;
    t.hour = static_cast<int>(rest / 3600);
    t.minute = static_cast<int>(rest / 60 % 60);
    t.second = static_cast<int>(rest % 60);
    return t;
}

std::string FormatClock(const ClockTime& t) {
    char buf[48];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", t.year, t.month, t.day, t.hour,
                  t.minute, t.second);
    return buf;
}

std::string RecordingName(const ClockTime& t) {
    char buf[48];
    // Zero-padded fields from year to second make names with four-digit years sort by time, as in
    // 20240305_070809.avi.
    std::snprintf(buf, sizeof buf, "%04d%02d%02d_%02d%02d%02d.avi", t.year, t.month, t.day, t.hour,
                  t.minute, t.second);
    return buf;
}

}  // namespace camsim
