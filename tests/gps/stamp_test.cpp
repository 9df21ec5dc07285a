// The 13-byte stamp: building it from the readings and the local time, the
// kept values between stamps, the checked conversions and the unpacking.
#include <array>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "gps/stamp.h"

namespace {

using Bytes = std::array<uint8_t, STAMP_RECORD_SIZE>;

plat::SystemTime Time(int year, int month, int day, int hour, int minute, int second) {
    plat::SystemTime t{};
    t.year = static_cast<uint16_t>(year);
    t.month = static_cast<uint16_t>(month);
    t.day = static_cast<uint16_t>(day);
    t.hour = static_cast<uint16_t>(hour);
    t.minute = static_cast<uint16_t>(minute);
    t.second = static_cast<uint16_t>(second);
    return t;
}

NmeaFix Fix(char status, double latitude, double longitude, double speed) {
    NmeaFix f;
    f.status = status;
    f.latitude = latitude;
    f.longitude = longitude;
    f.speedKnots = speed;
    return f;
}

std::string Hex(const uint8_t* b) {
    std::string s;
    // Two digits, a space and the ending NUL fill the four chars. Compared as text, a mismatch
    // prints the whole record.
    char two[4];
    for (size_t i = 0; i < STAMP_RECORD_SIZE; ++i) {
        std::snprintf(two, sizeof two, "%02X ", b[i]);
        s += two;
    }
    return s;
}

// One run of stamps over the same kept values, as the link refreshes them.
TEST(Stamp, KeptValuesAndFlagsAcrossFixes) {
    const plat::SystemTime may = Time(2013, 5, 9, 8, 30, 5);
    struct Step {
        const char* name;
        NmeaFix fix;
        plat::SystemTime now;
        int result;
        Bytes record;
    };
    // A record is two big-endian position words, the date word and the speed byte. Latitude 22.5
    // is 22500000 millionths, 0x015752A0; longitude 113.25 is 0x06C00ED0. Flags sit above the
    // magnitudes: 0x10 in byte 0 for south, 0x10 in byte 4 for west and 0x20 in byte 4 for no fix,
    // so byte 4 goes from 0x06 to 0x36 when the fix is lost and the reading is west.
    const Step steps[] = {
        {"before any fix: zeros, no-fix flag",
         Fix(0, 0.0, 0.0, 0.0),
         may,
         0,
         {0x00, 0x00, 0x00, 0x00, 0x20, 0x00, 0x00, 0x00, 0x35, 0x52, 0x87, 0x85, 0x00}},
        {"worked example",
         Fix('A', 22.5, 113.25, 12.7),
         may,
         1,
         {0x01, 0x57, 0x52, 0xA0, 0x06, 0xC0, 0x0E, 0xD0, 0x35, 0x52, 0x87, 0x85, 0x0C}},
        {"fix lost: last magnitudes, no-fix flag",
         Fix('V', 22.6, 113.3, 50.0),
         may,
         0,
         {0x01, 0x57, 0x52, 0xA0, 0x26, 0xC0, 0x0E, 0xD0, 0x35, 0x52, 0x87, 0x85, 0x0C}},
        {"still lost, now south and west: sign flags added",
         Fix('V', -1.0, -2.0, 50.0),
         may,
         0,
         {0x11, 0x57, 0x52, 0xA0, 0x36, 0xC0, 0x0E, 0xD0, 0x35, 0x52, 0x87, 0x85, 0x0C}},
        {"still lost, back north and east: the flags stay",
         Fix('X', 1.0, 2.0, 50.0),
         may,
         0,
         {0x11, 0x57, 0x52, 0xA0, 0x36, 0xC0, 0x0E, 0xD0, 0x35, 0x52, 0x87, 0x85, 0x0C}},
        {"next valid fix starts afresh; 300.9 knots give 44",
         Fix('A', -33.5, 151.25, 300.9),
         Time(2012, 12, 31, 23, 59, 59),
         1,
         {0x11, 0xFF, 0x2B, 0x60, 0x09, 0x03, 0xE4, 0x50, 0x33, 0x3F, 0x7E, 0xFB, 0x2C}},
        {"zero is unflagged on either side; 2064 wraps to year 0",
         Fix('A', -0.0, 0.0, -3.0),
         Time(2064, 1, 1, 0, 0, 0),
         1,
         {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x42, 0x00, 0x00, 0x00}},
    };
    // One set of kept values runs through the steps, so their order matters: a lost fix repeats
    // the magnitudes of the last valid one and can add sign flags, which stay until the next valid
    // fix.
    StampKeptValues kept;
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        // A zeroed record for each step means that a byte left unwritten cannot pass by still
        // holding the previous step's value.
        StampRecord record{};
        EXPECT_EQ(BuildStampRecord(s.fix, s.now, &kept, &record), s.result);
        EXPECT_EQ(Hex(record.bytes), Hex(s.record.data()));
        // The kept values stay numeric and match the record.
        const StampFields f = UnpackStampRecord(record);
        EXPECT_EQ(f.gpsWord1, kept.lastGpsWord1);
        EXPECT_EQ(f.gpsWord2, kept.lastGpsWord2);
        EXPECT_EQ(f.gpsByte, kept.lastGpsByte);
    }
}

