/*
 * Starts programs with posix_spawn, collects their output and records how they ended. Launch puts
 * an entry on the process list and hands the read end of a socket to a new reader thread, which
 * turns the bytes into named, numbered console lines. One reaper thread waits for children and
 * writes exit codes or signals into the same list. The list, the console and the variables are
 * shared under one mutex, which is not recursive, so the methods that take it must be called
 * without it. At shutdown the programs end first, then the reaper, then the readers.
 */
#include "sim/headunit/processes.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <iterator>
#include <set>

#include "platform/clock.h"
#include "platform/portable/control.h"
#include "platform/portable/ini_document.h"
#include "sim/headunit/log.h"
#include "sim/headunit/proc_files.h"
#include "sim/headunit/unit.h"

extern char** environ;

namespace headunit {
namespace {

constexpr size_t kConsoleLines = 4000;

std::string FileName(const std::string& path) {
    const size_t cut = path.find_last_of("\\/");
    return cut == std::string::npos ? path : path.substr(cut + 1);
}

// The kernel's short name, which Linux cuts to 15 bytes. A zombie still has one, so the reaper can
// ask for it before waitpid; once the process is reaped the result is empty.
std::string Comm(int32_t pid) {
    std::string name = ReadProcFile("/proc/" + std::to_string(pid) + "/comm", 256);
    while (!name.empty() && name.back() == '\n') {
        name.pop_back();
    }
    return name;
}

// The target path a program was started with, from its environment.
std::string ModuleOf(int32_t pid) {
    static const std::string kName = "HEADUNIT_MODULE=";
    const std::string env = ReadProcFile("/proc/" + std::to_string(pid) + "/environ");
    // The entries are separated by zero bytes. Comparing only at the start of each one keeps a
    // variable whose name merely ends in this one from matching.
    for (size_t at = 0; at < env.size();) {
        const size_t end = std::min(env.find('\0', at), env.size());
        if (env.compare(at, kName.size(), kName) == 0) {
            return env.substr(at + kName.size(), end - at - kName.size());
        }
        at = end + 1;
    }
    return std::string();
}

// Whether the process runs Wine's loader (a Windows program).
bool IsWineProcess(int32_t pid) {
    char target[4096];
    const std::string link = "/proc/" + std::to_string(pid) + "/exe";
    const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
    if (n <= 0) {
        return false;
    }
    // readlink does not terminate the text, so the length comes from n.
    const std::string exe = FileName(std::string(target, static_cast<size_t>(n)));
    // A prefix test, because the loader goes by several names: wine, wine64 and wine64-preloader
    // all match.
    return exe.compare(0, 4, "wine") == 0;
}

// Processes whose parent is this one.
std::vector<int32_t> OwnChildren() {
    std::vector<int32_t> out;
    const pid_t self = getpid();
    DIR* dir = opendir("/proc");
    if (dir == nullptr) {
        return out;
    }
    while (dirent* e = readdir(dir)) {
        char* end = nullptr;
        const long pid = std::strtol(e->d_name, &end, 10);
        // Entries that are not all digits, such as self or meminfo, are not processes.
        if (end == e->d_name || *end != '\0') {
            continue;
        }
        const std::string stat = ReadProcFile(std::string("/proc/") + e->d_name + "/stat", 4096);
        // pid (comm) state ppid ...: the comm may hold spaces, so start after
        // the last ')'.
        const size_t close = stat.rfind(')');
        if (close == std::string::npos) {
            continue;
        }
        char state = 0;
        long ppid = 0;
        // Zombies are left out: they have ended and only wait for the reaper, so End has nothing
        // to signal. For "12 (a) b) S 7 1" the scan starts after the last parenthesis and gives
        // state S and parent 7.
        if (std::sscanf(stat.c_str() + close + 1, " %c %ld", &state, &ppid) == 2 && ppid == self &&
            state != 'Z') {
            out.push_back(static_cast<int32_t>(pid));
        }
    }
    closedir(dir);
    return out;
}

std::string Trim(const std::string& s) {
    const size_t a = s.find_first_not_of(" \t\r\n");
    if (a == std::string::npos) {
        return std::string();
    }
    const size_t b = s.find_last_not_of(" \t\r\n");
    return s.substr(a, b - a + 1);
}

}  // namespace

// changes is kept as a pointer and used from the reaper and reader threads, so it must outlive
// this object.
Processes::Processes(std::map<std::string, std::string> env, Changes* changes)
    : env_(std::move(env)), changes_(changes) {}

// The order matters: a reader returns when its socket reaches the end, which needs every process
// holding the write end to be gone. Joining the readers before StopAll could wait forever.
Processes::~Processes() {
    StopAll(500);
    // Every writer has ended: the readers reach the end of their input.
    for (Reader& r : readers_) {
        if (r.thread.joinable()) {
            r.thread.join();
        }
    }
}

void Processes::Start() {
    // Without this role an orphaned grandchild would go to another ancestor or to init, and its
    // exit code would not arrive here. A failure is only logged, since direct children can still
    // be reaped.
    if (prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) {
        Log("cannot become the subreaper: %s", std::strerror(errno));
    }
    reaper_ = std::thread([this] { ReapLoop(); });
}

void Processes::SetEnv(const std::string& name, const std::string& value) {
    std::lock_guard<std::mutex> lock(mutex_);
    env_[name] = value;
}

// pidOut may be null, error may not. True means that the program was spawned; it may already have
// ended when this returns.
bool Processes::Launch(const std::string& targetPath, const std::string& commandLine,
                       const std::string& origin, int32_t* pidOut, std::string* error) {
    std::string host;
    if (!plat::host::MapTargetPath(targetPath, &host)) {
        *error = "the path leaves the disk: " + targetPath;
        return false;
    }
    struct stat st {};
    // A folder usually has execute bits too, hence the test for a regular file. One execute bit of
    // the three is enough: 0644 & 0111 is 0, 0744 & 0111 is 0100.
    if (::stat(host.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || (st.st_mode & 0111) == 0) {
        *error = "no program at " + targetPath;
        return false;
    }
    // The environment: the simulator's own without the unit's variables,
    // then the unit's, then the program's own target path.
    std::map<std::string, std::string> unitEnv;
    {
        // Copied so that the lock is not held while the strings are built. A SetEnv from now on
        // reaches the next program, not this one.
        std::lock_guard<std::mutex> lock(mutex_);
        unitEnv = env_;
    }
    std::vector<std::string> env;
    for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
        const std::string entry = *e;
        const std::string name = entry.substr(0, entry.find('='));
        if (unitEnv.count(name) == 0 && name != "HEADUNIT_MODULE") {
            env.push_back(entry);
        }
    }
    // A Windows program runs under Wine: its prefix's variables win.
    const bool windows = IsWindowsProgram(host);
    if (windows) {
        if (wine_ == nullptr || !wine_->Ready()) {
            *error = "no Wine to start " + targetPath;
            return false;
        }
        for (const auto& kv : wine_->Environment()) {
            unitEnv[kv.first] = kv.second;
        }
    }
    for (const auto& kv : unitEnv) {
        env.push_back(kv.first + "=" + kv.second);
    }
    env.push_back("HEADUNIT_MODULE=" + targetPath);
    // The pointers lead into the strings of env, so env must stay unchanged until the spawn has
    // returned. The same holds for argv and args.
    std::vector<char*> envp;
    for (std::string& s : env) {
        envp.push_back(&s[0]);
    }
    envp.push_back(nullptr);
    // A Linux program gets the command line as one argument. Wine builds
    // the Windows command line from its arguments, quoting any with a
    // blank: it gets the words, and never an empty one.
    std::vector<std::string> args;
    if (windows) {
        args = {"wine", host};
        std::string word;
        // The added blank closes the last word. "-a  b" gives the words -a and b; the second of
        // the two blanks finds an empty word and adds nothing.
        for (char c : commandLine + " ") {
            if (c == ' ' || c == '\t') {
                if (!word.empty()) {
                    args.push_back(word);
                }
                word.clear();
            } else {
                word.push_back(c);
            }
        }
    } else {
        // An empty command line is still passed, as an empty argv[1].
        args = {host, commandLine};
    }
    std::vector<char*> argv;
    for (std::string& a : args) {
        argv.push_back(&a[0]);
    }
    argv.push_back(nullptr);

    // A socket rather than a pipe: each write comes with the pid of the
    // process that made it, so the lines of a program's own children are
    // told from its own.
    int out[2];
    // Close-on-exec keeps programs started later from inheriting these ends and holding the stream
    // open. The copies that dup2 makes at 1 and 2 in the child do not carry the flag.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, out) != 0) {
        *error = std::string("socketpair: ") + std::strerror(errno);
        return false;
    }
    // Credentials are switched on before the spawn, so the very first bytes carry a pid. The
    // shutdown closes the unused direction, towards the program.
    const int yes = 1;
    ::setsockopt(out[0], SOL_SOCKET, SO_PASSCRED, &yes, sizeof yes);
    ::shutdown(out[0], SHUT_WR);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // A program that reads its standard input gets the end of it at once instead of sharing the
    // simulator's terminal.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, out[1], 2);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // Blocked and ignored signals survive an exec. Clearing both lets the SIGTERM of End reach a
    // program even if the launching thread had it blocked.
    sigset_t none;
    sigemptyset(&none);
    sigset_t all;
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t pid = -1;
    int rc;
    {
        // The reaper must not see the child end before it is on the list.
        std::lock_guard<std::mutex> lock(mutex_);
        // wine is searched in PATH, a Linux program is given by its full host path. Both calls
        // return the error number rather than setting errno, so rc is what strerror gets below.
        rc = windows ? posix_spawnp(&pid, "wine", &actions, &attr, argv.data(), envp.data())
                     : posix_spawn(&pid, host.c_str(), &actions, &attr, argv.data(), envp.data());
        if (rc == 0) {
            ProcessInfo info;
            info.pid = pid;
            info.program = targetPath;
            info.args = commandLine;
            info.origin = origin;
            info.startMs = plat::GetTickCount();
            processes_.push_back(info);
            ++children_;
        }
    }
    // The parent gives up its write end here as well: as long as it stayed open, the reader would
    // never see the end of the output.
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    ::close(out[1]);
    if (rc != 0) {
        ::close(out[0]);
        *error = "cannot start " + targetPath + ": " + std::strerror(rc);
        return false;
    }
    // Wakes a reaper that is resting because it had no child.
    cv_.notify_all();
    // Called without the lock, so the hook may use this object. A program that ends quickly can be
    // reaped first, so the end hook may run before this one.
    if (onStart_) {
        onStart_(pid);
    }
    Log("started %s (pid %d, %s) command line \"%s\"", targetPath.c_str(), pid, origin.c_str(),
        commandLine.c_str());
    // Must run outside the lock, which it takes itself. Clearing finished readers at each launch
    // keeps their threads from piling up.
    JoinEndedReaders();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        readers_.emplace_back();
        // A list keeps its elements in place, so this pointer stays good while other readers come
        // and go. The thread is assigned under the lock, so JoinEndedReaders cannot find a reader
        // that is done but has no thread yet.
        Reader* reader = &readers_.back();
        reader->thread = std::thread([this, fd = out[0], reader] { ReadOutput(fd, reader); });
    }
    changes_->Bump();
    if (pidOut != nullptr) {
        *pidOut = pid;
    }
    return true;
}

