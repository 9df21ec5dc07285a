#include "gps/nmea_parser.h"

#include <array>
#include <cstring>

namespace {

// What a byte means inside a sentence body.
enum ByteClass : uint8_t { kPlain, kStar, kDollar, kBad };

constexpr std::array<uint8_t, 256> MakeClassTable() {
    std::array<uint8_t, 256> table{};
    for (int c = 0; c < 256; ++c) {
        if (c == '*') {
            table[c] = kStar;
        } else if (c == '$') {
            table[c] = kDollar;
        } else if (c < 0x20 || c > 0x7E || c == '!') {
            table[c] = kBad;
        } else {
            table[c] = kPlain;
        }
    }
    return table;
}

constexpr std::array<uint8_t, 256> MakeHexTable() {
    std::array<uint8_t, 256> table{};
    for (int c = 0; c < 256; ++c) {
        table[c] = 0xFF;
    }
    for (int c = '0'; c <= '9'; ++c) {
        table[c] = static_cast<uint8_t>(c - '0');
    }
    for (int c = 'A'; c <= 'F'; ++c) {
        table[c] = static_cast<uint8_t>(c - 'A' + 10);
        table[c + 'a' - 'A'] = static_cast<uint8_t>(c - 'A' + 10);
    }
    return table;
}

constexpr std::array<uint8_t, 256> kClass = MakeClassTable();
constexpr std::array<uint8_t, 256> kHex = MakeHexTable();

constexpr uint64_t kPow10[] = {1ull,      10ull,      100ull,      1000ull,      10000ull,
                               100000ull, 1000000ull, 10000000ull, 100000000ull, 1000000000ull};
constexpr uint32_t kMaxFractionDigits = 9;

// Sentence kinds decided from the address field.
constexpr uint8_t kKindNone = 0;
constexpr uint8_t kKindRmc = 1;
constexpr uint8_t kKindGga = 2;

// The address is the five bytes after '$': two of talker, three of type.
uint8_t Classify(const uint8_t* a) {
    const uint16_t talker = static_cast<uint16_t>((a[0] << 8) | a[1]);
    switch (talker) {
        case ('G' << 8) | 'P':
        case ('G' << 8) | 'N':
        case ('G' << 8) | 'L':
        case ('G' << 8) | 'A':
        case ('G' << 8) | 'B':
        case ('B' << 8) | 'D':
        case ('I' << 8) | 'N':
            break;
        default:
            return kKindNone;
    }
    if (a[2] == 'R' && a[3] == 'M' && a[4] == 'C') {
        return kKindRmc;
    }
    if (a[2] == 'G' && a[3] == 'G' && a[4] == 'A') {
        return kKindGga;
    }
    return kKindNone;
}

// The XOR of the body, computed once its end is known: eight bytes at a
// time, then folded (the XOR of all bytes does not depend on byte order).
uint8_t Checksum(const uint8_t* s, uint32_t n) {
    uint64_t wide = 0;
    uint32_t i = 0;
    for (; i + 8 <= n; i += 8) {
        uint64_t word;
        std::memcpy(&word, s + i, sizeof word);
        wide ^= word;
    }
    wide ^= wide >> 32;
    wide ^= wide >> 16;
    wide ^= wide >> 8;
    uint8_t sum = static_cast<uint8_t>(wide);
    for (; i < n; ++i) {
        sum ^= s[i];
    }
    return sum;
}

inline bool IsDigit(uint8_t c) {
    return static_cast<uint8_t>(c - '0') <= 9;
}

// Walks the comma-separated fields of a body that ends in a NUL (a byte
// that never gets into a body, so it marks the end without a length check
// per byte). Each reader consumes one field and leaves the cursor on the
// comma after it (or on the NUL); the numbers are read in the same pass that
// finds the field's end.
class Fields {
  public:
    explicit Fields(const uint8_t* p) : p_(p) {}

    bool AtFieldEnd() const { return *p_ == ',' || *p_ == 0; }
    bool Empty() const { return AtFieldEnd(); }
    // Steps over the comma to the next field; false when the body ended.
    bool Next() {
        if (*p_ == 0) {
            return false;
        }
        ++p_;
        return true;
    }
    void Skip() {
        while (!AtFieldEnd()) {
            ++p_;
        }
    }
    // One character that the field holds alone; 0 when it holds something
    // else (the field is then not at its end).
    uint8_t Letter() {
        const uint8_t c = *p_;
        if (c == 0) {
            return 0;
        }
        ++p_;
        return AtFieldEnd() ? c : 0;
    }

