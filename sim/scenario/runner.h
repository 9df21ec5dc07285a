// Runs scenarios against a running simulator through its API, prints each
// step, and reports them as JUnit XML.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "sim/scenario/scenario.h"

namespace scenario {

struct RunOptions {
    int port = 0;  // the simulator on 127.0.0.1
    // The unit's clock is stopped and moved on by the runner: every step
    // runs in unit time, whatever the host's speed.
    bool lockstep = false;
    // Where a failed screen check writes the actual and the difference PNG.
    std::string outputDir = ".";
    // Screen checks write their baselines from the screen instead.
    bool updateBaselines = false;
    // Not empty: every expect step writes STEM-LINE.json here, what the
    // front end has done by then in terms that do not depend on the host's
    // timing: the commands sent since the previous such step (the tick's
    // POSITION, TIME and LANGUAGE left out), the page, the windows shown
    // with their cells, the module's switches and the count of bad packets.
    std::string recordDir;
    // Where the scenario's serial log and console begin: the marks taken
    // before the unit was booted for it, so that what the boot wrote
    // before the run began still counts.
    uint64_t serialFrom = 0;
    uint64_t consoleFrom = 0;
};

// The serial log's and the console's ends now, as marks for RunOptions;
// false when the simulator does not answer.
bool Mark(int port, uint64_t* serialEnd, uint64_t* consoleEnd);

struct Result {
    std::string file;
    std::string name;
    bool passed = true;
    bool timedOut = false;  // the failing step was a wait that timed out
    int failedLine = 0;
    std::string failure;  // "FILE:LINE: why"
    double hostSeconds = 0;
    uint64_t unitMs = 0;
    std::vector<uint64_t> stepMs;  // the unit time each step that ran took
    std::string serialLog;         // the bursts of the run, one a line
};

// Runs one scenario; *log gets a line per step.
Result Run(const Scenario& s, const RunOptions& options, std::ostream* log);

// One test case per scenario: the failing step's file:line, the serial log
// in system-out, unit and host durations.
std::string JUnit(const std::vector<Result>& results);

// "I/N" (1 <= I <= N <= 1000): false for anything else.
bool ParseShard(const std::string& text, int* index, int* count);
// The files of shard index (1-based) of count: every count-th file from
// the index-th on, in the order given, so each file runs in exactly one.
std::vector<size_t> ShardOf(size_t files, int index, int count);

}  // namespace scenario
