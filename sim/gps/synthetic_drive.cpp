/*
 * Moves a car round a fixed loop of corners second by second and writes each second as a pair of
 * sentences. Next reports the current state and then calls Step, which advances the car, now and
 * then redraws the satellites and plans the next dropout; Skip runs Step without writing. The
 * position is kept as a segment and the metres along it, and becomes degrees only in Next. Every
 * random choice draws from the one generator, so an added, removed or reordered draw changes the
 * rest of the drive.
 */
#include "sim/gps/synthetic_drive.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "base/civil_date.h"
#include "sim/gps/nmea_sentence.h"

namespace gpssim {

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kMetresPerDegree = 111320.0;
constexpr double kKnotsPerMetrePerSecond = 1.943844;
constexpr double kAcceleration = 1.5;  // m/s^2, up and down
constexpr double kTurnSpeed = 4.0;     // m/s through a corner without a stop

// The streets: corners in metres east and north of the start, driven in
// this order and back to the first.
struct Corner {
    double east, north;
};
constexpr Corner kLoop[] = {{0, 0},       {1200, 0},   {1200, 800}, {2000, 800},
                            {2000, 2200}, {600, 2200}, {600, 1400}, {0, 1400}};
constexpr int kCorners = static_cast<int>(sizeof kLoop / sizeof kLoop[0]);

// "2230.0000,N" / "11315.0000,E": degrees and minutes to four decimals.
std::string Coordinate(double degrees, int degreeDigits, char positive, char negative) {
    // Rounded as one total before it is split, so the minutes cannot print as 60.0000: 22.99999999
    // degrees gives 13800000, which is 23 degrees and 0 minutes.
    const long long total = std::llround(std::fabs(degrees) * 60.0 * 10000.0);
    const long long whole = total / 600000;
    const long long minutes = total % 600000;
    char buf[32];
    std::snprintf(buf, sizeof buf, "%0*lld%02lld.%04lld,%c", degreeDigits, whole, minutes / 10000,
                  minutes % 10000, degrees < 0 ? negative : positive);
    return buf;
}

}  // namespace

// Seed 0 is replaced by 1, because xorshift never leaves 0.
SyntheticDrive::SyntheticDrive(const DriveOptions& options)
    : options_(options), rng_(options.seed ? options.seed : 1) {
    const int month = std::clamp(options_.month, 1, 12);
    const int day = std::clamp(options_.day, 1, 31);
    utcStart_ = base::DaysFromCivil(options_.year, month, day) * 86400 +
                std::clamp(options_.hour, 0, 23) * 3600 + std::clamp(options_.minute, 0, 59) * 60 +
                std::clamp(options_.second, 0, 59);
    // With the default options the first dropout starts after 180 to 299 seconds and lasts 10 to
    // 29. The minimum of 1 keeps its end after its start.
    if (options_.dropoutEverySeconds > 0) {
        dropoutStart_ =
            static_cast<uint64_t>(RandomBetween(0.75, 1.25) * options_.dropoutEverySeconds);
        dropoutEnd_ =
            dropoutStart_ + std::max<uint64_t>(1, static_cast<uint64_t>(RandomBetween(0.5, 1.5) *
                                                                        options_.dropoutSeconds));
    }
    PlanSegment();
}

uint32_t SyntheticDrive::Random() {
    // xorshift32
    rng_ ^= rng_ << 13;
    rng_ ^= rng_ >> 17;
    rng_ ^= rng_ << 5;
    return rng_;
}

double SyntheticDrive::RandomBetween(double lo, double hi) {
    // Moves in steps of a ten-thousandth of the range; hi itself is never reached.
    return lo + (hi - lo) * (Random() % 10000) / 10000.0;
}

void SyntheticDrive::PlanSegment() {
    cruise_ = RandomBetween(8.3, 16.7);  // 30-60 km/h
    stopAtEnd_ = Random() % 3 == 0;      // a red light at one corner in three
}

void SyntheticDrive::Step() {
    const Corner& a = kLoop[segment_];
    const Corner& b = kLoop[(segment_ + 1) % kCorners];
    const double length = std::hypot(b.east - a.east, b.north - a.north);
    if (waitLeft_ > 0) {
        --waitLeft_;
        speed_ = 0;
    } else {
        const double remaining = length - along_;
        const double endSpeed = stopAtEnd_ ? 0.0 : kTurnSpeed;
        // The highest speed from which the car can still slow to endSpeed in the distance left, by
        // v^2 = u^2 + 2as. A stop 75 m ahead allows sqrt(2 * 1.5 * 75) = 15 m/s.
        const double brake = std::sqrt(endSpeed * endSpeed + 2 * kAcceleration * remaining);
        const double target = std::min(cruise_, brake);
        speed_ = std::min(target, speed_ + kAcceleration);
        // Before a stop the braking speed falls towards 0; this floor makes sure the car reaches
        // the corner.
        speed_ = std::max(speed_, 1.0);
        along_ += speed_;
        if (along_ >= length) {
            // The metres driven past the corner are dropped, so each street starts exactly at its
            // corner.
            along_ = 0;
            segment_ = (segment_ + 1) % kCorners;
            if (stopAtEnd_) {
                speed_ = 0;
                waitLeft_ = static_cast<int>(RandomBetween(10, 30));
            } else {
                speed_ = std::min(speed_, kTurnSpeed);
            }
            // Must follow the handling of the corner, as it overwrites stopAtEnd_ for the next
            // street.
            PlanSegment();
        }
    }
    if (epoch_ % 20 == 0) {
        satellites_ = 7 + static_cast<int>(Random() % 5);
    }
    ++epoch_;
    if (options_.dropoutEverySeconds > 0 && epoch_ >= dropoutEnd_) {
        dropoutStart_ = dropoutEnd_ + static_cast<uint64_t>(RandomBetween(0.75, 1.25) *
                                                            options_.dropoutEverySeconds);
        dropoutEnd_ =
            dropoutStart_ + std::max<uint64_t>(1, static_cast<uint64_t>(RandomBetween(0.5, 1.5) *
                                                                        options_.dropoutSeconds));
    }
}