    // A decimal without sign: digits, optionally '.' and more digits, at
    // most maxWholeDigits before the point; fraction digits beyond
    // kMaxFractionDigits are checked and dropped. At least one digit.
    struct Decimal {
        uint64_t whole;
        uint32_t wholeDigits;
        uint64_t fraction;  // the first fractionDigits digits after '.'
        uint32_t fractionDigits;
    };
    bool ReadDecimal(uint32_t maxWholeDigits, Decimal* out) {
        // A long run of digits wraps this unsigned sum harmlessly; the digit
        // count refuses it below.
        uint64_t whole = 0;
        const uint8_t* start = p_;
        while (IsDigit(*p_)) {
            whole = whole * 10 + static_cast<uint64_t>(*p_ - '0');
            ++p_;
        }
        const uint32_t wholeDigits = static_cast<uint32_t>(p_ - start);
        if (wholeDigits > maxWholeDigits) {
            return false;
        }
        uint64_t fraction = 0;
        uint32_t fractionDigits = 0;
        bool anyFraction = false;
        if (*p_ == '.') {
            ++p_;
            const uint8_t* fractionStart = p_;
            while (IsDigit(*p_)) {
                if (fractionDigits < kMaxFractionDigits) {
                    fraction = fraction * 10 + static_cast<uint64_t>(*p_ - '0');
                    ++fractionDigits;
                }
                ++p_;
            }
            anyFraction = p_ != fractionStart;
        }
        if (!AtFieldEnd() || (wholeDigits == 0 && !anyFraction)) {
            return false;
        }
        out->whole = whole;
        out->wholeDigits = wholeDigits;
        out->fraction = fraction;
        out->fractionDigits = fractionDigits;
        return true;
    }

  private:
    const uint8_t* p_;
};

using Decimal = Fields::Decimal;

// ddmm.mmmm (latitude, maxDegrees 90) or dddmm.mmmm (longitude, 180) to
// degrees. The minutes take the last two digits before the point.
bool ReadCoordinate(Fields& f, uint32_t maxDegrees, double* degrees) {
    Decimal d;
    const uint32_t maxWholeDigits = maxDegrees >= 100 ? 5 : 4;
    if (!f.ReadDecimal(maxWholeDigits, &d) || d.wholeDigits < 2) {
        return false;
    }
    const uint64_t wholeDegrees = d.whole / 100;
    const uint64_t wholeMinutes = d.whole % 100;
    if (wholeMinutes >= 60) {
        return false;
    }
    // In units of 10^-k minutes: at most 180 * 60 * 10^9, well inside the
    // 53 bits a double holds exactly, so one division rounds once.
    const uint64_t scale = kPow10[d.fractionDigits];
    const uint64_t units = (wholeDegrees * 60 + wholeMinutes) * scale + d.fraction;
    if (units > static_cast<uint64_t>(maxDegrees) * 60 * scale) {
        return false;
    }
    *degrees = static_cast<double>(units) / static_cast<double>(60 * scale);
    return true;
}

// Speeds up to 999999.999999999 knots: the mantissa stays below 2^53.
bool ReadSpeed(Fields& f, double* knots) {
    Decimal d;
    if (!f.ReadDecimal(6, &d)) {
        return false;
    }
    const uint64_t scale = kPow10[d.fractionDigits];
    *knots = static_cast<double>(d.whole * scale + d.fraction) / static_cast<double>(scale);
    return true;
}

// hhmmss or hhmmss.s... (seconds may be 60 for a leap second).
bool ReadTime(Fields& f, NmeaFix* fix) {
    Decimal d;
    if (!f.ReadDecimal(6, &d) || d.wholeDigits != 6) {
        return false;
    }
    const uint32_t hour = static_cast<uint32_t>(d.whole / 10000);
    const uint32_t minute = static_cast<uint32_t>(d.whole / 100 % 100);
    const uint32_t second = static_cast<uint32_t>(d.whole % 100);
    if (hour > 23 || minute > 59 || second > 60) {
        return false;
    }
    uint64_t ms = d.fraction;
    uint32_t digits = d.fractionDigits;
    for (; digits > 3; --digits) {
        ms /= 10;
    }
    ms *= kPow10[3 - digits];
    fix->hour = static_cast<uint8_t>(hour);
    fix->minute = static_cast<uint8_t>(minute);
    fix->second = static_cast<uint8_t>(second);
    fix->millisecond = static_cast<uint16_t>(ms);
    return true;
}

// ddmmyy, a real calendar day; two-digit years 80-99 are 1980-1999.
bool ReadDate(Fields& f, NmeaFix* fix) {
    Decimal d;
    if (!f.ReadDecimal(6, &d) || d.wholeDigits != 6 || d.fractionDigits != 0) {
        return false;
    }
    const uint32_t day = static_cast<uint32_t>(d.whole / 10000);
    const uint32_t month = static_cast<uint32_t>(d.whole / 100 % 100);
    const uint32_t yy = static_cast<uint32_t>(d.whole % 100);
    const uint32_t year = yy < 80 ? 2000 + yy : 1900 + yy;
    static constexpr uint8_t kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month < 1 || month > 12 || day < 1 || day > kDays[month - 1]) {
        return false;
    }
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    if (month == 2 && day == 29 && !leap) {
        return false;
    }
    fix->day = static_cast<uint8_t>(day);
    fix->month = static_cast<uint8_t>(month);
    fix->year = static_cast<uint16_t>(year);
    return true;
}

