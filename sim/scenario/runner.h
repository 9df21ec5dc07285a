// Runs scenarios against a running simulator through its API, prints each
// step, and reports them as JUnit XML.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "sim/scenario/scenario.h"

namespace scenario {

struct Result {
    std::string file;
    std::string name;
    bool passed = true;
    bool timedOut = false;  // the failing step was a wait that timed out
    int failedLine = 0;
    std::string failure;  // "FILE:LINE: why"
    double hostSeconds = 0;
    uint64_t unitMs = 0;
    std::string serialLog;  // the bursts of the run, one a line
};

// Runs one scenario on the unit behind 127.0.0.1:port; *log gets a line
// per step.
Result Run(const Scenario& s, int port, std::ostream* log);

// One test case per scenario: the failing step's file:line, the serial log
// in system-out, unit and host durations.
std::string JUnit(const std::vector<Result>& results);

}  // namespace scenario