void SyntheticDrive::Skip(uint64_t seconds) {
    // Past a day the route is simply where a day's driving left it.
    const uint64_t driven = std::min<uint64_t>(seconds, 86400);
    for (uint64_t i = 0; i < driven; ++i) {
        Step();
    }
    // The clock takes all the seconds, also those not driven, so the UTC written later stays
    // right.
    epoch_ += seconds - driven;
    if (epoch_ >= dropoutEnd_ && options_.dropoutEverySeconds > 0) {
        // Planned from epoch_, not from the old end, which a long jump can leave far behind.
        dropoutStart_ = epoch_ + options_.dropoutEverySeconds;
        dropoutEnd_ = dropoutStart_ + std::max(1u, options_.dropoutSeconds);
    }
}

DriveEpoch SyntheticDrive::Next() {
    const Corner& a = kLoop[segment_];
    const Corner& b = kLoop[(segment_ + 1) % kCorners];
    const double length = std::hypot(b.east - a.east, b.north - a.north);
    const double f = length > 0 ? along_ / length : 0;
    const double east = a.east + (b.east - a.east) * f;
    const double north = a.north + (b.north - a.north) * f;
    // With east as the first argument the angle runs clockwise from north: a street due east gives
    // 90, one due west -90, which becomes 270.
    double course = std::atan2(b.east - a.east, b.north - a.north) * 180.0 / kPi;
    if (course < 0) {
        course += 360.0;
    }

    DriveEpoch e;
    // A degree of longitude shrinks with the cosine of the latitude: at 22.5 degrees it is about
    // 102846 m. The start's latitude serves the whole loop.
    e.latitude = options_.startLatitude + north / kMetresPerDegree;
    e.longitude = options_.startLongitude +
                  east / (kMetresPerDegree * std::cos(options_.startLatitude * kPi / 180.0));
    e.knots = speed_ * kKnotsPerMetrePerSecond;
    // The end is exclusive. With dropouts turned off both bounds stay 0 and the fix is always
    // valid.
    e.valid = !(epoch_ >= dropoutStart_ && epoch_ < dropoutEnd_);
    e.satellites = e.valid ? satellites_ : 0;

    const int64_t utc = utcStart_ + static_cast<int64_t>(epoch_);
    // Taken from the running second, so the date changes when the drive passes midnight.
    const base::CivilDate civil = base::CivilFromDays(utc / 86400);
    const int year = static_cast<int>(civil.year);
    const int month = civil.month;
    const int day = civil.day;
    const int64_t secs = utc % 86400;
    char time[16];
    std::snprintf(time, sizeof time, "%02d%02d%02d.00", static_cast<int>(secs / 3600),
                  static_cast<int>(secs / 60 % 60), static_cast<int>(secs % 60));
    char date[16];
    std::snprintf(date, sizeof date, "%02d%02d%02d", day, month, year % 100);

    char buf[128];
    if (e.valid) {
        const std::string lat = Coordinate(e.latitude, 2, 'N', 'S');
        const std::string lon = Coordinate(e.longitude, 3, 'E', 'W');
        std::snprintf(buf, sizeof buf, "GPRMC,%s,A,%s,%s,%.1f,%.1f,%s,,,A", time, lat.c_str(),
                      lon.c_str(), e.knots, course, date);
        e.sentences = Sentence(buf);
        std::snprintf(buf, sizeof buf, "GPGGA,%s,%s,%s,1,%02d,0.9,35.0,M,-2.5,M,,", time,
                      lat.c_str(), lon.c_str(), e.satellites);
        e.sentences += Sentence(buf);
    } else {
        // The six fields from latitude to course are empty, but their commas stay, which keeps the
        // date in field 9 as in the valid form.
        std::snprintf(buf, sizeof buf, "GPRMC,%s,V,,,,,,,%s,,,N", time, date);
        e.sentences = Sentence(buf);
        std::snprintf(buf, sizeof buf, "GPGGA,%s,,,,,0,00,99.99,,,,,,", time);
        e.sentences += Sentence(buf);
    }
    // Last, so that the sentences describe the second before the move: the first epoch is the car
    // standing at the starting corner.
    Step();
    return e;
}

}  // namespace gpssim
