// The one clock of the unit. Every pause, timer and time of day goes through
// it. It runs in real time, faster (the simulated unit's speed-up) or, in
// tests, virtually: a pause returns at once, moves the clock on and is
// recorded.
#pragma once

#include <cstdint>

namespace plat {

struct SystemTime {
    uint16_t year;
    uint16_t month;      // 1-12
    uint16_t dayOfWeek;  // 0 = Sunday
    uint16_t day;        // 1-31
    uint16_t hour;
    uint16_t minute;
    uint16_t second;
    uint16_t milliseconds;
};

void Sleep(uint32_t ms);
// Milliseconds of the unit's clock since an arbitrary start; monotonic.
uint64_t GetTickCount();
SystemTime GetLocalTime();

}  // namespace plat
