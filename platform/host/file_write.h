// Writes of the files that several programs write (the settings file, the
// shell's start list, the registry file): one lock per file that every writer
// takes, and the replacement of the whole file in one step.
//
// The lock (the rule every writer follows, in this backend and in the
// simulator): the lock file is the file's name in ASCII lower case between
// "." and ".lock", in the file's folder ("DvrSet.ini" -> ".dvrset.ini.lock"),
// created when missing; the lock is an exclusive record lock on its byte 0
// (length 1), taken as an open-file-description lock (fcntl F_OFD_SETLKW).
// Such locks exclude each other between threads of one process (each taker
// opens the lock file itself) as between processes, and they conflict with
// classic record locks of other processes on the same byte, so a writer that
// can only take those joins in. A writer holds the lock from reading the file
// to the rename of the new one; the kernel drops it when its holder dies.
// Readers take no lock: they see the old file or the new one.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <string>

namespace plat::host {

// The lock file of the file at hostPath.
std::string WriteLockPath(const std::string& hostPath);

class FileWriteLock {
  public:
    FileWriteLock() = default;
    ~FileWriteLock() { Release(); }
    FileWriteLock(const FileWriteLock&) = delete;
    FileWriteLock& operator=(const FileWriteLock&) = delete;

    // Waits until this holder has the lock of the file at hostPath. False,
    // with the reason, when the lock file cannot be opened or locked.
    bool Take(const std::string& hostPath, std::string* reason);
    void Release();

  private:
    int fd_ = -1;
};

enum class FileReadResult { kRead, kMissing, kTooLarge, kFailed };

// Reads a whole regular file of at most limit bytes (links are not
// followed). *info gets its state when read. kTooLarge or kFailed, with the
// reason, for anything else (a folder, unreadable).
FileReadResult ReadFileBounded(const std::string& hostPath, size_t limit, std::string* bytes,
                               struct stat* info, std::string* reason);

// Replaces the file at hostPath by bytes: a temporary file with a name no one
// else uses is created exclusively (not through a link) in the same folder,
// written, flushed to the disk and renamed over the file, and the folder is
// flushed. A power cut or a kill leaves the old file or the new one. The
// existing file's mode and "user.headunit.attributes" are carried over.
// Temporary files of this file that a killed writer left are removed; the
// caller holds the file's write lock (or no one else writes it).
bool ReplaceFileAtomically(const std::string& hostPath, const std::string& bytes,
                           std::string* reason);

// A second name for the file at hostPath (a hard link; the bytes stay where
// they are). False with errno set (EEXIST when the name is taken).
bool LinkFile(const std::string& hostPath, const std::string& newPath);

}  // namespace plat::host
