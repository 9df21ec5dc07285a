// Runs headunit-sim as a real process for integration tests: a fresh disk
// folder, port 0, the unit's clock in lockstep (or at a high speed), the URL
// read from its output, the API called with bounded deadlines, and the
// whole process group ended at the end. In lockstep the unit's time moves
// only when a wait of the harness moves it, in steps: a loaded or sanitised
// host gives the same results, only slower.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

namespace simtest {

// QZ_BINARY_DIR and QZ_SOURCE_DIR as CTest sets them (or the build's own).
std::string BinaryDir();
std::string SourceDir();
// The folder of the programs under test: QZ_PROGRAMS_DIR (build-win32/bin
// runs the Windows programs under Wine), else this build's bin.
std::string ProgramsDir();
// A new empty folder under the system's temporary folder, removed when the
// test program ends.
std::string MakeTempDir(const std::string& tag);
// Copies a file, keeping it executable.
bool CopyProgram(const std::string& from, const std::string& to);
bool WriteText(const std::string& path, const std::string& text);
bool Exists(const std::string& path);

class Sim {
  public:
    struct Config {
        double speed = 50;
        // --programs: where the simulator takes QZOrvetta and Kickstand from;
        // empty: a folder with neither (the disk's programs stay as they are).
        std::string programs;
        std::vector<std::string> args;  // more options (e.g. "--gps-drive")
        // The unit's clock stands still but for the steps of WaitState
        // (stepMs of unit time between two looks at the state).
        bool lockstep = false;
        uint64_t stepMs = 100;
    };
    struct Reply {
        int status = 0;  // 0: no answer
        std::string body;
        nlohmann::json json;  // null when the body is not JSON
    };

    Sim() = default;
    ~Sim();
    Sim(const Sim&) = delete;
    Sim& operator=(const Sim&) = delete;

    // Starts the simulator on the disk folder and waits (bounded) for its
    // URL. False (and *error, with its log) when it did not come up.
    bool Start(const std::string& root, const Config& config, std::string* error);
    // SIGTERM, a bounded wait, then SIGKILL to the whole group. Returns the
    // simulator's exit status as waitpid gave it (-1 when it had to be
    // killed).
    int Stop();
    bool Running() const { return pid_ > 0; }
    int Port() const { return port_; }
    const std::string& Root() const { return root_; }

    Reply Get(const std::string& path);
    Reply Post(const std::string& path, const std::string& body);
    nlohmann::json State();
    // Moves the unit's stopped clock on (POST /api/clock {"advance_ms"}).
    Reply Advance(uint64_t ms);
    bool Lockstep() const { return lockstep_; }
    // Polls the state until the predicate holds or the deadline passes (of
    // host time); in lockstep the unit's clock moves on a step between two
    // looks.
    bool WaitState(const std::function<bool(const nlohmann::json&)>& holds,
                   nlohmann::json* last = nullptr,
                   std::chrono::milliseconds deadline = std::chrono::seconds(30));
    // What the simulator has written to standard error so far.
    std::string Log();

  private:
    void Drain(int fd, std::string* into);

    pid_t pid_ = -1;
    int port_ = 0;
    bool lockstep_ = false;
    uint64_t stepMs_ = 100;
    std::string root_;
    std::mutex mutex_;
    std::string out_;
    std::string err_;
    std::thread outReader_;
    std::thread errReader_;
};

}  // namespace simtest
