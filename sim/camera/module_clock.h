// The camera module's calendar: broken-down date and time, counted in
// seconds since 2000-01-01 00:00:00 so that it can run on with the unit's
// clock. The module knows no time zone: it shows what the front end sent.
#pragma once

#include <cstdint>
#include <string>

namespace camsim {

struct ClockTime {
    int year = 2000;  // full year
    int month = 1;    // 1-12
    int day = 1;      // 1-31
    int hour = 0;
    int minute = 0;
    int second = 0;

    bool operator==(const ClockTime& o) const {
        return year == o.year && month == o.month && day == o.day && hour == o.hour &&
               minute == o.minute && second == o.second;
    }
    bool operator!=(const ClockTime& o) const { return !(*this == o); }
};

// A real calendar date and time of day (year 2000-2255, as the packet's year
// byte allows).
bool IsValid(const ClockTime& t);
// Seconds since 2000-01-01 00:00:00 (negative before it).
int64_t ToSeconds(const ClockTime& t);
ClockTime FromSeconds(int64_t seconds);

// "2013-05-09 08:30:00".
std::string FormatClock(const ClockTime& t);
// The module's file name for a recording started at t: "20130509_083000.avi".
std::string RecordingName(const ClockTime& t);

}  // namespace camsim