void Processes::Boot(const std::string& startListHostPath) {
    std::string text;
    plat::host::IniDocument doc;
    // Takes at most 1 MiB (1 << 20). A list that opens but is empty is not missing and goes on to
    // the parser.
    if (!ReadSmallFile(startListHostPath, 1 << 20, &text) && text.empty()) {
        Log("boot: no start list at %s", startListHostPath.c_str());
        return;
    }
    if (!doc.Load(text.data(), text.size())) {
        Log("boot: the start list does not parse");
        return;
    }
    const uint32_t count = doc.KeyCount("Run");
    std::vector<std::string> values;
    for (uint32_t i = 0; i < count; ++i) {
        const char* key = doc.KeyName("Run", i);
        std::string value;
        if (key != nullptr && doc.Get("Run", key, &value)) {
            values.push_back(value);
        }
    }
    size_t started = 0;
    for (const std::string& raw : values) {
        const std::string value = Trim(raw);
        if (value.empty()) {
            continue;
        }
        // A leading backslash marks a full target path. "Nav\nav.exe" becomes "\Apps\Nav\nav.exe",
        // while "\Nav\nav.exe" stays as it is.
        const std::string target = value[0] == '\\' ? value : "\\Apps\\" + value;
        std::string error;
        // A program that cannot be started is logged and the rest of the list goes on.
        if (Launch(target, "", "boot", nullptr, &error)) {
            ++started;
        } else {
            Log("boot: %s", error.c_str());
        }
    }
    Log("boot: the start list named %zu program%s to start", started, started == 1 ? "" : "s");
}

