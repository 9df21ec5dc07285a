// Test utilities: real child processes (and, from temp_dir.h, a private
// folder per test).
#pragma once

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "tests/temp_dir.h"

// Starts real child processes for tests and exchanges results with them through environment
// variables, files and exit codes. A test finds the helper with ProgramDir, Child merges the given
// variables into the inherited environment and spawns it, and WaitForFile and ReadAll pick up what
// the child reports. Child owns the process: Wait reaps it once and remembers the result, and the
// destructor kills and reaps one that is still unreaped.
extern char** environ;

namespace testutil {

// The folder of the running test program.
inline std::string ProgramDir() {
    char buffer[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    // readlink adds no terminator, so the length comes from its return value. On failure the path,
    // and with it the folder, is empty.
    std::string exe = n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
    return exe.substr(0, exe.find_last_of('/'));
}

inline std::string ReadAll(const std::string& path) {
    // A file that cannot be opened reads as an empty string, just like an empty file.
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Waits (in real time, at most about ten seconds) until the file exists.
inline bool WaitForFile(const std::string& path) {
    // 2000 tries of 5 ms. Existence is all that is tested, so the writer must rename a finished
    // file into place, as the helper does.
    for (int i = 0; i < 2000; ++i) {
        struct stat st {};
        if (stat(path.c_str(), &st) == 0) {
            return true;
        }
        timespec ts{0, 5000000};
        nanosleep(&ts, nullptr);
    }
    return false;
}

// The environment of this process with some variables set or replaced.
inline std::vector<std::string> EnvironmentWith(
    const std::vector<std::pair<std::string, std::string>>& vars) {
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry(*e);
        bool replaced = false;
        for (const auto& kv : vars) {
            // The "=" is part of the comparison, so HELPER_OUT does not also replace a variable
            // such as HELPER_OUT2.
            if (entry.compare(0, kv.first.size() + 1, kv.first + "=") == 0) {
                replaced = true;
            }
        }
        if (!replaced) {
            env.push_back(entry);
        }
    }
    for (const auto& kv : vars) {
        env.push_back(kv.first + "=" + kv.second);
    }
    return env;
}

// A child started directly (not through the code under test).
class Child {
  public:
    Child(const std::string& program, const std::vector<std::string>& args,
          const std::vector<std::pair<std::string, std::string>>& vars,
          const std::string& outputFile = std::string()) {
        std::vector<std::string> env = EnvironmentWith(vars);
        std::vector<std::string> argStore = {program};
        argStore.insert(argStore.end(), args.begin(), args.end());
        std::vector<char*> argv;
        // The pointers refer into argStore and env, so they are taken after both vectors are
        // complete; growing a vector later could move the strings.
        for (std::string& a : argStore) {
            argv.push_back(&a[0]);
        }
        argv.push_back(nullptr);
        std::vector<char*> envp;
        for (std::string& e : env) {
            envp.push_back(&e[0]);
        }
        envp.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        if (!outputFile.empty()) {
            // Descriptor 1 goes to the named file and 2 to the same name with ".err", both opened
            // in the child.
            posix_spawn_file_actions_addopen(&actions, 1, outputFile.c_str(),
                                             O_WRONLY | O_CREAT | O_TRUNC, 0600);
            posix_spawn_file_actions_addopen(&actions, 2, (outputFile + ".err").c_str(),
                                             O_WRONLY | O_CREAT | O_TRUNC, 0600);
        }
        if (posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0) {
            pid_ = -1;
        }
        posix_spawn_file_actions_destroy(&actions);
    }
    ~Child() {
        // A reaped pid may already belong to another process, so it must not be signalled.
        if (pid_ > 0 && !reaped_) {
            kill(pid_, SIGKILL);
            Wait();
        }
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    bool started() const { return pid_ > 0; }
    // This only sends the signal; Wait still has to reap the child and then returns 128 + 9 = 137.
    void Kill() { kill(pid_, SIGKILL); }
    // The exit code, 128 + the signal for a killed child, -1 when it does
    // not end within about twenty seconds (it is killed then).
    int Wait() {
        if (reaped_) {
            return status_;
        }
        // 4000 polls of 5 ms make up the limit, in real time whatever clock the platform layer
        // uses.
        for (int i = 0; i < 4000; ++i) {
            int status = 0;
            const pid_t rc = waitpid(pid_, &status, WNOHANG);
            if (rc == pid_) {
                reaped_ = true;
                status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
                return status_;
            }
            timespec ts{0, 5000000};
            nanosleep(&ts, nullptr);
        }
        kill(pid_, SIGKILL);
        // Nothing can ignore SIGKILL, so this blocking wait ends and leaves no zombie.
        waitpid(pid_, nullptr, 0);
        reaped_ = true;
        status_ = -1;
        return status_;
    }

  private:
    pid_t pid_ = -1;
    bool reaped_ = false;
    int status_ = -1;
};

}  // namespace testutil
