/*
 * Moves the stopped clock in jumps, none of them past the earliest deadline the idle programs
 * reported unless that deadline is already due. Advance settles first to learn the deadline, then
 * repeats: move the clock, feed the devices, settle again for the next deadline. Both public waits
 * take mutex_ and leave the work to SettleLocked, which expects it held.
 */
#include "sim/headunit/lockstep.h"

#include <algorithm>

#include "platform/portable/control.h"
#include "sim/headunit/log.h"

namespace headunit {

Lockstep::Lockstep(UnitClock* clock, Unit* unit, SerialLines* lines)
    : clock_(clock), unit_(unit), lines_(lines) {}

uint64_t Lockstep::Steps() const {
    return steps_.load();
}

bool Lockstep::SettleLocked(uint64_t* deadline, std::string* error) {
    unit_->AskIdle();
    // The limit is in host time, since a stopped unit clock would never reach one.
    const int64_t giveUp =
        plat::host::MonotonicNs() + static_cast<int64_t>(kIdleTimeoutMs) * 1000000;
    for (;;) {
        const Unit::IdleAnswers answers = unit_->Answers();
        if (answers.complete) {
            // What the programs wrote before they became idle is theirs at
            // this time.
            lines_->DrainCamera();
            *deadline = answers.deadline;
            return true;
        }
        if (plat::host::MonotonicNs() >= giveUp) {
            *error = "at unit time " + std::to_string(clock_->NowMs()) + " ms " + answers.waiting +
                     " (no idle after " + std::to_string(kIdleTimeoutMs) + " ms of host time)";
            Log("clock: %s", error->c_str());
            return false;
        }
        unit_->WaitForAnswers(5);
    }
}

bool Lockstep::Settle(std::string* error) {
    std::lock_guard<std::mutex> lock(mutex_);
    uint64_t deadline = 0;
    return SettleLocked(&deadline, error);
}

bool Lockstep::Advance(uint64_t ms, std::string* error) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!clock_->Stopped()) {
        *error = "the unit's clock runs: stop it first ({\"run\": false})";
        return false;
    }
    uint64_t deadline = 0;
    if (!SettleLocked(&deadline, error)) {
        return false;
    }
    const uint64_t start = clock_->NowMs();
    const uint64_t target = start + ms;
    uint64_t now = start;
    while (now < target) {
        uint64_t next = std::min(target, deadline);
        if (unit_->GpsActive() && !unit_->Suspended()) {
            // The next multiple of kGpsPeriodMs strictly after now: from 120 the step ends at 150
            // at the latest, from 150 at 200.
            next = std::min(next, (now / kGpsPeriodMs + 1) * kGpsPeriodMs);
        }
        if (next <= now) {
            // A time-out that is due already belongs to a program that is
            // not idle; it cannot be: step on by one.
            next = now + 1;
        }
        clock_->MoveTo(next);
        now = next;
        ++steps_;
        // Decided by the time reached, not by what ended the step: a program's deadline at 150
        // pumps too.
        if (now % kGpsPeriodMs == 0) {
            lines_->PumpGps();
        }
        unit_->AdvanceCamera();
        // The step may have given programs new work, so the old deadline no longer counts and is
        // asked for again.
        if (!SettleLocked(&deadline, error)) {
            return false;
        }
    }
    return true;
}

}  // namespace headunit