void Processes::Note(int32_t pid, const std::string& program) {
    if (pid <= 0) {
        return;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    for (ProcessInfo& p : processes_) {
        // Only a running entry matches, because the system reuses pids: an ended program with this
        // number keeps its record and the new one gets its own.
        if (p.pid == pid && p.running) {
            // What the shell launched keeps the path it was launched with; for a program started
            // by a program, the latest hello wins.
            if (p.program.empty() || p.origin == "program") {
                p.program = program;
            }
            return;
        }
    }
    // This entry does not raise children_, and the reaper does not lower the count for the origin
    // "program".
    ProcessInfo info;
    info.pid = pid;
    info.program = program;
    info.origin = "program";
    info.startMs = plat::GetTickCount();
    processes_.push_back(info);
}

void Processes::ReapLoop() {
    for (;;) {
        siginfo_t info{};
        // WNOWAIT leaves the ended child a zombie, so its name can still be read from /proc before
        // waitpid removes it.
        const int rc = ::waitid(P_ALL, 0, &info, WEXITED | WNOWAIT);
        if (rc != 0) {
            if (errno == EINTR) {
                continue;
            }
            // Mostly reached when there is no child at all. An orphan can be handed over without
            // any notification, so the wait is limited to 200 ms. stopping_ is looked at only
            // here: while children remain, the reaper goes on reaping.
            std::unique_lock<std::mutex> lock(mutex_);
            if (stopping_) {
                return;
            }
            cv_.wait_for(lock, std::chrono::milliseconds(200));
            continue;
        }
        const int32_t pid = info.si_pid;
        const std::string comm = Comm(pid);
        int status = 0;
        std::string name;
        {
            // Reaped and recorded at once: a name looked up meanwhile finds
            // either the process in /proc or its record here.
            std::lock_guard<std::mutex> lock(mutex_);
            // Does not block, since waitid has already reported this child as ended.
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
            ProcessInfo* p = nullptr;
            for (ProcessInfo& candidate : processes_) {
                if (candidate.pid == pid && candidate.running) {
                    p = &candidate;
                }
            }
            // A process that never said hello is recorded only now, under its kernel name and with
            // startMs left at 0.
            if (p == nullptr) {
                ProcessInfo unknown;
                unknown.pid = pid;
                unknown.program = comm;
                unknown.origin = "program";
                processes_.push_back(unknown);
                p = &processes_.back();
            } else if (p->origin != "program") {
                --children_;
            }
            p->running = false;
            p->endMs = plat::GetTickCount();
            // One of the two fields keeps its default: exit code 3 gives exitCode 3 and signal 0,
            // a SIGKILL gives exitCode -1 and signal 9.
            if (WIFEXITED(status)) {
                p->exitCode = WEXITSTATUS(status);
            } else if (WIFSIGNALED(status)) {
                p->signal = WTERMSIG(status);
            }
            name = p->program;
            if (p->signal != 0) {
                Log("%s (pid %d) was ended by signal %d (%s)", name.c_str(), pid, p->signal,
                    strsignal(p->signal));
            } else {
                Log("%s (pid %d) exited with code %d", name.c_str(), pid, p->exitCode);
            }
            // Last in the block, because erasing from the vector makes p invalid.
            PruneLocked();
        }
        // Runs without the lock, so the hook may call Snapshot or FrontEnd. No other process is
        // reaped until it returns.
        if (onEnd_) {
            onEnd_(pid);
        }
        cv_.notify_all();
        changes_->Bump();
    }
}

void Processes::StopAll(int graceMs) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (stopping_) {
            return;
        }
    }
    // stopping_ is set only after this, so the reaper still records how these programs ended.
    End(graceMs, [](int32_t) { return true; });
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    cv_.notify_all();
    // The lock is free again here; the reaper needs it to see stopping_ and leave.
    if (reaper_.joinable()) {
        reaper_.join();
    }
}

