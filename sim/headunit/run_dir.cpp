/*
 * Claims one folder below a base for a process and later deletes it, with an flock on the open
 * folder as the sign of use. Take first sweeps out dead folders through RemoveStaleRunDirs, then
 * walks the candidate names until one can be locked. The descriptor in lock_ is the claim: it
 * stays open until Remove, and the kernel drops the lock if the process dies. Sweeper and claimer
 * can meet on the same folder, so Take checks after locking that the name still leads to it.
 */
#include "sim/headunit/run_dir.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "sim/headunit/log.h"

namespace headunit {

namespace fs = std::filesystem;

namespace {

// How many names after u<pid> are tried.
constexpr int kMaxSuffix = 64;

// Any permission bit for group or others disqualifies: 0700 passes, 0750 does not.
bool PrivateFolder(const struct stat& st) {
    return S_ISDIR(st.st_mode) && st.st_uid == getuid() && (st.st_mode & 077) == 0;
}

bool Digit(char c) {
    return c >= '0' && c <= '9';
}

// The pid in "u<pid>" or "u<pid>-<n>"; 0 for any other name.
pid_t PidOfName(const std::string& name) {
    if (name.size() < 2 || name[0] != 'u') {
        return 0;
    }
    size_t i = 1;
    long long pid = 0;
    for (; i < name.size() && Digit(name[i]); ++i) {
        pid = pid * 10 + (name[i] - '0');
        // Checked after each digit, so a long run of digits ends here before pid can overflow, and
        // the cast below keeps the value.
        if (pid > 0x7FFFFFFF) {
            return 0;
        }
    }
    if (i == 1) {
        return 0;
    }
    if (i < name.size()) {
        if (name[i] != '-' || i + 1 == name.size()) {
            return 0;
        }
        for (++i; i < name.size(); ++i) {
            if (!Digit(name[i])) {
                return 0;
            }
        }
    }
    return static_cast<pid_t>(pid);
}

}  // namespace

bool RunDir::Take(const std::string& base, pid_t pid, std::string* error) {
    if (::mkdir(base.c_str(), 0700) != 0 && errno != EEXIST) {
        *error = "cannot make " + base + ": " + std::strerror(errno);
        return false;
    }
    struct stat st {};
    // lstat does not follow links, so a symbolic link at base is refused even when it leads to a
    // private folder.
    if (::lstat(base.c_str(), &st) != 0 || !PrivateFolder(st)) {
        *error = base + " is not a private folder of this user";
        return false;
    }
    RemoveStaleRunDirs(base, pid);
    std::string last;
    // A name cleared as stale between its mkdir and its lock is tried again
    // (a bounded number of times in all).
    int again = 0;
    for (int n = 0; n <= kMaxSuffix; ++n) {
        const std::string path =
            base + "/u" + std::to_string(pid) + (n == 0 ? "" : "-" + std::to_string(n));
        // A folder that already exists is a candidate too; owner, mode and lock decide below.
        if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
            last = path + ": " + std::strerror(errno);
            continue;
        }
        const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) {
            last = path + ": " + std::strerror(errno);
            continue;
        }
        struct stat held {};
        struct stat now {};
        // Ours when it is a private folder, its lock is free and it is still
        // the folder at that name (not cleared as stale meanwhile).
        if (::fstat(fd, &held) != 0 || !PrivateFolder(held)) {
            last = path + " is not a private folder of this user";
        } else if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            last = path + " is held by a running simulator";
        } else if (::lstat(path.c_str(), &now) != 0 || now.st_ino != held.st_ino ||
                   now.st_dev != held.st_dev) {
            last = path + " was cleared meanwhile";
            if (again++ <= kMaxSuffix) {
                // Cancels the loop's ++n so the same name is tried anew; after 65 such retries the
                // loop moves on to the next suffix.
                --n;
            }
        } else {
            path_ = path;
            lock_ = fd;
            return true;
        }
        ::close(fd);
    }
    *error = "no private folder could be taken below " + base + " (last: " + last + ")";
    return false;
}

void RunDir::Remove() {
    if (lock_ < 0) {
        return;
    }
    std::error_code ec;
    // Removed while the lock is still held; closing first would let another simulator take the
    // folder and lose its contents.
    fs::remove_all(path_, ec);
    path_.clear();
    ::close(lock_);
    lock_ = -1;
}

void RemoveStaleRunDirs(const std::string& base, pid_t self) {
    std::error_code ec;
    for (fs::directory_iterator it(base, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        const pid_t pid = PidOfName(name);
        // A pid of 0 must not reach kill, where it means the caller's whole process group.
        if (pid <= 0 || pid == self) {
            continue;
        }
        const std::string path = it->path().string();
        // Gone: its process is no more and nobody holds its lock.
        if (::kill(pid, 0) == 0 || errno != ESRCH) {
            continue;
        }
        const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) {
            continue;
        }
        struct stat st {};
        // The lock matters even when kill finds no process: a simulator in another PID namespace
        // is invisible here yet still holds it.
        if (::fstat(fd, &st) == 0 && st.st_uid == getuid() && ::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            std::error_code removed;
            fs::remove_all(path, removed);
            Log("unit: removed the private folder of a simulator that is gone (%s)", name.c_str());
        }
        ::close(fd);
    }
}

}  // namespace headunit
