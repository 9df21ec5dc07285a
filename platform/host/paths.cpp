// Target paths (backslashes, rooted at the device's disk, letters matched
// without regard to case) onto host paths below the disk folder.
#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <stdlib.h>
#include <strings.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "platform/host/paths.h"
#include "platform/portable/control.h"

namespace plat::host {
namespace {

std::vector<std::string> SplitTarget(const std::string& target, bool* ok) {
    std::vector<std::string> parts;
    std::string part;
    *ok = true;
    auto flush = [&]() {
        if (part.empty() || part == ".") {
            part.clear();
            return;
        }
        if (part == "..") {
            *ok = false;
        }
        parts.push_back(part);
        part.clear();
    };
    for (char c : target) {
        if (c == '\\' || c == '/') {
            flush();
        } else if (c == '\0') {
            *ok = false;
        } else {
            part.push_back(c);
        }
    }
    flush();
    return parts;
}

// The entry of the folder whose name equals name without regard to case:
// the exact name, else the first of the matches in byte order, so that which
// one is found depends on the folder as it is and not on the order the
// folder lists them in. *isLink tells whether the entry is a symbolic link.
bool FindEntry(const std::string& folder, const std::string& name, std::string* found,
               bool* isLink) {
    struct stat st {};
    if (lstat((folder + "/" + name).c_str(), &st) == 0) {
        *found = name;
        *isLink = S_ISLNK(st.st_mode);
        return true;
    }
    DIR* dir = opendir(folder.c_str());
    if (dir == nullptr) {
        return false;
    }
    bool matched = false;
    unsigned char type = DT_UNKNOWN;
    while (dirent* e = readdir(dir)) {
        if (strcasecmp(e->d_name, name.c_str()) == 0 &&
            (!matched || std::strcmp(e->d_name, found->c_str()) < 0)) {
            *found = e->d_name;
            type = e->d_type;
            matched = true;
        }
    }
    closedir(dir);
    if (!matched) {
        return false;
    }
    if (type != DT_UNKNOWN) {
        *isLink = type == DT_LNK;
        return true;
    }
    const bool ok = lstat((folder + "/" + *found).c_str(), &st) == 0;
    *isLink = ok && S_ISLNK(st.st_mode);
    return ok;
}

// The folder resolved last (all but the last part of a target path), so that
// the pictures and files of one folder, read one after another, cost one
// look-up each. It is checked at every use, never trusted:
// - the disk root must still be the folder it was (its path names the same
//   inode: a disk laid out afresh is a new folder), checked by one stat; when
//   the root's own path holds no link, a walk from "/" that refuses links
//   does this too, and the stat is left out (and no descriptor of the root
//   is kept: one would hold a removed disk's folder until the next look-up
//   lets it go);
// - the host path, walked again in one openat2 that refuses every link on
//   the way, must still lead to the entry: a link put in anywhere since is
//   refused, a folder renamed or removed is missing, and the look-up then
//   starts over from the root, one component at a time.
// A fresh layout that keeps the names is the same mapping, so it may keep
// the entry; one that changes them fails the walk.
// Only a folder whose every part is on the disk spelt as the target spells
// it is kept: the exact name wins over its case twins, so no entry added
// later can take its place. A folder reached through other letters is
// looked up afresh each time, and an exact twin added later is found then.
struct FolderCache {
    std::mutex mutex;
    std::string root;  // DiskRoot() when resolved
    dev_t rootDev = 0;
    ino_t rootIno = 0;
    bool rootKnown = false;  // root, rootDev, rootIno and rootPlain are set
    int rootFd = -1;         // the root folder, O_PATH, when its path holds a link
    std::string target;      // the target's folder parts, as written, '\\'-joined
    std::string written;     // the target path up to its last separator, as given
    std::string relative;    // its host path below the root, '/'-joined
    std::string below;       // relative + "/"
    std::string full;        // root + "/" + below
    std::string scratch;     // the path of the entry opened last
    bool rootPlain = false;  // the root's path holds no link
    bool usable = true;      // false when the kernel lacks openat2
};

// openat2 with every link refused; -1 when the walk fails.
int OpenNoLinks(int dirFd, const std::string& path, uint64_t flags, uint64_t resolve,
                FolderCache& c) {
    open_how how{};
    how.flags = flags | O_CLOEXEC;
    how.resolve = resolve | RESOLVE_NO_SYMLINKS;
    const long fd = syscall(SYS_openat2, dirFd, path.c_str(), &how, sizeof how);
    if (fd < 0 && errno == ENOSYS) {
        c.usable = false;
    }
    return static_cast<int>(fd);
}

bool SameRoot(const FolderCache& c, const std::string& root) {
    struct stat st {};
    return c.rootKnown && c.root == root && stat(root.c_str(), &st) == 0 &&
           st.st_dev == c.rootDev && st.st_ino == c.rootIno;
}

FolderCache& TheFolderCache() {
    static FolderCache* cache = new FolderCache;
    return *cache;
}

std::string JoinFolder(const std::vector<std::string>& parts, char separator) {
    std::string out;
    for (size_t i = 0; i + 1 < parts.size(); ++i) {
        if (i > 0) {
            out.push_back(separator);
        }
        out += parts[i];
    }
    return out;
}

// The folder still leads where it did, without a link.
bool StillThere(FolderCache& c, const std::string& root) {
    if (!c.rootKnown || c.root != root || (!c.rootPlain && !SameRoot(c, root))) {
        return false;
    }
    if (c.relative.empty()) {
        return true;
    }
    const int fd =
        c.rootPlain ? OpenNoLinks(AT_FDCWD, c.full, O_PATH | O_DIRECTORY, 0, c)
                    : OpenNoLinks(c.rootFd, c.relative, O_PATH | O_DIRECTORY, RESOLVE_BENEATH, c);
    if (fd < 0) {
        return false;
    }
    close(fd);
    return true;
}

// The entry name (a plain name, no separator) in the folder, spelt as the
// target spells it, opened with flags through a walk that meets no link: the
// descriptor (O_PATH when flags ask for nothing else), its host path in
// c.scratch; -1 when that fails.
int QuickOpen(FolderCache& c, const std::string& root, const char* name, size_t length, int flags) {
    if (!c.rootKnown || c.root != root) {
        return -1;
    }
    const uint64_t how = flags < 0 ? O_PATH : static_cast<uint64_t>(flags);
    int fd = -1;
    if (c.rootPlain) {
        c.scratch.assign(c.full).append(name, length);
        fd = OpenNoLinks(AT_FDCWD, c.scratch, how, 0, c);
    } else if (SameRoot(c, root)) {
        c.scratch.assign(c.below).append(name, length);
        fd = OpenNoLinks(c.rootFd, c.scratch, how, RESOLVE_BENEATH, c);
        c.scratch.insert(0, "/").insert(0, root);
    }
    return fd;
}

bool IsSeparator(char c) {
    return c == '\\' || c == '/';
}

// The last part of the target path when the rest is the kept folder, written
// the same way, and the part a plain name: a pointer to it in targetPath and
// its length; nullptr otherwise.
const char* NameInKeptFolder(const FolderCache& c, const std::string& targetPath, size_t* length) {
    const size_t folder = c.written.size();
    if (folder == 0 || targetPath.size() <= folder + 1 ||
        targetPath.compare(0, folder, c.written) != 0 || !IsSeparator(targetPath[folder])) {
        return nullptr;
    }
    const char* name = targetPath.c_str() + folder + 1;
    *length = targetPath.size() - folder - 1;
    for (size_t i = 0; i < *length; ++i) {
        if (IsSeparator(name[i]) || name[i] == '\0') {
            return nullptr;
        }
    }
    if ((*length == 1 && name[0] == '.') || (*length == 2 && name[0] == '.' && name[1] == '.')) {
        return nullptr;
    }
    return name;
}

// The target path up to its last separator when SplitTarget's last part is
// what follows it (so the rest splits into the folder parts); else empty.
std::string WrittenFolder(const std::string& targetPath, const std::string& last) {
    const size_t separator = targetPath.find_last_of("\\/");
    if (separator == std::string::npos ||
        targetPath.compare(separator + 1, std::string::npos, last) != 0) {
        return std::string();
    }
    return targetPath.substr(0, separator);
}

void Remember(FolderCache& c, const std::string& root, const std::string& target,
              const std::string& written, const std::string& relative) {
    if (!c.usable) {
        return;
    }
    if (!SameRoot(c, root)) {
        if (c.rootFd >= 0) {
            close(c.rootFd);
            c.rootFd = -1;
        }
        c.rootKnown = false;
        c.target.clear();
        c.written.clear();
        char real[PATH_MAX];
        const bool plain = realpath(root.c_str(), real) != nullptr && root == real;
        struct stat st {};
        if (plain) {
            if (stat(root.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
                return;
            }
        } else {
            const int fd = open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
            if (fd < 0 || fstat(fd, &st) != 0) {
                if (fd >= 0) {
                    close(fd);
                }
                return;
            }
            c.rootFd = fd;
        }
        c.root = root;
        c.rootPlain = plain;
        c.rootDev = st.st_dev;
        c.rootIno = st.st_ino;
        c.rootKnown = true;
    }
    c.target = target;
    c.written = written;
    c.relative = relative;
    c.below = relative + "/";
    c.full = root + "/" + c.below;
}

// Maps the target path; with flags >= 0 also opens it (*fd, -1 when the open
// failed). A folder resolved before costs one walk for both.
bool MapAndOpen(const std::string& targetPath, int flags, std::string* hostPath, int* fd) {
    const std::string root = DiskRoot();
    FolderCache& cache = TheFolderCache();
    std::unique_lock<std::mutex> lock(cache.mutex);
    size_t length = 0;
    const char* name = cache.usable ? NameInKeptFolder(cache, targetPath, &length) : nullptr;
    if (name != nullptr) {
        const int quick = QuickOpen(cache, root, name, length, flags);
        if (quick >= 0) {
            *hostPath = cache.scratch;
            if (fd != nullptr) {
                *fd = quick;
            } else {
                close(quick);
            }
            return true;
        }
    }
    bool ok = true;
    std::vector<std::string> parts = SplitTarget(targetPath, &ok);
    if (!ok) {
        return false;
    }
    std::string path = root;
    size_t next = 0;
    const std::string folder = parts.size() > 1 ? JoinFolder(parts, '\\') : std::string();
    if (parts.size() > 1 && cache.usable && folder == cache.target && StillThere(cache, root)) {
        path += "/";
        path += cache.relative;
        next = parts.size() - 1;
    }
    bool exists = true;
    bool spelt = true;  // every folder part found as the target spells it
    for (size_t i = next; i < parts.size(); ++i) {
        const std::string& part = parts[i];
        std::string found = part;
        if (exists) {
            bool isLink = false;
            exists = FindEntry(path, part, &found, &isLink);
            // Never follow a link out of the disk.
            if (exists && isLink) {
                return false;
            }
        }
        spelt = spelt && found == part;
        path += "/";
        path += exists ? found : part;
        if (i + 2 == parts.size() && next == 0 && exists && spelt) {
            // The whole folder is on the disk, without links, in these letters.
            Remember(cache, root, folder, WrittenFolder(targetPath, parts.back()),
                     path.substr(root.size() + 1));
        }
    }
    lock.unlock();
    *hostPath = path;
    if (fd != nullptr) {
        *fd = open(path.c_str(), flags | O_CLOEXEC);
    }
    return true;
}

}  // namespace

bool MapTargetPath(const std::string& targetPath, std::string* hostPath) {
    return MapAndOpen(targetPath, -1, hostPath, nullptr);
}

int OpenTargetPath(const std::string& targetPath, int flags) {
    std::string hostPath;
    int fd = -1;
    return MapAndOpen(targetPath, flags, &hostPath, &fd) ? fd : -1;
}

bool HostToTargetPath(const std::string& hostPath, std::string* targetPath) {
    std::string root = DiskRoot();
    while (root.size() > 1 && root.back() == '/') {
        root.pop_back();
    }
    if (hostPath.size() <= root.size() || hostPath.compare(0, root.size(), root) != 0 ||
        hostPath[root.size()] != '/') {
        return false;
    }
    std::string rest = hostPath.substr(root.size());
    for (char& c : rest) {
        if (c == '/') {
            c = '\\';
        }
    }
    *targetPath = rest;
    return true;
}

}  // namespace plat::host
