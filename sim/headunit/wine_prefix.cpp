#include "sim/headunit/wine_prefix.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

#include "sim/headunit/log.h"
#include "sim/headunit/prefix_copy.h"

extern char** environ;

namespace headunit {
namespace {

// The prefix's settings as this simulator writes them; a prefix whose
// marker differs is set up again.
constexpr const char* kMarker = ".headunit-sim";

// The model prefix's settings; a model whose marker differs (another Wine)
// is made again, and so is every prefix copied from it.
constexpr const char* kModelMarker = ".headunit-model";

// Runs a program with the prefix's environment, its output to /dev/null (or
// to the file outPath); waits when wait is true. Its exit code (0 when not
// waited for), -1 when it cannot start or dies of a signal.
int RunCode(const std::map<std::string, std::string>& vars, std::vector<std::string> args,
            bool wait, const std::function<int(int32_t)>* reaped = nullptr,
            const std::string& outPath = std::string()) {
    std::vector<std::string> env;
    for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
        const std::string entry = *e;
        if (vars.count(entry.substr(0, entry.find('='))) == 0) {
            env.push_back(entry);
        }
    }
    for (const auto& kv : vars) {
        env.push_back(kv.first + "=" + kv.second);
    }
    std::vector<char*> envp;
    for (std::string& s : env) {
        envp.push_back(&s[0]);
    }
    envp.push_back(nullptr);
    std::vector<char*> argv;
    for (std::string& a : args) {
        argv.push_back(&a[0]);
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (outPath.empty()) {
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    } else {
        posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0600);
    }
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        return -1;
    }
    if (!wait) {
        return 0;
    }
    int status = 0;
    pid_t got;
    do {
        got = waitpid(pid, &status, 0);
    } while (got < 0 && errno == EINTR);
    if (got < 0 && errno == ECHILD && reaped != nullptr && *reaped) {
        return (*reaped)(pid);
    }
    return got == pid && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool Run(const std::map<std::string, std::string>& vars, std::vector<std::string> args, bool wait) {
    return RunCode(vars, std::move(args), wait) == 0;
}

// Points link at target, replacing what is there in one step.
bool Repoint(const std::string& link, const std::string& target) {
    char current[4096];
    const ssize_t n = ::readlink(link.c_str(), current, sizeof current - 1);
    if (n >= 0 && std::string(current, static_cast<size_t>(n)) == target) {
        return true;
    }
    const std::string temp = link + ".new";
    ::unlink(temp.c_str());
    return ::symlink(target.c_str(), temp.c_str()) == 0 &&
           ::rename(temp.c_str(), link.c_str()) == 0;
}

// Kills every process of this user whose environment names prefix as its
// WINEPREFIX: the programs of the prefix, Wine's own among them.
void KillProgramsOf(const std::string& prefix) {
    namespace fs = std::filesystem;
    const std::string wanted = "WINEPREFIX=" + prefix;
    std::error_code ec;
    for (fs::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        const pid_t pid = static_cast<pid_t>(std::stol(name));
        if (pid == ::getpid()) {
            continue;
        }
        std::ifstream in(it->path() / "environ", std::ios::binary);
        std::string entry;
        // The environment's entries, each ended by a NUL; a bounded look.
        for (int n = 0; n < 4096 && std::getline(in, entry, '\0'); ++n) {
            if (entry == wanted) {
                ::kill(pid, SIGKILL);
                break;
            }
        }
    }
}

std::string ReadAll(const std::string& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Makes a prefix in place: wineboot, the null graphics driver.
bool MakePrefix(const std::map<std::string, std::string>& env, const std::string& prefix,
                std::string* error) {
    if (!Run(env, {"wineboot", "-i"}, true)) {
        *error = "wineboot could not make the prefix " + prefix;
        return false;
    }
    if (!Run(env,
             {"wine", "reg", "add", "HKCU\\Software\\Wine\\Drivers", "/v", "Graphics", "/d", "null",
              "/f"},
             true)) {
        *error = "cannot set the graphics driver in the prefix " + prefix;
        return false;
    }
    Run(env, {"wineserver", "-w"}, true);
    return true;
}

// What `wine --version` prints (empty when it cannot run), through the
// file scratch.
std::string WineVersion(const std::map<std::string, std::string>& env, const std::string& scratch) {
    std::string version;
    if (RunCode(env, {"wine", "--version"}, true, nullptr, scratch) == 0) {
        version = ReadAll(scratch);
    }
    ::unlink(scratch.c_str());
    return version;
}

// A fresh copy of the model prefix at prefix, the model made first when its
// marker is not wanted (missing, or of another Wine). One simulator at a time
// looks at the model (its lock).
bool CopyModel(std::map<std::string, std::string> env, const std::string& model,
               const std::string& wanted, const std::string& prefix, std::string* error) {
    namespace fs = std::filesystem;
    const int lock = ::open((model + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (lock < 0 || ::flock(lock, LOCK_EX) != 0) {
        *error = "cannot lock " + model + ".lock";
        if (lock >= 0) {
            ::close(lock);
        }
        return false;
    }
    bool ok = true;
    std::error_code ec;
    if (ReadAll(model + "/" + kModelMarker) != wanted) {
        Log("wine: making the model prefix %s (once; takes a while)", model.c_str());
        env["WINEPREFIX"] = model;
        Run(env, {"wineserver", "-k"}, true);
        fs::remove_all(model, ec);
        ::mkdir(model.c_str(), 0700);
        ok = MakePrefix(env, model, error);
        if (ok) {
            std::ofstream(model + "/" + kModelMarker) << wanted;
        }
    }
    if (ok) {
        // A server still running on an older copy keeps what it has open.
        env["WINEPREFIX"] = prefix;
        Run(env, {"wineserver", "-k"}, true);
        fs::remove_all(prefix, ec);
        ok = CopyPrefix(model, prefix, error);
    }
    ::close(lock);
    return ok;
}

}  // namespace

bool WinePrefix::Available() {
    const char* path = std::getenv("PATH");
    std::string dirs = path != nullptr ? path : "";
    size_t start = 0;
    while (start <= dirs.size()) {
        const size_t end = dirs.find(':', start);
        const std::string dir = dirs.substr(start, end == std::string::npos ? end : end - start);
        if (!dir.empty() && ::access((dir + "/wine").c_str(), X_OK) == 0) {
            return true;
        }
        if (end == std::string::npos) {
            break;
        }
        start = end + 1;
    }
    return false;
}

std::map<std::string, std::string> WinePrefix::Environment() const {
    std::map<std::string, std::string> env = {
        {"WINEPREFIX", setup_.prefix},
        {"WINEDEBUG", "-all"},
        {"WINEDLLOVERRIDES", "mscoree,mshtml="},
        // The disk is drive D: of the prefix.
        {"HEADUNIT_DISK", "D:"},
    };
    if (!setup_.preload.empty()) {
        env["LD_PRELOAD"] = setup_.preload;
    }
    return env;
}

bool WinePrefix::Prepare(const WineSetup& setup, std::string* error) {
    setup_ = setup;
    ready_ = false;
    if (!Available()) {
        *error = "wine is not installed";
        return false;
    }
    ::mkdir(setup.prefix.c_str(), 0700);
    const std::map<std::string, std::string> env = Environment();
    const std::string ports = setup.prefix + "/headunit-ports";
    const std::string marker = setup.prefix + "/" + kMarker;
    std::string wanted = "ports " + ports + "\ngraphics null\n";
    std::string modelWanted;
    if (!setup.model.empty()) {
        modelWanted = "graphics null\n" + WineVersion(env, setup.prefix + ".version");
        wanted += "model " + setup.model + "\n" + modelWanted;
    }
    if (ReadAll(marker) != wanted) {
        Log("wine: setting up the prefix %s", setup.prefix.c_str());
        if (setup.model.empty() ? !MakePrefix(env, setup.prefix, error)
                                : !CopyModel(env, setup.model, modelWanted, setup.prefix, error)) {
            return false;
        }
        for (const char* port : {"COM1", "COM4"}) {
            if (!Run(env,
                     {"wine", "reg", "add", "HKLM\\Software\\Wine\\Ports", "/v", port, "/d",
                      ports + "/" + port, "/f"},
                     true)) {
                *error = std::string("cannot set the port ") + port + " in the prefix";
                return false;
            }
        }
        Run(env, {"wineserver", "-w"}, true);
        std::ofstream(marker) << wanted;
    }
    // The links of this start, in a folder a new copy does not have yet: the
    // ptys, the disk.
    ::mkdir(ports.c_str(), 0700);
    bool ok =
        Repoint(ports + "/COM4", setup.com4) &&
        Repoint(ports + "/COM1", setup.com1.empty() ? std::string("/dev/null") : setup.com1) &&
        Repoint(setup.prefix + "/dosdevices/d:", setup.disk);
    if (!ok) {
        *error = "cannot point the prefix's links: " + std::string(std::strerror(errno));
        return false;
    }
    // The server stays a minute after the last program, so that programs
    // start warm; a warm-up program loads Wine's libraries once. The first
    // program a new server sees starts Wine's own services, which keep the
    // output they inherit as long as the server runs: on a new server (a
    // running one answers 2) the warm-up, its output on /dev/null, is waited
    // for, so that no program of the unit is the first and lends them its
    // output.
    const bool newServer = Run(env, {"wineserver", "--persistent=60"}, true);
    Run(env, {"wine", "cmd", "/c", "exit"}, newServer);
    ready_ = true;
    return true;
}

std::string WinePrefix::TakeSlot(const std::string& base) {
    ReleaseSlot();
    std::string made;
    for (char c : base + "/") {
        if (c == '/' && !made.empty()) {
            ::mkdir(made.c_str(), 0700);
        }
        made.push_back(c);
    }
    for (int slot = 0; slot < 64; ++slot) {
        const std::string prefix = base + "/slot-" + std::to_string(slot);
        const int fd = ::open((prefix + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd < 0) {
            return std::string();
        }
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            slotLock_ = fd;
            slotInUse_ = prefix + ".in-use";
            // A simulator that took the slot and did not give it back (it
            // was killed) may have left programs running in the prefix's
            // server, whose named objects the next programs would find: the
            // server and everything in it end first.
            if (::access(slotInUse_.c_str(), F_OK) == 0) {
                Log("wine: ending what the last simulator left running in %s", prefix.c_str());
                KillProgramsOf(prefix);
                const std::map<std::string, std::string> env = {{"WINEPREFIX", prefix}};
                Run(env, {"wineserver", "-k"}, true);
            }
            std::ofstream(slotInUse_) << ::getpid() << "\n";
            return prefix;
        }
        ::close(fd);
    }
    return std::string();
}

void WinePrefix::ReleaseSlot() {
    if (slotLock_ >= 0) {
        // Every program of this simulator has ended (Processes::StopAll).
        ::unlink(slotInUse_.c_str());
        ::close(slotLock_);
        slotLock_ = -1;
    }
}

int WinePrefix::SignalEvent(const std::string& helperPath, const std::string& name) const {
    if (!ready_ || name.empty()) {
        return -1;
    }
    return RunCode(Environment(), {"wine", helperPath, name}, true, &reaped_);
}

void WinePrefix::Stop() {
    if (ready_) {
        Run(Environment(), {"wineserver", "-k"}, true);
        ready_ = false;
    }
}

bool IsWindowsProgram(const std::string& hostPath) {
    char magic[2] = {0, 0};
    std::ifstream in(hostPath, std::ios::binary);
    return in.read(magic, 2) && magic[0] == 'M' && magic[1] == 'Z';
}

}  // namespace headunit
