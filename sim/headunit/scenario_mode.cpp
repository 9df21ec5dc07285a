// headunit-sim --scenario FILE...: every file is checked first, then run on
// one unit, headless, with a reset (a fresh disk, a new boot) between
// files.
#include <signal.h>

#include <fstream>
#include <iostream>
#include <thread>

#include "sim/headunit/simulator.h"
#include "sim/scenario/runner.h"
#include "tools/cli/exit_codes.h"

namespace headunit {

// Serve runs on its own thread while this one drives the scenarios against its port, one after
// another, and the collected results decide the exit code.
int RunScenarios(Options options) {
    int shardIndex = 1;
    int shardCount = 1;
    if (!options.shard.empty() && !scenario::ParseShard(options.shard, &shardIndex, &shardCount)) {
        std::cerr << "headunit-sim: --shard must be I/N with 1 <= I <= N <= 1000\n";
        return qzcli::kExitUsage;
    }
    std::vector<scenario::Scenario> all;
    bool refused = false;
    bool unreadable = false;
    for (const std::string& file : options.scenarios) {
        scenario::Scenario s;
        std::string error;
        bool cannotRead = false;
        if (!scenario::Load(file, &s, &error, &cannotRead)) {
            std::cerr << "headunit-sim: " << error << "\n";
            (cannotRead ? unreadable : refused) = true;
            continue;
        }
        all.push_back(std::move(s));
    }
    // Refused files win over unreadable ones when both occur; the loop above has already reported
    // each of them.
    if (refused) {
        return qzcli::kExitUsage;
    }
    if (unreadable) {
        return qzcli::kExitFailed;
    }
    // A write to a closed connection then fails with EPIPE instead of ending the process.
    signal(SIGPIPE, SIG_IGN);
    options.headless = true;
    options.port = 0;
    Simulator simulator(options);
    std::string error;
    if (!simulator.Start(&error)) {
        std::cerr << "headunit-sim: " << error << "\n";
        simulator.Stop();
        return qzcli::kExitFailed;
    }
    std::thread serving([&] { simulator.Serve(); });
    scenario::RunOptions run;
    run.port = simulator.Port();
    run.lockstep = options.lockstep;
    run.updateBaselines = options.updateBaselines;
    run.recordDir = options.record;
    if (!options.junit.empty()) {
        const size_t slash = options.junit.rfind('/');
        // "out/a.xml" gives "out", and a bare "a.xml" gives ".".
        run.outputDir = slash == std::string::npos ? "." : options.junit.substr(0, slash);
    }
    // The share is cut from the full loaded list, so a bad file fails each shard, not just the one
    // that would run it.
    const std::vector<size_t> share = scenario::ShardOf(all.size(), shardIndex, shardCount);
    std::vector<scenario::Result> results;
    for (size_t i : share) {
        // The first scenario needs no reset, as the unit has just started. Before later ones Mark
        // gets to set the two From fields, which the next Run receives.
        if (!results.empty()) {
            if (!scenario::Mark(run.port, &run.serialFrom, &run.consoleFrom) ||
                !simulator.Reset(&error)) {
                std::cerr << "headunit-sim: reset: " << error << "\n";
                break;
            }
        }
        results.push_back(scenario::Run(all[i], run, &std::cout));
        std::cout.flush();
    }
    // Stop comes before join, because the thread ends only when Serve returns.
    simulator.Stop();
    serving.join();
    if (!options.junit.empty()) {
        std::ofstream out(options.junit, std::ios::binary | std::ios::trunc);
        out << scenario::JUnit(results);
        if (!out) {
            std::cerr << "headunit-sim: cannot write " << options.junit << "\n";
            return qzcli::kExitFailed;
        }
    }
    // A failed reset breaks the loop early, so 2 results for a share of 5 count as a failure even
    // if both passed.
    bool failed = results.size() < share.size();
    bool timedOut = false;
    for (const scenario::Result& r : results) {
        failed = failed || (!r.passed && !r.timedOut);
        timedOut = timedOut || r.timedOut;
    }
    std::cout << results.size() << " scenario" << (results.size() == 1 ? "" : "s") << " run\n";
    // A timeout outranks a plain failure: one of each exits with kExitTimedOut.
    return timedOut ? qzcli::kExitTimedOut : failed ? qzcli::kExitFailed : qzcli::kExitOk;
}

}  // namespace headunit
