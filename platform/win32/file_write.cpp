// Writes of shared files on Win32 (file_write.h). The write lock is the
// same lock file as on Linux, locked on its byte 0 with LockFileEx: Wine
// takes a classic record lock for it, which conflicts with the Linux
// writers' open-file-description locks, so Windows and Linux writers take
// turns. The replacement is a flushed temporary file moved over the old one
// (MoveFileExW, replace and write through).
#include "platform/host/file_write.h"

#include <cctype>
#include <cerrno>
#include <string>

#include "platform/win32/text.h"
#include "platform/win32/win_api.h"

namespace plat::host {

// The file name is lowered so that spellings differing only in ASCII case share one lock; the
// folder part stays as given. "D:\Cfg\Main.INI" gives "D:\Cfg\.main.ini.lock", and a bare
// "Main.INI" gives ".main.ini.lock".
std::string WriteLockPath(const std::string& hostPath) {
    const size_t slash = hostPath.find_last_of("\\/");
    std::string name = hostPath.substr(slash == std::string::npos ? 0 : slash + 1);
    for (char& c : name) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return hostPath.substr(0, slash == std::string::npos ? 0 : slash + 1) + "." + name + ".lock";
}

// Blocks until the current holder lets go, since LockFileEx is not told to fail at once. A lock
// already held by this object is released first, so one object covers one file at a time.
bool FileWriteLock::Take(const std::string& hostPath, std::string* reason) {
    Release();
    HANDLE h =
        ::CreateFileW(win32::Widen(WriteLockPath(hostPath)).c_str(), GENERIC_READ | GENERIC_WRITE,
                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                      FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        *reason = "cannot open the lock file";
        return false;
    }
    // The zeroed OVERLAPPED carries the start offset, byte 0. A range past the end may be locked,
    // so the lock file can stay empty.
    OVERLAPPED at{};
    if (::LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &at) == FALSE) {
        ::CloseHandle(h);
        *reason = "cannot lock the lock file";
        return false;
    }
    // From here the object owns the handle, kept as an int; a negative value means that nothing is
    // held.
    fd_ = static_cast<int>(reinterpret_cast<std::intptr_t>(h));
    return true;
}

// Unlocks the same one-byte range that Take locked, then closes. The lock file itself stays on
// disk, so later writers lock the same file. Calling this with nothing held does nothing.
void FileWriteLock::Release() {
    if (fd_ >= 0) {
        HANDLE h = reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(fd_));
        OVERLAPPED at{};
        ::UnlockFileEx(h, 0, 1, 0, &at);
        ::CloseHandle(h);
        fd_ = -1;
    }
}

// Reads the whole file into bytes. A missing file is a result of its own and leaves reason
// untouched; the other failures set it. After kTooLarge or kFailed, bytes may hold part of the
// content, so only kRead makes it usable.
FileReadResult ReadFileBounded(const std::string& hostPath, size_t limit, std::string* bytes,
                               struct stat* info, std::string* reason) {
    bytes->clear();
    const std::wstring path = win32::Widen(hostPath);
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD error = ::GetLastError();
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) {
            return FileReadResult::kMissing;
        }
        *reason = "cannot read it";
        return FileReadResult::kFailed;
    }
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        *reason = "a folder, not a file";
        return FileReadResult::kFailed;
    }
    HANDLE h = ::CreateFileW(path.c_str(), GENERIC_READ,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                             OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        *reason = "cannot open it";
        return FileReadResult::kFailed;
    }
    FileReadResult result = FileReadResult::kRead;
    char chunk[8192];
    for (;;) {
        DWORD n = 0;
        if (::ReadFile(h, chunk, sizeof chunk, &n, nullptr) == FALSE) {
            *reason = "a read failed";
            result = FileReadResult::kFailed;
            break;
        }
        if (n == 0) {
            break;
        }
        // The chunk is added before the limit is tested, so bytes can exceed limit by at most one
        // chunk. With a limit of 10000, two full chunks make 16384 and end in kTooLarge, while
        // exactly 10000 bytes pass.
        bytes->append(chunk, n);
        // The file may grow while it is read: the bound holds regardless.
        if (bytes->size() > limit) {
            *reason = "larger than " + std::to_string(limit) + " bytes";
            result = FileReadResult::kTooLarge;
            break;
        }
    }
    ::CloseHandle(h);
    // Only the mode and size are filled in, the rest is zero. The size is the count of bytes read,
    // so it agrees with the returned content even if the file has changed since.
    if (result == FileReadResult::kRead && info != nullptr) {
        *info = {};
        info->st_mode = static_cast<unsigned short>(
            _S_IFREG | _S_IREAD | ((attributes & FILE_ATTRIBUTE_READONLY) != 0 ? 0 : _S_IWRITE));
        info->st_size = static_cast<_off_t>(bytes->size());
    }
    return result;
}

