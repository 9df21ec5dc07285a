#include "gps/stamp.h"

#include <cmath>

#include "base/byte_order.h"

uint32_t StampMagnitude(double degrees) {
    if (!std::isfinite(degrees)) {
        return 0;
    }
    // Clamp in floating point first: converting a double beyond the range of
    // the integer type is undefined.
    const double scaled = std::fabs(degrees * 1000000.0);
    if (!(scaled < static_cast<double>(GPS_MAGNITUDE_MAX))) {
        return GPS_MAGNITUDE_MAX;
    }
    return static_cast<uint32_t>(static_cast<int64_t>(scaled));
}

uint8_t StampSpeedByte(double knots) {
    if (!std::isfinite(knots) || !(knots > 0.0)) {
        return 0;
    }
    // From 2^60 on every double is a multiple of 256, so its low 8 bits are
    // 0; below that the 64-bit conversion is exact truncation.
    if (knots >= 1152921504606846976.0) {
        return 0;
    }
    return static_cast<uint8_t>(static_cast<uint64_t>(static_cast<int64_t>(knots)) & 0xFF);
}

uint32_t PackStampDateTime(const plat::SystemTime& now) {
    return (static_cast<uint32_t>((now.year % 100) & 0x3F) << 26) |
           (static_cast<uint32_t>(now.month & 0x0F) << 22) |
           (static_cast<uint32_t>(now.day & 0x1F) << 17) |
           (static_cast<uint32_t>(now.hour & 0x1F) << 12) |
           (static_cast<uint32_t>(now.minute & 0x3F) << 6) |
           static_cast<uint32_t>(now.second & 0x3F);
}

int BuildStampRecord(const NmeaFix& fix, const plat::SystemTime& now, StampKeptValues* kept,
                     StampRecord* record) {
    const bool valid = fix.status == 'A';
    if (valid) {
        kept->lastGpsWord1 = StampMagnitude(fix.latitude);
        kept->lastGpsWord2 = StampMagnitude(fix.longitude);
        kept->lastGpsByte = StampSpeedByte(fix.speedKnots);
    }
    // The hemisphere comes from the current coordinates, valid fix or not.
    if (fix.latitude < 0.0) {
        kept->lastGpsWord1 |= GPS_FLAG_SIGN;
    }
    if (fix.longitude < 0.0) {
        kept->lastGpsWord2 |= GPS_FLAG_SIGN;
    }
    if (!valid) {
        kept->lastGpsWord2 |= GPS_FLAG_NO_FIX;
    }
    base::PutBe32(record->bytes + 0, kept->lastGpsWord1);
    base::PutBe32(record->bytes + 4, kept->lastGpsWord2);
    base::PutBe32(record->bytes + 8, PackStampDateTime(now));
    record->bytes[12] = kept->lastGpsByte;
    return valid ? 1 : 0;
}

StampFields UnpackStampRecord(const StampRecord& record) {
    const uint8_t* b = record.bytes;
    StampFields out;
    out.year = b[8] >> 2;
    out.month = ((b[8] & 3) << 2) + (b[9] >> 6);
    out.day = (b[9] >> 1) & 0x1F;
    out.hour = ((b[9] & 1) << 4) + (b[10] >> 4);
    out.minute = ((b[10] & 0x0F) << 2) + (b[11] >> 6);
    out.second = b[11] & 0x3F;
    out.gpsByte = b[12];
    out.gpsWord1 = base::GetBe32(b + 0);
    out.gpsWord2 = base::GetBe32(b + 4);
    return out;
}
