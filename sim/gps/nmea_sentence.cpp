/*
 * Builds checksummed sentences and takes RMC and GGA lines apart again. ReadSentence checks
 * length, frame and check digits, then splits the body at its commas and sums it in the same pass.
 * Only when the sum agrees are the fields interpreted, with ParseDecimal, ParseCoordinate and
 * LooksLikeTime. A malformed number or coordinate refuses the whole line, while an empty one, or
 * an odd time, is merely not reported. No state is kept between calls.
 */
#include "sim/gps/nmea_sentence.h"

#include <cmath>
#include <cstdint>
#include <vector>

#include "base/hex_digits.h"

namespace gpssim {

namespace {

constexpr size_t kMaxFields = 24;

// Digits with at most one '.', at least one digit, at most 15 digits in all.
bool ParseDecimal(const std::string& s, double* v) {
    // The digits gather in an integer that is divided once at the end: "12.50" gives 1250 / 100 =
    // 12.5. Fifteen digits fit a uint64_t and are still exact in a double.
    uint64_t mantissa = 0;
    int digits = 0;
    // -1 until the point is seen, then the number of digits after it.
    int fraction = -1;
    for (char c : s) {
        if (c == '.') {
            if (fraction >= 0) {
                return false;
            }
            fraction = 0;
        } else if (c >= '0' && c <= '9') {
            if (++digits > 15) {
                return false;
            }
            mantissa = mantissa * 10 + static_cast<uint64_t>(c - '0');
            if (fraction >= 0) {
                ++fraction;
            }
        } else {
            return false;
        }
    }
    if (digits == 0) {
        return false;
    }
    *v = static_cast<double>(mantissa) / std::pow(10.0, fraction > 0 ? fraction : 0);
    return true;
}

// "ddmm.mmmm" (or "dddmm.mmmm") with its hemisphere letter.
bool ParseCoordinate(const std::string& value, const std::string& hemisphere, char positive,
                     char negative, double maxDegrees, double* out) {
    double v = 0;
    if (!ParseDecimal(value, &v) || hemisphere.size() != 1) {
        return false;
    }
    // 2230.0000 splits into 22 degrees and 30 minutes, which makes 22.5 degrees.
    const double degrees = std::floor(v / 100.0);
    const double minutes = v - degrees * 100.0;
    if (minutes >= 60.0) {
        return false;
    }
    const double d = degrees + minutes / 60.0;
    // Checked before the sign is applied, so one limit serves both hemispheres and the limit
    // itself is accepted.
    if (d > maxDegrees) {
        return false;
    }
    if (hemisphere[0] == positive) {
        *out = d;
    } else if (hemisphere[0] == negative) {
        *out = -d;
    } else {
        return false;
    }
    return true;
}

bool LooksLikeTime(const std::string& s) {
    if (s.size() < 6 || s.size() > 12) {
        return false;
    }
    for (size_t i = 0; i < s.size(); ++i) {
        const char c = s[i];
        // The first six characters must be digits and a point may only follow them, as in
        // "003000.00". The hour, minute and second are not checked for range.
        if (!((c >= '0' && c <= '9') || (i >= 6 && c == '.'))) {
            return false;
        }
    }
    return true;
}

}  // namespace

std::string Sentence(const std::string& body) {
    uint8_t x = 0;
    for (char c : body) {
        x = static_cast<uint8_t>(x ^ static_cast<uint8_t>(c));
    }
    std::string s;
    // The 6 covers "$", "*", two check digits, CR and LF.
    s.reserve(body.size() + 6);
    s += '$';
    s += body;
    s += '*';
    s += base::kHexDigitsUpper[x >> 4];
    s += base::kHexDigitsUpper[x & 15];
    s += "\r\n";
    return s;
}

bool ReadSentence(const std::string& line, SentenceFields* out) {
    if (line.size() > kMaxSentenceBytes) {
        return false;
    }
    size_t end = line.size();
    while (end > 0 && (line[end - 1] == '\r' || line[end - 1] == '\n')) {
        --end;
    }
    // "$", a body, "*", two hex digits.
    if (end < 4 || line[0] != '$' || line[end - 3] != '*') {
        return false;
    }
    const int hi = base::HexDigitValue(line[end - 2]);
    const int lo = base::HexDigitValue(line[end - 1]);
    if (hi < 0 || lo < 0) {
        return false;
    }
    uint8_t x = 0;
    // Starts with one empty field, so that back() and fields[0] exist even for an empty body.
    std::vector<std::string> fields(1);
    for (size_t i = 1; i < end - 3; ++i) {
        const char c = line[i];
        // Where char is signed, bytes above 0x7F are negative and fail the first comparison.
        if (c < 0x20 || c > 0x7E || c == '$' || c == '*') {
            return false;
        }
        x = static_cast<uint8_t>(x ^ static_cast<uint8_t>(c));
        if (c == ',') {
            if (fields.size() >= kMaxFields) {
                return false;
            }
            fields.emplace_back();
        } else {
            fields.back() += c;
        }
    }
    if (x != hi * 16 + lo) {
        return false;
    }
    const std::string& address = fields[0];
    // Two leading characters and a three-letter type; the first two are not looked at, so GPRMC
    // and GNRMC read alike.
    if (address.size() != 5) {
        return false;
    }
    const std::string type = address.substr(2);
    SentenceFields f;
    if (type == "RMC") {
        if (fields.size() < 10) {
            return false;
        }
        f.kind = SentenceFields::kRmc;
        f.status = fields[2].empty() ? 'V' : (fields[2] == "A" ? 'A' : 'V');
        if (!fields[7].empty()) {
            if (!ParseDecimal(fields[7], &f.knots)) {
                return false;
            }
            f.hasSpeed = true;
        }
    } else if (type == "GGA") {
        if (fields.size() < 8) {
            return false;
        }
        f.kind = SentenceFields::kGga;
        double quality = 0;
        if (!fields[6].empty() && !ParseDecimal(fields[6], &quality)) {
            return false;
        }
        // An empty quality field leaves 0, and so counts as no fix.
        f.status = quality > 0 ? 'A' : 'V';
        if (!fields[7].empty()) {
            double sats = 0;
            if (!ParseDecimal(fields[7], &sats) || sats > 99) {
                return false;
            }
            f.satellites = static_cast<int>(sats);
        }
    } else {
        return false;
    }
    // Both kinds carry time, latitude and longitude in the same places.
    if (LooksLikeTime(fields[1])) {
        f.utc = fields[1];
    }
    // RMC has its status in field 2, which moves the position one place on. The last index used is
    // 6, covered by both field counts above.
    const size_t lat = f.kind == SentenceFields::kRmc ? 3 : 2;
    const bool anyEmpty = fields[lat].empty() || fields[lat + 1].empty() ||
                          fields[lat + 2].empty() || fields[lat + 3].empty();
    if (!anyEmpty) {
        if (!ParseCoordinate(fields[lat], fields[lat + 1], 'N', 'S', 90.0, &f.latitude) ||
            !ParseCoordinate(fields[lat + 2], fields[lat + 3], 'E', 'W', 180.0, &f.longitude)) {
            return false;
        }
        f.hasPosition = true;
    }
    *out = f;
    return true;
}

}  // namespace gpssim
