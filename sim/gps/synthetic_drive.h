// A made-up drive for the simulated GPS receiver: a loop of city streets
// around a starting point, driven at street speeds with stops at some
// corners, and every few minutes a stretch without a fix (a tunnel, an
// underpass). One epoch a second, each an RMC and a GGA sentence.
// Deterministic: the same options give the same drive.
#pragma once

#include <cstdint>
#include <string>

namespace gpssim {

struct DriveOptions {
    double startLatitude = 22.5;  // signed degrees
    double startLongitude = 113.25;
    uint32_t seed = 1;
    // UTC of the first epoch.
    int year = 2013;
    int month = 5;
    int day = 9;
    int hour = 0;
    int minute = 30;
    int second = 0;
    unsigned dropoutEverySeconds = 240;  // about this long between dropouts (0: none)
    unsigned dropoutSeconds = 20;        // about this long each
};

struct DriveEpoch {
    std::string sentences;  // RMC then GGA, each with CR LF
    bool valid = false;     // a fix (status A) or a dropout (status V, empty fields)
    double latitude = 0;    // where the car is, also during a dropout
    double longitude = 0;
    double knots = 0;
    int satellites = 0;
};

class SyntheticDrive {
  public:
    explicit SyntheticDrive(const DriveOptions& options = DriveOptions());

    // The next second of the drive.
    DriveEpoch Next();
    // Drives on for n seconds without writing sentences.
    void Skip(uint64_t seconds);
    uint64_t Epoch() const { return epoch_; }

  private:
    void Step();
    uint32_t Random();
    double RandomBetween(double lo, double hi);
    void PlanSegment();

    DriveOptions options_;
    uint32_t rng_;
    uint64_t epoch_ = 0;
    int64_t utcStart_ = 0;  // seconds since 1970 of epoch 0

    int segment_ = 0;
    double along_ = 0;  // metres along the segment
    double speed_ = 0;  // m/s
    int waitLeft_ = 0;  // seconds still standing at a corner
    double cruise_ = 12;
    bool stopAtEnd_ = false;

    uint64_t dropoutStart_ = 0;
    uint64_t dropoutEnd_ = 0;
    int satellites_ = 9;
};

}  // namespace gpssim