// The new content is completed under a temporary name and then moved over the old file, so a
// failure while writing leaves the old content in place.
bool ReplaceFileAtomically(const std::string& hostPath, const std::string& bytes,
                           std::string* reason) {
    // Without a separator, slash is npos and slash + 1 wraps to 0: the folder part is empty and
    // the name is the whole path. For process 42, "D:\a\x.ini" gives "D:\a\.x.ini.42.tmp". Staying
    // in the same folder keeps the move a rename within one volume.
    const size_t slash = hostPath.find_last_of("\\/");
    const std::string temp = hostPath.substr(0, slash + 1) + "." + hostPath.substr(slash + 1) +
                             "." + std::to_string(::GetCurrentProcessId()) + ".tmp";
    const std::wstring wideTemp = win32::Widen(temp);
    const std::wstring widePath = win32::Widen(hostPath);
    const DWORD old = ::GetFileAttributesW(widePath.c_str());
    // The moved file brings its own attributes, so those of the old file are put on the temporary
    // one.
    const DWORD keep =
        old != INVALID_FILE_ATTRIBUTES
            ? (old & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE))
            : 0;
    // CREATE_NEW fails on an existing name instead of overwriting it, and share mode 0 keeps
    // others out while the content is incomplete.
    HANDLE h = ::CreateFileW(wideTemp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                             keep != 0 ? keep : FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        *reason = "cannot create a temporary file";
        return false;
    }
    bool ok = true;
    size_t done = 0;
    // A write may take fewer bytes than asked, so the rest is retried; one that takes none counts
    // as failure, which prevents an endless loop. Empty content skips the loop and yields an empty
    // file.
    while (ok && done < bytes.size()) {
        DWORD n = 0;
        ok = ::WriteFile(h, bytes.data() + done, static_cast<DWORD>(bytes.size() - done), &n,
                         nullptr) != FALSE &&
             n > 0;
        done += n;
    }
    // Flushed before the move, so the final name does not come to stand for data not yet written
    // out.
    ok = ok && ::FlushFileBuffers(h) != FALSE;
    // CloseHandle comes first in the expression so that it runs even after a failed write. The
    // handle must be closed before the move, because it shares no access.
    ok = ::CloseHandle(h) != FALSE && ok;
    ok = ok && ::MoveFileExW(wideTemp.c_str(), widePath.c_str(),
                             MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != FALSE;
    if (!ok) {
        ::DeleteFileW(wideTemp.c_str());
        *reason = "cannot replace the file";
    }
    return ok;
}

// Never replaces newPath: a name already taken fails with errno EEXIST, which callers can tell
// from the EIO of every other error.
bool LinkFile(const std::string& hostPath, const std::string& newPath) {
    if (::CreateHardLinkW(win32::Widen(newPath).c_str(), win32::Widen(hostPath).c_str(), nullptr) !=
        FALSE) {
        return true;
    }
    const DWORD error = ::GetLastError();
    errno = error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS ? EEXIST : EIO;
    return false;
}

}  // namespace plat::host
