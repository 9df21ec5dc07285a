/*
 * Settles where the device's disk, the run folder and the unit's socket are on the host. The disk
 * and run folders are held in one mutex-guarded object: a setter's value wins, otherwise the first
 * read takes the environment's and keeps it. The run folder is also checked, once for each value
 * set, before its path is given out. The socket path is worked out anew at each call and falls
 * back on the run folder.
 */
#include "platform/host/env.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>

#include "platform/portable/control.h"

namespace plat::host {

std::string EnvValue(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::string(value) : std::string();
}

namespace {

// runChecked says that the check was made; runChecked_ holds its outcome, the path or an empty
// string for a folder that was refused.
struct Settings {
    std::mutex mutex;
    bool diskSet = false;
    std::string disk;
    bool runSet = false;
    std::string run;
    bool runChecked = false;
    std::string runChecked_;
};

// Never freed, so static objects may still ask for settings while the process ends.
Settings& TheSettings() {
    static Settings* settings = new Settings;
    return *settings;
}

std::string DefaultDisk() {
    std::string v = EnvValue("HEADUNIT_DISK");
    if (!v.empty()) {
        return v;
    }
    std::string data = EnvValue("XDG_DATA_HOME");
    if (data.empty()) {
        data = EnvValue("HOME") + "/.local/share";
    }
    return data + "/headunit-sim/disk";
}

std::string DefaultRun() {
    std::string v = EnvValue("HEADUNIT_RUN");
    if (!v.empty()) {
        return v;
    }
    // The last fallback carries the user id to keep users apart in the shared folder: user 1000
    // gets /tmp/headunit-sim-1000.
    std::string runtime = EnvValue("XDG_RUNTIME_DIR");
    if (!runtime.empty()) {
        return runtime + "/headunit-sim";
    }
    return "/tmp/headunit-sim-" + std::to_string(getuid());
}

// The private folder must belong to this user and be reachable by nobody
// else; it is created so when missing.
bool MakePrivateFolder(const std::string& path) {
    if (path.empty()) {
        return false;
    }
    struct stat st {};
    // lstat does not follow a symbolic link, so a link at this path fails the folder test below.
    if (lstat(path.c_str(), &st) != 0) {
        // Create the parents as needed (they may be shared, like /tmp).
        for (size_t i = 1; i < path.size(); ++i) {
            if (path[i] == '/') {
                std::string parent = path.substr(0, i);
                mkdir(parent.c_str(), 0700);
            }
        }
        if (mkdir(path.c_str(), 0700) != 0 || lstat(path.c_str(), &st) != 0) {
            return false;
        }
    }
    // The mask 077 covers group and others: mode 0700 passes, 0750 does not.
    return S_ISDIR(st.st_mode) && st.st_uid == getuid() && (st.st_mode & 077) == 0;
}

}  // namespace

void SetDiskRoot(const std::string& hostFolder) {
    Settings& s = TheSettings();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.disk = hostFolder;
    s.diskSet = true;
}

std::string DiskRoot() {
    Settings& s = TheSettings();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (!s.diskSet) {
        s.disk = DefaultDisk();
        s.diskSet = true;
    }
    return s.disk;
}

void SetRunDir(const std::string& hostFolder) {
    Settings& s = TheSettings();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.run = hostFolder;
    s.runSet = true;
    s.runChecked = false;
}

std::string RunDir() {
    Settings& s = TheSettings();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (!s.runSet) {
        s.run = DefaultRun();
        s.runSet = true;
    }
    if (!s.runChecked) {
        // A refusal is kept as well: the folder is not tried again until SetRunDir names one.
        s.runChecked_ = MakePrivateFolder(s.run) ? s.run : std::string();
        s.runChecked = true;
    }
    return s.runChecked_;
}

std::string SocketPath() {
    std::string v = EnvValue("HEADUNIT_SOCKET");
    // A path given this way is used as it stands, and the run folder is then neither created nor
    // checked.
    if (!v.empty()) {
        return v;
    }
    std::string run = RunDir();
    return run.empty() ? std::string() : run + "/unit.sock";
}

}  // namespace plat::host