TEST(Stamp, DateTimeWordPacksAndUnpacks) {
    struct Case {
        plat::SystemTime now;
        uint32_t word;
        int year, month, day, hour, minute, second;
    };
    // From the top bit down the word holds 6 bits of year, 4 of month, 5 of day, 5 of hour and 6
    // each of minute and second. In the first row 12 << 26, 12 << 22, 31 << 17, 23 << 12, 59 << 6
    // and 59 add up to 0x333F7EFB. The year is counted from 2000 modulo 64, so 2099 reads back as
    // 35 and 2064 cannot be told from 2000.
    const Case cases[] = {
        {Time(2012, 12, 31, 23, 59, 59), 0x333F7EFB, 12, 12, 31, 23, 59, 59},
        {Time(2013, 5, 9, 8, 30, 5), 0x35528785, 13, 5, 9, 8, 30, 5},
        {Time(2000, 1, 1, 0, 0, 0), 0x00420000, 0, 1, 1, 0, 0, 0},
        {Time(2063, 12, 31, 23, 59, 59), 0xFF3F7EFB, 63, 12, 31, 23, 59, 59},
        {Time(2064, 1, 1, 0, 0, 0), 0x00420000, 0, 1, 1, 0, 0, 0},
        {Time(2099, 7, 4, 12, 0, 30), 0x8DC8C01E, 35, 7, 4, 12, 0, 30},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.word);
        EXPECT_EQ(PackStampDateTime(c.now), c.word);
        StampKeptValues kept;
        StampRecord record{};
        BuildStampRecord(Fix('V', 0, 0, 0), c.now, &kept, &record);
        const StampFields f = UnpackStampRecord(record);
        EXPECT_EQ(f.year, c.year);
        EXPECT_EQ(f.month, c.month);
        EXPECT_EQ(f.day, c.day);
        EXPECT_EQ(f.hour, c.hour);
        EXPECT_EQ(f.minute, c.minute);
        EXPECT_EQ(f.second, c.second);
    }
}

TEST(Stamp, ConversionsAreCheckedAndClamped) {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Magnitude {
        double degrees;
        uint32_t micro;
    };
    // Degrees become millionths with the sign dropped and the rest cut off, not rounded:
    // -0.0000019 gives 1. Finite values that are too large are held at the maximum, while NaN and
    // the infinities give 0.
    const Magnitude magnitudes[] = {
        {22.5, 22500000},
        {-22.5, 22500000},
        {180.0, 180000000},
        {0.0000009, 0},
        {-0.0000019, 1},
        {268.435455, 268435455},
        {268.5, GPS_MAGNITUDE_MAX},
        {-1e300, GPS_MAGNITUDE_MAX},
        {nan, 0},
        {inf, 0},
        {-inf, 0},
    };
    for (const Magnitude& m : magnitudes) {
        SCOPED_TRACE(m.degrees);
        EXPECT_EQ(StampMagnitude(m.degrees), m.micro);
    }
    struct Speed {
        double knots;
        uint8_t byte;
    };
    // Whole knots keep their low eight bits, so 300.9 gives 300 - 256 = 44 and 256.0 gives 0.
    // Negative, huge and non-finite speeds give 0; C++ leaves the conversion of a double that does
    // not fit the integer type undefined.
    const Speed speeds[] = {
        {12.7, 12}, {300.9, 44}, {255.99, 255}, {256.0, 0}, {-1.0, 0}, {-0.5, 0},
        {1e30, 0},  {nan, 0},    {inf, 0},      {-inf, 0},  {0.0, 0},
    };
    for (const Speed& s : speeds) {
        SCOPED_TRACE(s.knots);
        EXPECT_EQ(StampSpeedByte(s.knots), s.byte);
    }
    // Out-of-range readings never reach the flag bits.
    StampKeptValues kept;
    StampRecord record{};
    EXPECT_EQ(
        BuildStampRecord(Fix('A', 1e20, -nan, inf), Time(2013, 1, 1, 0, 0, 0), &kept, &record), 1);
    // Equality with the bare maximum also shows that no flag bit is set. The result above is still
    // 1, because the status alone decides it, not the values.
    EXPECT_EQ(kept.lastGpsWord1, GPS_MAGNITUDE_MAX);
    EXPECT_EQ(kept.lastGpsWord2, 0u);
    EXPECT_EQ(kept.lastGpsByte, 0);
}

}  // namespace
