// The unit's programs: started by the shell (at boot from the start list,
// from the home screen, through the API), watched until they end. The
// simulator is the subreaper of everything started on the unit, so programs
// started by programs (the launcher's front end) are reaped here too, with
// their exit codes. Their standard output and error are read line by line,
// logged and kept for the API, each line under the name and pid of the
// program that wrote it (also when a program's own child shares its output).
// The history keeps every running program and the latest ended ones.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "sim/headunit/changes.h"
#include "sim/headunit/wine_prefix.h"

namespace headunit {

struct ProcessInfo {
    int32_t pid = 0;
    std::string program;  // target path (or the file name the kernel knows)
    std::string args;
    std::string origin;  // "boot", "home", "api", or "program" (started by a program)
    bool running = true;
    int exitCode = -1;  // when it exited
    int signal = 0;     // when a signal ended it
    uint64_t startMs = 0;
    uint64_t endMs = 0;
};

class Processes {
  public:
    // env: the variables every program gets besides the simulator's own
    // (HEADUNIT_MODULE is added per program).
    Processes(std::map<std::string, std::string> env, Changes* changes);
    ~Processes();

    // Makes this process the subreaper and starts the reaper.
    void Start();
    // The prefix Windows programs run in (null: they cannot be started).
    void SetWine(const WinePrefix* wine) { wine_ = wine; }
    // Ends every program still running (SIGTERM, then SIGKILL after the
    // grace time) and stops the reaper.
    void StopAll(int graceMs);
    // Ends the programs for which which(pid) holds (SIGTERM, then SIGKILL
    // after the grace time) and waits until they are gone; the unit goes on.
    void End(int graceMs, const std::function<bool(int32_t)>& which);
    // The front ends running now.
    std::vector<int32_t> RunningFrontEnds() const;

    // Starts the program at a target path with a command line. False (and
    // *error) when it cannot be started.
    bool Launch(const std::string& targetPath, const std::string& commandLine,
                const std::string& origin, int32_t* pid, std::string* error);
    // Starts what the start list's "Run" section names (values relative to
    // the list's folder \Apps\; blank values start nothing).
    void Boot(const std::string& startListHostPath);
    // Changes a variable of the programs started from now on.
    void SetEnv(const std::string& name, const std::string& value);
    // Called with the pid of each program the shell starts.
    void SetOnStart(std::function<void(int32_t)> hook) { onStart_ = std::move(hook); }
    // Called on the reaper with the pid of each process that ended, once it
    // is recorded (set before Start).
    void SetOnEnd(std::function<void(int32_t)> hook) { onEnd_ = std::move(hook); }
    // A program told its pid and target path (its hello): keep it, if it
    // was started by a program.
    void Note(int32_t pid, const std::string& program);

    std::vector<ProcessInfo> Snapshot() const;
    // The front end to show: the running one the unit knows best, else the
    // one that ended last. False when none ever ran.
    bool FrontEnd(const std::vector<int32_t>& connectedPids, ProcessInfo* out) const;
    // Output lines after number since: {"n", "text", "program", "pid"}.
    nlohmann::json Console(uint64_t since, size_t limit) const;
    // The number of the latest output line (0: none yet).
    uint64_t ConsoleLines() const;

    // Ended programs kept in the history.
    static constexpr size_t kEndedKept = 32;

  private:
    struct Line {
        uint64_t n;
        int32_t pid;
        std::string program;  // file name
        std::string text;     // "program[pid]: line"
    };
    struct Reader {
        std::thread thread;
        std::atomic<bool> done{false};
    };

    void ReapLoop();
    void ReadOutput(int fd, Reader* self);
    void AddLine(int32_t pid, const std::string& program, const std::string& text);
    // The file name of the program the unit knows at this pid (empty: none).
    std::string KnownName(int32_t pid) const;
    // The file name a line of this pid is shown under.
    std::string NameOf(int32_t pid) const;
    void PruneLocked();
    void JoinEndedReaders();

    std::map<std::string, std::string> env_;  // guarded by mutex_
    std::function<void(int32_t)> onStart_;
    std::function<void(int32_t)> onEnd_;
    const WinePrefix* wine_ = nullptr;
    Changes* changes_;
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<ProcessInfo> processes_;
    std::deque<Line> console_;
    uint64_t consoleNext_ = 1;
    bool stopping_ = false;
    int children_ = 0;  // started and not yet reaped (that we know of)
    std::thread reaper_;
    std::list<Reader> readers_;
};

}  // namespace headunit