// A latitude or longitude field and the hemisphere field after it; the
// cursor ends on the hemisphere field. *present is false when either field
// is empty; false is returned for a malformed field.
bool ReadSignedCoordinate(Fields& f, uint32_t maxDegrees, uint8_t positive, uint8_t negative,
                          bool* present, double* degrees) {
    *present = false;
    double magnitude = 0.0;
    const bool hasValue = !f.Empty();
    if (hasValue && !ReadCoordinate(f, maxDegrees, &magnitude)) {
        return false;
    }
    if (!f.Next()) {
        return false;
    }
    if (f.Empty()) {
        return true;
    }
    const uint8_t side = f.Letter();
    if (side != positive && side != negative) {
        return false;
    }
    if (!hasValue) {
        return true;
    }
    *present = true;
    // Zero stays +0.0 on both sides of the equator and the meridian.
    *degrees = (side == negative && magnitude != 0.0) ? -magnitude : magnitude;
    return true;
}

// Skips the rest of the body from the current field on; returns the number
// of fields it held (the current one included).
uint32_t CountRest(Fields& f) {
    uint32_t n = 1;
    f.Skip();
    while (f.Next()) {
        f.Skip();
        ++n;
    }
    return n;
}

}  // namespace

void CNMEAParser::Reset() {
    state_ = kHunt;
    wanted_ = 0;
    kind_ = kKindNone;
    length_ = 0;
    fix_ = NmeaFix{};
    std::lock_guard<std::mutex> guard(lock_);
    published_ = fix_;
}

void CNMEAParser::SetSentenceHook(NmeaSentenceHook hook, void* context) {
    hook_ = hook;
    hookContext_ = context;
}

NmeaFix CNMEAParser::Readings() const {
    std::lock_guard<std::mutex> guard(lock_);
    return published_;
}

// One byte. The two common cases are handled here: a byte inside a
// sentence being read and a byte between sentences; everything else goes
// through Step, kept out of line so that this stays a handful of
// instructions.
inline int CNMEAParser::FeedByte(uint8_t c) {
    if (state_ == kBody) {
        if (kClass[c] == kPlain && length_ < kNmeaMaxBody) {
            body_[length_++] = c;
            return 0;
        }
    } else if (state_ == kHunt && c != '$') {
        return 0;
    }
    return Step(c);
}

int CNMEAParser::ParseBuffer(const uint8_t* data, uint32_t count) {
    // The reader thread's one-byte calls take the short way, which needs no
    // saved registers and no loop.
    if (count == 1 && data != nullptr) {
        return FeedByte(*data);
    }
    return ParseMany(data, count);
}

__attribute__((noinline)) int CNMEAParser::ParseMany(const uint8_t* data, uint32_t count) {
    if (data == nullptr) {
        return 0;
    }
    int accepted = 0;
    for (uint32_t i = 0; i < count; ++i) {
        accepted += FeedByte(data[i]);
    }
    return accepted;
}

