// The 13-byte time and position stamp sent to the camera module.
//
// Record layout (multi-byte values most significant byte first):
//   0-3   first GPS word: |latitude| in millionths of a degree (bits 0-27)
//         plus GPS_FLAG_SIGN
//   4-7   second GPS word: |longitude| likewise, plus GPS_FLAG_SIGN and
//         GPS_FLAG_NO_FIX
//   8-11  date-time word: year % 100 (bits 26-31, six bits, so 2064 reads
//         as 0), month (22-25), day (17-21), hour (12-16), minute (6-11),
//         second (0-5)
//   12    speed byte: whole knots of the last valid fix, low 8 bits
//
// GPS_FLAG_SIGN marks the negative side: a south latitude in the first word,
// a west longitude in the second. Zero (either sign) and NaN are unflagged.
//
// The kept words carry their flags from stamp to stamp: while the fix is not
// valid the magnitudes of the last valid fix stay and the flags only ever
// gain bits; the next valid fix recomputes both words from scratch.
#pragma once

#include <cstddef>
#include <cstdint>

#include "gps/nmea_parser.h"
#include "platform/clock.h"

constexpr uint32_t GPS_FLAG_SIGN = 0x10000000;
constexpr uint32_t GPS_FLAG_NO_FIX = 0x20000000;
// The largest magnitude a word carries; anything above is clamped to it so
// that it never reaches the flag bits.
constexpr uint32_t GPS_MAGNITUDE_MAX = 0x0FFFFFFF;

constexpr size_t STAMP_RECORD_SIZE = 13;

struct StampRecord {
    uint8_t bytes[STAMP_RECORD_SIZE];
};

// The values kept between stamps (one process-wide instance, owned by the
// caller; all zero at start).
struct StampKeptValues {
    uint32_t lastGpsWord1 = 0;
    uint32_t lastGpsWord2 = 0;
    uint8_t lastGpsByte = 0;
};

// The record unpacked into the link's time and position fields.
struct StampFields {
    int32_t year;  // year of the century, 0-63
    int32_t month;
    int32_t day;
    int32_t hour;
    int32_t minute;
    int32_t second;
    uint8_t gpsByte;
    uint32_t gpsWord1;
    uint32_t gpsWord2;
};

// |degrees| x 1000000 truncated toward zero; 0 for NaN and infinities,
// clamped to GPS_MAGNITUDE_MAX.
uint32_t StampMagnitude(double degrees);

// The speed truncated to whole knots, low 8 bits (300.9 gives 44); 0 for
// NaN, infinities and negative speeds.
uint8_t StampSpeedByte(double knots);

// Packs the local date and time into the date-time word.
uint32_t PackStampDateTime(const plat::SystemTime& now);

// Updates the kept values from the readings and writes the record. Returns
// 1 when the fix is valid (status 'A'), else 0.
int BuildStampRecord(const NmeaFix& fix, const plat::SystemTime& now, StampKeptValues* kept,
                     StampRecord* record);

StampFields UnpackStampRecord(const StampRecord& record);
