/*
 * Reads and replaces whole files so that a reader sees either the old content or the new. A
 * replacement is written to a temporary file in the same folder, flushed and renamed over the
 * target. Writers keep apart through FileWriteLock, which locks a separate file beside the target,
 * because the target itself is exchanged by the rename. ReplaceFileAtomically does not take that
 * lock: a caller takes it first and holds it across its read and its replacement.
 */
#include "platform/host/file_write.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

namespace plat::host {
namespace {

constexpr const char* kAttributesName = "user.headunit.attributes";
constexpr const char* kTempEnd = ".tmp";

// "a.txt" gives ".", "/a.txt" gives "/" and "/d/a.txt" gives "/d".
std::string Folder(const std::string& hostPath) {
    const size_t slash = hostPath.find_last_of('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? std::string("/") : hostPath.substr(0, slash);
}

std::string Name(const std::string& hostPath) {
    // Without a slash the search gives npos, and npos + 1 wraps to 0, so the whole string is the
    // name.
    return hostPath.substr(hostPath.find_last_of('/') + 1);
}

// Reads errno, so it has to run before a close or unlink can change it.
std::string Because(const char* what) {
    return std::string(what) + ": " + std::strerror(errno);
}

bool WriteAll(int fd, const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            if (n == 0) {
                // A write of no bytes sets no error; EIO gives Because something to report.
                errno = EIO;
            }
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

// ".<name>.<pid>-<number>.tmp": the temporary files of the file name.
bool IsTempOf(const char* entry, const std::string& name) {
    const size_t n = std::strlen(entry);
    // Counts the leading dot, the name and the dot after it. For "a.txt" that is 7, so in
    // ".a.txt.12-3.tmp" (15 characters) the loop below checks positions 7 to 10, "12-3".
    const size_t prefix = name.size() + 2;
    const size_t end = std::strlen(kTempEnd);
    if (n <= prefix + end || entry[0] != '.' ||
        name.compare(0, name.size(), entry + 1, name.size()) != 0 || entry[prefix - 1] != '.' ||
        std::strcmp(entry + n - end, kTempEnd) != 0) {
        return false;
    }
    bool dash = false;
    bool digit = false;
    for (size_t i = prefix; i < n - end; ++i) {
        if (entry[i] == '-' && digit && !dash) {
            dash = true;
            // Digits are required again after the dash, so "12-" is refused just as "-3" is.
            digit = false;
        } else if (entry[i] >= '0' && entry[i] <= '9') {
            digit = true;
        } else {
            return false;
        }
    }
    return dash && digit;
}

// Removes the temporary files of this name whichever process made them. A writer that does not
// hold the lock could therefore lose the file it is still filling.
void RemoveLeftovers(int folderFd, const std::string& name) {
    // closedir also closes the descriptor it reads from, and the caller still needs its own.
    const int fd = ::dup(folderFd);
    DIR* dir = fd >= 0 ? ::fdopendir(fd) : nullptr;
    if (dir == nullptr) {
        if (fd >= 0) {
            ::close(fd);
        }
        return;
    }
    while (const dirent* e = ::readdir(dir)) {
        if (IsTempOf(e->d_name, name)) {
            ::unlinkat(folderFd, e->d_name, 0);
        }
    }
    ::closedir(dir);
}

}  // namespace

std::string WriteLockPath(const std::string& hostPath) {
    // Letters A to Z are lowered so that spellings that differ in case share one lock:
    // "/Data/Log.TXT" gives "/Data/.log.txt.lock". The folder part keeps its case.
    std::string name = Name(hostPath);
    for (char& c : name) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    const std::string folder = Folder(hostPath);
    return (folder == "/" ? std::string() : folder) + "/." + name + ".lock";
}

bool FileWriteLock::Take(const std::string& hostPath, std::string* reason) {
    // The lock belongs to the open file, so an object that still held it would wait for itself for
    // ever.
    Release();
    const std::string path = WriteLockPath(hostPath);
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd < 0) {
        *reason = Because("cannot open the lock file");
        return false;
    }
    // Zeroed because this kind of lock requires l_pid to be 0. The one byte locked need not exist
    // in the file.
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = 0;
    lock.l_len = 1;
    int rc;
    do {
        // Waits without a time limit; a signal only restarts the wait.
        rc = ::fcntl(fd, F_OFD_SETLKW, &lock);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        *reason = Because("cannot take the lock");
        ::close(fd);
        return false;
    }
    fd_ = fd;
    return true;
}

// The lock file stays on disk. If it were removed, a waiter could lock the old file while a
// newcomer locks a fresh one of the same name.
void FileWriteLock::Release() {
    if (fd_ >= 0) {
        ::close(fd_);  // drops the lock
        fd_ = -1;
    }
}

// The bytes count only with kRead: a failure midway can leave a part of them. The file's details
// are filled in only then too.
FileReadResult ReadFileBounded(const std::string& hostPath, size_t limit, std::string* bytes,
                               struct stat* info, std::string* reason) {
    bytes->clear();
    // O_NONBLOCK keeps the open of a pipe from hanging until a writer comes; the file type test
    // then refuses it.
    const int fd = ::open(hostPath.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) {
        if (errno == ENOENT) {
            return FileReadResult::kMissing;
        }
        *reason = Because("cannot open");
        return FileReadResult::kFailed;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        *reason = "not a file";
        ::close(fd);
        return FileReadResult::kFailed;
    }
    // A file already over the limit is refused unread. One that grows meanwhile is stopped at most
    // one chunk past the limit: with 10000, two chunks make 16384 and end the loop.
    bool ok = static_cast<uint64_t>(st.st_size) <= limit;
    char chunk[8192];
    while (ok) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            *reason = Because("cannot read");
            ::close(fd);
            return FileReadResult::kFailed;
        }
        if (n == 0) {
            break;
        }
        bytes->append(chunk, static_cast<size_t>(n));
        // The file may grow while it is read: the bound holds regardless.
        ok = bytes->size() <= limit;
    }
    ::close(fd);
    if (!ok) {
        *reason = "larger than " + std::to_string(limit) + " bytes";
        bytes->clear();
        return FileReadResult::kTooLarge;
    }
    if (info != nullptr) {
        *info = st;
    }
    return FileReadResult::kRead;
}

