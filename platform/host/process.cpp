// Starting other programs of the device.
//
// The target path is mapped onto the device's disk (a path that leaves it is
// refused) and the file is started directly with posix_spawn: its resolved
// absolute path, no shell, no search path, the command line as one argument.
// The child inherits the environment, learns its own target path from
// HEADUNIT_MODULE and runs on the same unit (disk and private folder) as its
// parent. A waiter thread reaps the child and signals the process handle.
#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/host/ending.h"
#include "platform/host/handles.h"
#include "platform/module.h"
#include "platform/portable/control.h"
#include "platform/portable/head_unit.h"
#include "platform/thread.h"

extern char** environ;

namespace plat::host {
namespace {

struct ChildState : Ending {
    pid_t pid = -1;
};

class ProcessObject final : public HandleObject {
  public:
    explicit ProcessObject(std::shared_ptr<ChildState> state)
        : HandleObject(HandleKind::kProcess), state_(std::move(state)) {}
    int WaitFd() override { return state_->endFd; }
    bool TryAcquire() override { return state_->ended.load(); }
    ChildState& state() { return *state_; }

  private:
    std::shared_ptr<ChildState> state_;
};

// The handle of the child's first thread: it ends with the process.
class ChildThreadObject final : public HandleObject {
  public:
    explicit ChildThreadObject(std::shared_ptr<ChildState> state)
        : HandleObject(HandleKind::kOther), state_(std::move(state)) {}
    int WaitFd() override { return state_->endFd; }
    bool TryAcquire() override { return state_->ended.load(); }

  private:
    std::shared_ptr<ChildState> state_;
};

void* Waiter(void* raw) {
    std::unique_ptr<std::shared_ptr<ChildState>> holder(
        static_cast<std::shared_ptr<ChildState>*>(raw));
    std::shared_ptr<ChildState> s = *holder;
    holder.reset();
    int status = 0;
    pid_t rc;
    do {
        rc = waitpid(s->pid, &status, 0);
    } while (rc < 0 && errno == EINTR);
    uint32_t code = 0xFFFFFFFFu;
    if (rc == s->pid) {
        if (WIFEXITED(status)) {
            code = static_cast<uint32_t>(WEXITSTATUS(status));
        } else if (WIFSIGNALED(status)) {
            code = 128u + static_cast<uint32_t>(WTERMSIG(status));
        }
    }
    s->Finish(code);
    return nullptr;
}

// The host file a target path names, as an absolute path without links,
// when it is a regular file on the disk.
bool ResolveProgram(const std::string& targetPath, std::string* resolved) {
    std::string mapped;
    if (!MapTargetPath(targetPath, &mapped)) {
        return false;
    }
    char real[PATH_MAX];
    char root[PATH_MAX];
    if (realpath(mapped.c_str(), real) == nullptr ||
        realpath(DiskRoot().c_str(), root) == nullptr) {
        return false;
    }
    const std::string r(real);
    const std::string d(root);
    if (r.size() <= d.size() || r.compare(0, d.size(), d) != 0 || r[d.size()] != '/') {
        return false;
    }
    struct stat st {};
    if (stat(real, &st) != 0 || !S_ISREG(st.st_mode)) {
        return false;
    }
    *resolved = r;
    return true;
}

bool HasKey(const char* entry, const char* key) {
    const size_t n = std::strlen(key);
    return std::strncmp(entry, key, n) == 0 && entry[n] == '=';
}

// The parent's environment with the child's own settings put in place.
std::vector<std::string> ChildEnvironment(const std::string& targetPath) {
    std::vector<std::pair<const char*, std::string>> own = {
        {"HEADUNIT_MODULE", targetPath},
        {"HEADUNIT_DISK", DiskRoot()},
        {"HEADUNIT_RUN", RunDir()},
        // The unit's clock as it stands now: the child follows it from its
        // first reading, and the unit's changes once it joins.
        {"HEADUNIT_CLOCK", ClockOwnedByUnit() ? ClockStateText(CurrentClockState()) : ""},
    };
    std::vector<std::string> env;
    for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
        bool replaced = false;
        for (const auto& kv : own) {
            if (HasKey(*e, kv.first) && !kv.second.empty()) {
                replaced = true;
            }
        }
        if (!replaced) {
            env.emplace_back(*e);
        }
    }
    for (const auto& kv : own) {
        if (!kv.second.empty()) {
            env.push_back(std::string(kv.first) + "=" + kv.second);
        }
    }
    return env;
}

}  // namespace
}  // namespace plat::host

namespace plat {

bool CreateProcess(const std::string& targetPath, const std::string& commandLine,
                   ProcessInformation* info) {
    if (info != nullptr) {
        *info = ProcessInformation{kNullHandle, kNullHandle, 0, 0};
    }
    std::string program;
    if (!host::ResolveProgram(targetPath, &program)) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return false;
    }
    std::vector<std::string> env = host::ChildEnvironment(targetPath);
    std::vector<char*> envp;
    for (std::string& e : env) {
        envp.push_back(&e[0]);
    }
    envp.push_back(nullptr);
    std::string arg0 = program;
    std::string arg1 = commandLine;
    std::vector<char*> argv = {&arg0[0]};
    if (!commandLine.empty()) {
        argv.push_back(&arg1[0]);
    }
    argv.push_back(nullptr);

    auto state = std::make_shared<host::ChildState>();
    if (state->endFd < 0) {
        SetLastError(ERROR_ACCESS_DENIED);
        return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Nothing of this process but the standard streams reaches the child,
    // whatever was opened without close-on-exec.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        SetLastError(rc == ENOENT ? ERROR_FILE_NOT_FOUND : ERROR_ACCESS_DENIED);
        return false;
    }
    state->pid = pid;
    if (!host::StartDetachedThread(host::Waiter, state)) {
        // Without a waiter the child could never be reaped; it is not ours
        // to keep then.
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        SetLastError(ERROR_ACCESS_DENIED);
        return false;
    }
    host::CurrentHeadUnit().ProgramStarted(static_cast<int32_t>(pid));
    const Handle process = host::AddHandle(std::make_shared<host::ProcessObject>(state));
    const Handle thread = host::AddHandle(std::make_shared<host::ChildThreadObject>(state));
    if (info != nullptr) {
        *info = ProcessInformation{process, thread, static_cast<uint32_t>(pid),
                                   static_cast<uint32_t>(pid)};
    } else {
        CloseHandle(process);
        CloseHandle(thread);
    }
    SetLastError(ERROR_SUCCESS);
    return true;
}

bool GetExitCodeProcess(Handle process, uint32_t* code) {
    auto object = host::LookupHandle(process, host::HandleKind::kProcess);
    if (!object || code == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return false;
    }
    host::ChildState& s = static_cast<host::ProcessObject*>(object.get())->state();
    *code = s.ExitCodeNow();
    return true;
}

}  // namespace plat
