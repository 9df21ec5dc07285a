// The simulator's private folder: the unit socket, the serial line links and
// the named objects of its programs live there. Every simulator of this user
// has one below a common base; it holds an exclusive lock on it while it
// lives, and a folder whose lock nobody holds and whose process is gone
// belongs to a simulator that was killed.
//
// The name is u<pid>. Simulators of different PID namespaces that share the
// base can have the same pid; while a live one holds u<pid>, the next free
// name u<pid>-1, u<pid>-2, ... is taken instead.
#pragma once

#include <sys/types.h>

#include <string>

namespace headunit {

class RunDir {
  public:
    RunDir() = default;
    ~RunDir() { Remove(); }
    RunDir(const RunDir&) = delete;
    RunDir& operator=(const RunDir&) = delete;

    // Makes base when it is missing (mode 0700), clears the folders of
    // simulators that are gone and takes a folder of pid's own, locked.
    // False, with the reason, when base is not a private folder of this
    // user or no name could be taken.
    bool Take(const std::string& base, pid_t pid, std::string* error);
    // Empty until Take succeeded, and after Remove.
    const std::string& Path() const { return path_; }
    // Removes the folder, then lets its lock go.
    void Remove();

  private:
    std::string path_;
    int lock_ = -1;
};

// Removes the folders below base of simulators that are gone: named
// u<pid> or u<pid>-<n>, this user's, not a link, pid no process, not self,
// and nobody holding their lock. Each is removed while its lock is held, so
// no simulator takes it meanwhile.
void RemoveStaleRunDirs(const std::string& base, pid_t self);

}  // namespace headunit