void Processes::End(int graceMs, const std::function<bool(int32_t)>& which) {
    // With graceMs 500, SIGTERM goes out at 0 ms, SIGKILL in each round from 500 ms on, and the
    // loop gives up at about 3500 ms. A process that first shows up after the deadline gets
    // SIGKILL straight away.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(graceMs);
    std::set<int32_t> termed;
    // Programs started by programs are reparented here when their parent
    // ends: keep going until nothing is left.
    for (;;) {
        // Asked from /proc in each round rather than from processes_, which does not know a
        // grandchild that never said hello.
        std::vector<int32_t> children = OwnChildren();
        children.erase(std::remove_if(children.begin(), children.end(),
                                      [&](int32_t pid) { return !which(pid); }),
                       children.end());
        if (children.empty()) {
            break;
        }
        const bool late = std::chrono::steady_clock::now() >= deadline;
        for (int32_t pid : children) {
            // termed makes SIGTERM a single request per pid, although the loop comes round about
            // every 20 ms.
            if (late) {
                ::kill(pid, SIGKILL);
            } else if (termed.insert(pid).second) {
                ::kill(pid, SIGTERM);
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        // Even SIGKILL does not end a process stuck in the kernel, so the wait needs a limit.
        if (std::chrono::steady_clock::now() >= deadline + std::chrono::seconds(3)) {
            Log("programs still running");
            break;
        }
    }
}

std::vector<int32_t> Processes::RunningFrontEnds() const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<int32_t> pids;
    for (const ProcessInfo& p : processes_) {
        if (p.running && IsFrontEndProgram(p.program)) {
            pids.push_back(p.pid);
        }
    }
    return pids;
}

// Returns a copy, which the caller can walk while the reaper changes the list.
std::vector<ProcessInfo> Processes::Snapshot() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return processes_;
}

