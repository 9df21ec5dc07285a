// The simulated head unit as one object: the disk, the unit's private
// folder and clock, the serial lines, the unit with its protocol socket, the
// programs, the screen and the HTTP API (README-sim.md).
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/clock.h"
#include "sim/headunit/changes.h"
#include "sim/headunit/devices.h"
#include "sim/headunit/run_dir.h"
#include "sim/headunit/wine_prefix.h"

namespace headunit {

class Unit;
class UnitServer;
class Processes;
class SerialLines;
class Screen;
class HttpServer;
class UnitClock;
class Lockstep;

struct Options {
    std::string root;
    int port = 8480;
    double speed = 1.0;
    gpssim::FeedSource gps = gpssim::FeedSource::kDrive;
    std::string gpsLog;
    std::string gpsLogs;  // the folder of the logs a running unit can switch to
    // false: the unit has no Com1 at all (the programs find no such port).
    bool gpsPort = true;
    int width = 800;
    int height = 480;
    std::optional<plat::SystemTime> time;
    bool headless = false;
    std::string assets;
    std::string web;
    std::string programs;  // where QZOrvetta and Kickstand are built
    // Scenario files to run headless instead of serving (scenario_mode).
    std::vector<std::string> scenarios;
    std::string junit;  // the JUnit XML report of the scenarios
    // The share of the scenario files that runs: "I/N" (empty: all).
    std::string shard;
    // Screen checks rewrite their baseline PNGs instead of comparing.
    bool updateBaselines = false;
    // Where each expect step writes what the unit shows then (empty: none).
    std::string record;
    // The unit starts with its clock stopped; it moves on in steps
    // (POST /api/clock {"advance_ms": N}).
    bool lockstep = false;
    // Where the prefixes of the Windows programs live (one per simulator
    // running at a time); empty: the user's data folder.
    std::string winePrefixes;
};

// Runs the scenarios of options and returns the exit code: 0 every
// expectation held, 1 one failed (or a file cannot be read), 2 a file was
// refused, 3 a wait timed out.
int RunScenarios(Options options);

// Parses the command line. Returns -1 to go on, else the exit code (help
// printed, or an error).
int ParseOptions(int argc, char** argv, Options* options);

class Simulator {
  public:
    explicit Simulator(Options options);
    ~Simulator();

    // Everything up to the boot of the start list. False (and *error) when
    // the unit cannot run.
    bool Start(std::string* error);
    int Port() const { return port_; }
    std::string Url() const;
    // Serves until Stop (from a signal or another thread).
    void Serve();
    void Stop();

    nlohmann::json State(bool withFiles);
    nlohmann::json Summary();
    // GET /api/clock: the clock's state, its steps, the frozen programs.
    nlohmann::json ClockJson();

    // Ends every program, lays the disk out afresh and boots again.
    bool Reset(std::string* error);
    // Ends the running front end (its exit event, then a signal) and starts
    // it again as the shell does at boot; *pid is the new one.
    bool RestartFrontEnd(int32_t* pid, std::string* error);

  private:
    bool Listen(std::string* error);
    void Routes();
    // Reset, restart and the OSD buttons' overlay.
    void BenchRoutes();
    nlohmann::json UiMode(const nlohmann::json& state);
    bool MakeRunDir(std::string* error);
    bool PrepareWine(const std::string& root, std::string* error);

    Options options_;
    RunDir runDir_;
    Changes changes_;
    std::unique_ptr<UnitClock> clock_;
    std::unique_ptr<Unit> unit_;
    std::unique_ptr<UnitServer> server_;
    std::unique_ptr<Processes> processes_;
    WinePrefix wine_;
    std::unique_ptr<SerialLines> lines_;
    std::unique_ptr<Lockstep> lockstep_;
    std::unique_ptr<Screen> screen_;
    std::unique_ptr<HttpServer> http_;
    int port_ = 0;
    std::atomic<int> sseClients_{0};
    std::atomic<uint64_t> sseSent_{0};
    std::atomic<bool> stopped_{false};
    std::mutex resetMutex_;  // one reset or restart at a time
};

}  // namespace headunit
