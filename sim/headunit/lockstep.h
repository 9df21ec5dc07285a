// Steps the stopped unit clock: from deadline to deadline of the programs
// and the devices, each time until every program is idle again
// (platform/README-clock.md has the rules).
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "sim/headunit/serial_lines.h"
#include "sim/headunit/unit.h"
#include "sim/headunit/unit_clock.h"

namespace headunit {

class Lockstep {
  public:
    // How long (host ms) the unit waits for its programs to become idle
    // before the step ends with an error.
    static constexpr int kIdleTimeoutMs = 20000;
    // The GPS receiver's bytes go out every this many unit ms.
    static constexpr uint64_t kGpsPeriodMs = 50;

    Lockstep(UnitClock* clock, Unit* unit, SerialLines* lines);

    // Moves the stopped clock on by exactly ms. False (and *error) when the
    // clock runs, or a program did not become idle in time: the clock then
    // stands at the last step it reached.
    bool Advance(uint64_t ms, std::string* error);
    // Waits until every program is idle at the clock's time now.
    bool Settle(std::string* error);
    // The steps taken so far.
    uint64_t Steps() const;

  private:
    bool SettleLocked(uint64_t* deadline, std::string* error);

    UnitClock* clock_;
    Unit* unit_;
    SerialLines* lines_;
    mutable std::mutex mutex_;  // one advance at a time
    // Read by the state while an advance runs: no lock.
    std::atomic<uint64_t> steps_{0};
};

}  // namespace headunit