bool Processes::FrontEnd(const std::vector<int32_t>& connectedPids, ProcessInfo* out) const {
    std::lock_guard<std::mutex> lock(mutex_);
    const ProcessInfo* connected = nullptr;
    const ProcessInfo* running = nullptr;
    const ProcessInfo* ended = nullptr;
    for (const ProcessInfo& p : processes_) {
        if (!IsFrontEndProgram(p.program)) {
            continue;
        }
        // Each match overwrites the one before, so among several running front ends the one
        // recorded last wins. The pointers stay valid because the lock is held until the entry has
        // been copied out.
        if (p.running) {
            running = &p;
            for (int32_t pid : connectedPids) {
                if (pid == p.pid) {
                    connected = &p;
                }
            }
        } else if (ended == nullptr || p.endMs >= ended->endMs) {
            ended = &p;
        }
    }
    const ProcessInfo* pick = connected ? connected : running ? running : ended;
    if (pick == nullptr) {
        return false;
    }
    *out = *pick;
    return true;
}

// The caller holds mutex_. With 34 ended entries and 32 kept, the first two ended ones in the list
// go; list order is the order of recording, not of ending.
void Processes::PruneLocked() {
    size_t ended = 0;
    for (const ProcessInfo& p : processes_) {
        ended += p.running ? 0 : 1;
    }
    // The oldest ended ones go first; running ones always stay.
    for (auto it = processes_.begin(); ended > kEndedKept && it != processes_.end();) {
        if (!it->running) {
            it = processes_.erase(it);
            --ended;
        } else {
            ++it;
        }
    }
}

void Processes::JoinEndedReaders() {
    std::list<Reader> ended;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (auto it = readers_.begin(); it != readers_.end();) {
            // Taken before the splice, which moves the node to the other list; stepping on from it
            // afterwards would walk that list instead.
            auto next = std::next(it);
            if (it->done.load()) {
                ended.splice(ended.end(), readers_, it);
            }
            it = next;
        }
    }
    // Joined without the lock, so nobody else waits for these threads to finish.
    for (Reader& r : ended) {
        r.thread.join();
    }
}

std::string Processes::KnownName(int32_t pid) const {
    std::lock_guard<std::mutex> lock(mutex_);
    // Searched from the newest entry, so a reused pid gives its latest program. Ended entries
    // count too: output is often read after its writer has gone.
    for (auto it = processes_.rbegin(); it != processes_.rend(); ++it) {
        if (it->pid == pid && !it->program.empty()) {
            return FileName(it->program);
        }
    }
    return std::string();
}

std::string Processes::NameOf(int32_t pid) const {
    std::string name = KnownName(pid);
    if (!name.empty()) {
        return name;
    }
    // Started by a program and not yet known. Under Wine the process is
    // named after its .exe, and its environment is that of the first Wine
    // program of its line (Wine's children inherit the Linux environment,
    // not the one given to CreateProcess).
    const std::string comm = Comm(pid);
    if (!comm.empty() && IsWineProcess(pid)) {
        return comm;
    }
    // A Linux program's target path is in its environment.
    const std::string module = ModuleOf(pid);
    if (!module.empty()) {
        return FileName(module);
    }
    if (!comm.empty()) {
        return comm;
    }
    // Gone from /proc: it has been reaped, and the reaper recorded it (under
    // the lock) before anyone could look again.
    name = KnownName(pid);
    return name.empty() ? "?" : name;
}