bool ReplaceFileAtomically(const std::string& hostPath, const std::string& bytes,
                           std::string* reason) {
    // Tells apart the temporary files of threads in one process; the process id does so between
    // processes.
    static std::atomic<unsigned> counter{0};
    const std::string name = Name(hostPath);
    const int folderFd = ::open(Folder(hostPath).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folderFd < 0) {
        *reason = Because("cannot open the folder");
        return false;
    }
    RemoveLeftovers(folderFd, name);
    struct stat old {};
    const bool exists = ::fstatat(folderFd, name.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0;

    std::string temp;
    int fd = -1;
    for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
        temp = "." + name + "." + std::to_string(::getpid()) + "-" +
               std::to_string(counter.fetch_add(1)) + kTempEnd;
        fd = ::openat(folderFd, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                      0666);
        // Only a name already taken is worth another number; other errors would come back.
        if (fd < 0 && errno != EEXIST) {
            break;
        }
    }
    if (fd < 0) {
        *reason = Because("cannot create a temporary file");
        ::close(folderFd);
        return false;
    }
    bool ok = true;
    if (exists && S_ISREG(old.st_mode)) {
        // Set explicitly because the umask trims the mode given at creation. A new file keeps that
        // trimmed mode.
        ok = ::fchmod(fd, old.st_mode & 07777) == 0;
        char attributes[32];
        const ssize_t n =
            ::lgetxattr(hostPath.c_str(), kAttributesName, attributes, sizeof attributes);
        if (n > 0) {
            (void)::fsetxattr(fd, kAttributesName, attributes, static_cast<size_t>(n), 0);
        }
    }
    const char* step = "cannot set the mode";
    if (ok) {
        step = "cannot write";
        ok = WriteAll(fd, bytes);
    }
    if (ok) {
        step = "cannot flush";
        // The data must be on disk before the rename, or a crash could leave the name on an
        // incomplete file.
        ok = ::fsync(fd) == 0;
    }
    if (::close(fd) != 0 && ok) {
        step = "cannot write";
        ok = false;
    }
    if (ok) {
        step = "cannot rename";
        ok = ::renameat(folderFd, temp.c_str(), folderFd, name.c_str()) == 0;
    }
    if (ok) {
        step = "cannot flush the folder";
        // Makes the rename itself last through a crash. If this fails the result is false although
        // the new content is already in place; after an earlier failure the old file is untouched.
        ok = ::fsync(folderFd) == 0;
    } else {
        *reason = Because(step);
        ::unlinkat(folderFd, temp.c_str(), 0);
        ::close(folderFd);
        return false;
    }
    if (!ok) {
        *reason = Because(step);
    }
    ::close(folderFd);
    return ok;
}

bool LinkFile(const std::string& hostPath, const std::string& newPath) {
    // link fails when the new name exists, so it never overwrites a file. Both names must be on
    // one file system and then share the same content.
    return ::link(hostPath.c_str(), newPath.c_str()) == 0;
}

}  // namespace plat::host
