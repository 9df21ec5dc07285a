/*
 * Starts headunit-sim as a child process and talks to it over HTTP on the loopback address.
 * Sim::Start builds the command line, spawns the child and gives its two output pipes to reader
 * threads, which fill out_ and err_ under mutex_; the port is then read from out_. Requests need
 * that port, so they belong after a successful Start. WaitState repeats State and, in lockstep,
 * Advance until a predicate holds. Stop ends the process group, then joins the readers; the
 * destructor calls it too.
 */
#include "tests/integration/sim_harness.h"

#include <fcntl.h>
#include <httplib.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

extern char** environ;

namespace simtest {

namespace {

std::string Env(const char* name, const char* fallback) {
    const char* v = std::getenv(name);
    return v != nullptr && *v != '\0' ? v : fallback;
}

}  // namespace

std::string BinaryDir() {
    return Env("QZ_BINARY_DIR", QZ_TEST_BINARY_DIR);
}
std::string SourceDir() {
    return Env("QZ_SOURCE_DIR", QZ_TEST_SOURCE_DIR);
}
std::string ProgramsDir() {
    return Env("QZ_PROGRAMS_DIR", (BinaryDir() + "/bin").c_str());
}

namespace {

// Folders made for the tests, removed when the test program ends.
struct TempDirs {
    std::mutex mutex;
    std::vector<std::string> dirs;
    ~TempDirs() {
        for (const std::string& d : dirs) {
            std::error_code ec;
            std::filesystem::remove_all(d, ec);
        }
    }
};

TempDirs& TheTempDirs() {
    static TempDirs dirs;
    return dirs;
}

}  // namespace

std::string MakeTempDir(const std::string& tag) {
    std::string pattern = Env("TMPDIR", "/tmp") + "/" + tag + "-XXXXXX";
    // mkdtemp writes the unique name over the six X in pattern itself, so pattern holds the real
    // path afterwards. On failure the caller gets an empty string and nothing is recorded for
    // removal.
    if (mkdtemp(&pattern[0]) == nullptr) {
        return std::string();
    }
    TempDirs& t = TheTempDirs();
    std::lock_guard<std::mutex> lock(t.mutex);
    t.dirs.push_back(pattern);
    return pattern;
}

bool CopyProgram(const std::string& from, const std::string& to) {
    std::ifstream in(from, std::ios::binary);
    if (!in) {
        return false;
    }
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::ofstream out(to, std::ios::binary | std::ios::trunc);
    out << bytes;
    // Closed before the check, so that a failure to write out the last buffered bytes counts too.
    out.close();
    return out.good() && chmod(to.c_str(), 0755) == 0;
}

bool WriteText(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    return out.good();
}

bool Exists(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0;
}

Sim::~Sim() {
    Stop();
}

// Runs on a reader thread until the pipe ends or fails. The read happens outside the lock, so Log
// and the port search in Start do not wait for a silent child.
void Sim::Drain(int fd, std::string* into) {
    char chunk[4096];
    for (;;) {
        const ssize_t n = read(fd, chunk, sizeof chunk);
        if (n <= 0) {
            break;
        }
        std::lock_guard<std::mutex> lock(mutex_);
        into->append(chunk, static_cast<size_t>(n));
    }
    close(fd);
}

bool Sim::Start(const std::string& root, const Config& config, std::string* error) {
    root_ = root;
    std::string programs = config.programs;
    if (programs.empty()) {
        programs = MakeTempDir("sim-no-programs");
    }
    std::vector<std::string> args = {
        BinaryDir() + "/bin/headunit-sim", "--root",     root,         "--port", "0", "--speed",
        std::to_string(config.speed),      "--headless", "--programs", programs};
    // The Wine prefixes of Windows programs (one per simulator at a time).
    const std::string prefixes = Env("QZ_WINE_PREFIXES", "");
    if (!prefixes.empty()) {
        args.push_back("--wine-prefixes");
        args.push_back(prefixes);
    }
    bool gpsChosen = false;
    for (const std::string& a : config.args) {
        gpsChosen = gpsChosen || a.rfind("--gps", 0) == 0 || a == "--no-gps";
    }
    if (!gpsChosen) {
        args.push_back("--no-gps");
    }
    lockstep_ = config.lockstep;
    stepMs_ = config.stepMs;
    if (lockstep_) {
        args.push_back("--lockstep");
    }
    args.insert(args.end(), config.args.begin(), config.args.end());
    // argv points into the strings of args, so args must not change from here until the spawn.
    std::vector<char*> argv;
    for (std::string& a : args) {
        argv.push_back(&a[0]);
    }
    argv.push_back(nullptr);

    int out[2];
    int err[2];
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) {
        *error = "pipe";
        return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // Its own process group: Stop can end everything it started.
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    const int rc = posix_spawn(&pid_, argv[0], &actions, &attr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    // The parent's write ends must go: with one still open, the readers would never see the end of
    // the pipes and Stop would hang in join.
    close(out[1]);
    close(err[1]);
    if (rc != 0) {
        close(out[0]);
        close(err[0]);
        pid_ = -1;
        *error = std::string("cannot start ") + argv[0];
        return false;
    }
    errReader_ = std::thread([this, fd = err[0]] { Drain(fd, &err_); });
    outReader_ = std::thread([this, fd = out[0]] { Drain(fd, &out_); });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            const size_t at = out_.find("headunit-sim: http://127.0.0.1:");
            // Output can arrive in pieces, so the port counts only once its line is complete: "81"
            // may be the start of "8123". 31 is the length of the searched text, which puts atoi
            // on the first digit.
            if (at != std::string::npos && out_.find('\n', at) != std::string::npos) {
                port_ = std::atoi(out_.c_str() + at + 31);
                break;
            }
        }
        int status = 0;
        // An early exit ends the wait at once. The child is reaped here, so pid_ goes back to -1
        // to keep Stop from signalling a number that may by then belong to another process.
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (port_ <= 0) {
        // Stop joins the readers, so the log in the message below holds everything they received.
        Stop();
        *error = "the simulator did not come up:\n" + Log();
        return false;
    }
    return true;
}

// Returns the raw waitpid status: on Linux an exit code of 3 comes back as 768. Without a running
// child, as on a second call, the result is -1.
int Sim::Stop() {
    int result = -1;
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
        int status = 0;
        bool ended = false;
        while (std::chrono::steady_clock::now() < deadline) {
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                ended = true;
                result = status;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        // Whatever is left of the group goes now.
        kill(-pid_, SIGKILL);
        // The group has just had SIGKILL, so this wait only reaps the simulator; result stays -1.
        if (!ended) {
            waitpid(pid_, &status, 0);
        }
        pid_ = -1;
    }
    // The joins come after the kill: a program the simulator started may hold the pipes' write
    // ends, and a reader finishes only when the last one closes.
    if (outReader_.joinable()) {
        outReader_.join();
    }
    if (errReader_.joinable()) {
        errReader_.join();
    }
    return result;
}

std::string Sim::Log() {
    std::lock_guard<std::mutex> lock(mutex_);
    return err_;
}

// No answer leaves the default Reply, with status 0 and null json. The parse is told not to throw;
// it marks a bad body as discarded, which becomes null here.
static Sim::Reply ToReply(const httplib::Result& r) {
    Sim::Reply reply;
    if (!r) {
        return reply;
    }
    reply.status = r->status;
    reply.body = r->body;
    reply.json = nlohmann::json::parse(r->body, nullptr, false);
    if (reply.json.is_discarded()) {
        reply.json = nullptr;
    }
    return reply;
}

Sim::Reply Sim::Get(const std::string& path) {
    httplib::Client client("127.0.0.1", port_);
    client.set_connection_timeout(5, 0);
    client.set_read_timeout(10, 0);
    return ToReply(client.Get(path.c_str()));
}

Sim::Reply Sim::Post(const std::string& path, const std::string& body) {
    httplib::Client client("127.0.0.1", port_);
    client.set_connection_timeout(5, 0);
    client.set_read_timeout(10, 0);
    return ToReply(client.Post(path.c_str(), body, "application/json"));
}

nlohmann::json Sim::State() {
    return Get("/api/state").json;
}

Sim::Reply Sim::Advance(uint64_t ms) {
    httplib::Client client("127.0.0.1", port_);
    client.set_connection_timeout(5, 0);
    // The unit waits up to its own limit for its programs.
    client.set_read_timeout(60, 0);
    const std::string body = "{\"advance_ms\": " + std::to_string(ms) + "}";
    return ToReply(client.Post("/api/clock", body, "application/json"));
}

// Looks at the state before checking the deadline, so even a deadline of zero gives one look. In
// lockstep each failed look but the last moves the unit on by stepMs_: at 100 ms, a condition
// first seen at the third look has cost 200 ms of unit time. A request under way can overrun the
// deadline by its own timeouts.
bool Sim::WaitState(const std::function<bool(const nlohmann::json&)>& holds, nlohmann::json* last,
                    std::chrono::milliseconds deadline) {
    const auto end = std::chrono::steady_clock::now() + deadline;
    nlohmann::json s;
    for (;;) {
        s = State();
        bool ok = false;
        try {
            ok = !s.is_null() && holds(s);
        } catch (const nlohmann::json::exception&) {
            ok = false;  // a field the predicate reads is not there (yet)
        }
        if (ok) {
            break;
        }
        if (std::chrono::steady_clock::now() >= end) {
            if (last != nullptr) {
                *last = s;
            }
            return false;
        }
        if (lockstep_) {
            const Reply r = Advance(stepMs_);
            if (r.status != 200) {
                // The unit says why in its log, which the caller shows.
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            continue;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (last != nullptr) {
        *last = s;
    }
    return true;
}

}  // namespace simtest