// Called from several reader threads at once. The line and its feed go to stderr in one write,
// which helps to keep lines whole, and before the lock, so a slow terminal does not hold up the
// process list.
void Processes::AddLine(int32_t pid, const std::string& program, const std::string& text) {
    const std::string tagged = program + "[" + std::to_string(pid) + "]: " + text;
    const std::string line = tagged + "\n";
    ssize_t ignored = ::write(STDERR_FILENO, line.data(), line.size());
    (void)ignored;
    std::lock_guard<std::mutex> lock(mutex_);
    // The number is given under the lock, so console_ stays in rising order. Dropped lines do not
    // give their numbers back.
    console_.push_back(Line{consoleNext_++, pid, program, tagged});
    while (console_.size() > kConsoleLines) {
        console_.pop_front();
    }
    changes_->Bump();
}

uint64_t Processes::ConsoleLines() const {
    std::lock_guard<std::mutex> lock(mutex_);
    // Counts dropped lines as well: after 4100 lines this is 4100, though only 4000 are kept.
    return consoleNext_ - 1;
}

void Processes::ReadOutput(int fd, Reader* self) {
    // What each writer has sent since its last line feed.
    std::map<int32_t, std::string> pending;
    // Each writer's name, found once: it stays known after the writer ended.
    // What the unit knows of a pid (the program it started, or the one that
    // said hello from that process) comes first: a program under Wine
    // started by a program is found by its hello, not by its parent.
    std::map<int32_t, std::string> names;
    auto add = [&](int32_t pid, const std::string& text) {
        std::string& name = names[pid];
        // Asked again for each line, because a hello may arrive after the first output and bring a
        // better name. NameOf, which reads /proc, is used only until some name has been found.
        const std::string known = KnownName(pid);
        if (!known.empty()) {
            name = known;
        } else if (name.empty()) {
            name = NameOf(pid);
        }
        AddLine(pid, name, text);
    };
    char chunk[4096];
    // Room for one credentials message, aligned because the CMSG macros read the buffer as
    // cmsghdr.
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(ucred))];
    for (;;) {
        // Built anew each time: recvmsg overwrites msg_controllen with the length it used.
        iovec iov{chunk, sizeof chunk};
        msghdr msg{};
        msg.msg_iov = &iov;
        msg.msg_iovlen = 1;
        msg.msg_control = control;
        msg.msg_controllen = sizeof control;
        const ssize_t n = ::recvmsg(fd, &msg, MSG_CMSG_CLOEXEC);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // Zero means that every copy of the write end is closed, including those held by the
        // program's own children.
        if (n <= 0) {
            break;
        }
        // One read holds the bytes of one writer (the kernel does not merge
        // writes of different senders).
        int32_t pid = 0;
        for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c)) {
            if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_CREDENTIALS) {
                ucred cred{};
                // Copied out bytewise, as CMSG_DATA need not be aligned for a ucred.
                std::memcpy(&cred, CMSG_DATA(c), sizeof cred);
                pid = cred.pid;
            }
        }
        // Kept per pid, so half a line of one writer is not joined to another's. "ab\ncd" gives
        // the line ab and leaves cd to wait for that writer's next bytes.
        std::string& text = pending[pid];
        text.append(chunk, static_cast<size_t>(n));
        size_t start = 0;
        for (size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1) {
            std::string line = text.substr(start, nl - start);
            // Windows programs commonly end their lines with \r\n.
            while (!line.empty() && line.back() == '\r') {
                line.pop_back();
            }
            add(pid, line);
        }
        text.erase(0, start);
        // A line that never ends is cut.
        if (text.size() > 4096) {
            // The size is checked after a whole read, so the piece can be longer than 4096: with
            // 4096 bytes waiting and 904 more read, 5000 go out as one line.
            add(pid, text);
            text.clear();
        }
        // Writers with nothing waiting leave the map, so it does not grow with each child that
        // ever wrote.
        if (text.empty()) {
            pending.erase(pid);
        }
    }
    // Last words without a line feed are shown too.
    for (const auto& entry : pending) {
        add(entry.first, entry.second);
    }
    ::close(fd);
    // Must stay the last step: once it is set, JoinEndedReaders may take this reader off the list.
    self->done = true;
}

nlohmann::json Processes::Console(uint64_t since, size_t limit) const {
    std::lock_guard<std::mutex> lock(mutex_);
    nlohmann::json lines = nlohmann::json::array();
    uint64_t next = since;
    for (const Line& line : console_) {
        if (line.n > since && lines.size() < limit) {
            lines.push_back(
                {{"n", line.n}, {"text", line.text}, {"program", line.program}, {"pid", line.pid}});
            next = line.n;
        }
    }
    return {{"lines", lines}, {"next", next}};
}

}  // namespace headunit