__attribute__((noinline)) int CNMEAParser::Step(uint8_t c) {
    if (c == '$') {
        // A start marker anywhere begins a new sentence.
        state_ = kBody;
        length_ = 0;
        return 0;
    }
    switch (state_) {
        case kBody:
            // '*' ends the body: go on only for a sentence read here (the
            // address, the five bytes after '$', and a comma). Any other byte
            // cannot be in a sentence or is one too many: wait for the next
            // '$'.
            if (kClass[c] == kStar && length_ >= 6 && body_[5] == ',') {
                kind_ = Classify(body_);
                state_ = kind_ == kKindNone ? kHunt : kSum1;
            } else {
                state_ = kHunt;
            }
            break;
        case kSum1: {
            const uint8_t h = kHex[c];
            if (h > 15) {
                state_ = kHunt;
            } else {
                wanted_ = static_cast<uint8_t>(h << 4);
                state_ = kSum2;
            }
            break;
        }
        case kSum2: {
            const uint8_t h = kHex[c];
            state_ = (h <= 15 && (wanted_ | h) == Checksum(body_, length_)) ? kEnd : kHunt;
            break;
        }
        case kEnd:
            state_ = kHunt;
            if (c == '\r' || c == '\n') {
                return Accept() ? 1 : 0;
            }
            break;
        case kHunt:
            break;
    }
    return 0;
}

bool CNMEAParser::Accept() {
    body_[length_] = 0;  // the end mark the field readers stop at
    if (kind_ == kKindRmc) {
        return ParseRmc();
    }
    if (kind_ == kKindGga) {
        return ParseGga();
    }
    return false;
}

// RMC: time, status, latitude, N/S, longitude, E/W, speed, course, date,
// magnetic variation, E/W, [mode], [navigation status].
bool CNMEAParser::ParseRmc() {
    Fields f(body_ + 6);
    // Read into a copy first: a malformed field drops the whole sentence.
    NmeaFix next = fix_;
    if (!f.Empty()) {
        if (!ReadTime(f, &next)) {
            return false;
        }
        next.hasTime = true;
    }
    if (!f.Next()) {
        return false;
    }
    char status = 'V';
    if (!f.Empty()) {
        const uint8_t letter = f.Letter();
        if (letter < 'A' || letter > 'Z') {
            return false;
        }
        status = static_cast<char>(letter);
    }
    bool hasLatitude = false;
    bool hasLongitude = false;
    if (!f.Next() || !ReadSignedCoordinate(f, 90, 'N', 'S', &hasLatitude, &next.latitude) ||
        !f.Next() || !ReadSignedCoordinate(f, 180, 'E', 'W', &hasLongitude, &next.longitude) ||
        !f.Next()) {
        return false;
    }
    if (!f.Empty() && !ReadSpeed(f, &next.speedKnots)) {
        return false;
    }
    if (!f.Next()) {
        return false;
    }
    f.Skip();  // course
    if (!f.Next()) {
        return false;
    }
    if (!f.Empty()) {
        if (!ReadDate(f, &next)) {
            return false;
        }
        next.hasDate = true;
    }
    // Magnetic variation and its direction, then the optional mode and
    // navigation status: 11 to 13 fields in all.
    if (!f.Next()) {
        return false;
    }
    const uint32_t rest = CountRest(f);
    if (rest < 2 || rest > 4) {
        return false;
    }
    // A valid status without a whole position is no usable fix.
    if (status == 'A' && !(hasLatitude && hasLongitude)) {
        status = 'V';
    }
    next.status = status;
    ++next.rmcCount;
    fix_ = next;
    Publish(NmeaSentence::Rmc);
    return true;
}

// GGA: time, latitude, N/S, longitude, E/W, quality, satellites in use,
// HDOP, altitude, M, geoid separation, M, age, station: 14 fields. Only the
// satellites are read.
bool CNMEAParser::ParseGga() {
    Fields f(body_ + 6);
    for (int i = 0; i < 6; ++i) {
        f.Skip();
        if (!f.Next()) {
            return false;
        }
    }
    NmeaFix next = fix_;
    if (!f.Empty()) {
        Decimal d;
        if (!f.ReadDecimal(2, &d) || d.wholeDigits == 0 || d.fractionDigits != 0) {
            return false;
        }
        next.satellites = static_cast<uint8_t>(d.whole);
        next.hasSatellites = true;
    }
    if (!f.Next() || CountRest(f) != 7) {
        return false;
    }
    ++next.ggaCount;
    fix_ = next;
    Publish(NmeaSentence::Gga);
    return true;
}

void CNMEAParser::Publish(NmeaSentence kind) {
    {
        std::lock_guard<std::mutex> guard(lock_);
        published_ = fix_;
    }
    if (hook_ != nullptr) {
        hook_(hookContext_, kind, fix_);
    }
}
