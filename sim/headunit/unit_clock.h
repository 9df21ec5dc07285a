// The unit's clock, owned by the simulator and shared by every program on
// the unit: its speed can change while the unit runs, it can stop, and a
// stopped clock moves on only in steps (lockstep.h). The simulator's own
// device models read it through plat::GetTickCount like the programs do.
// Every change is a new state with a new generation: it is put in place
// here and handed to the listener (the unit sends it to every program).
#pragma once

#include <functional>
#include <mutex>

#include <nlohmann/json.hpp>

#include "platform/portable/control.h"

namespace headunit {

class UnitClock {
  public:
    using State = plat::host::UnitClockState;

    // Starts at reading 0, whose local time is localStart (the host's now
    // when null).
    UnitClock(double speed, const plat::SystemTime* localStart, bool stopped);

    State Current() const;
    uint64_t NowMs() const;
    bool Stopped() const;
    double Speed() const;
    // Called with every new state, in order, under the clock's own lock.
    void SetListener(std::function<void(const State&)> listener);

    // False (and *error) for a speed that is not a positive number.
    bool SetSpeed(double speed, std::string* error);
    void SetRunning(bool run);
    // A stopped clock moves on to unitMs (never back).
    void MoveTo(uint64_t unitMs);

    // {"speed", "running", "unit_ms", "local_time", "generation"}.
    nlohmann::json Json() const;

  private:
    void ChangeLocked(State next);

    mutable std::mutex mutex_;
    State state_;
    std::function<void(const State&)> listener_;
};

}  // namespace headunit
