// The profile library on the host: INI files on the device's disk.
//
// A handle holds the file as it was read at Open, with the writes made
// through it. Flush takes a lock on the file's folder (writers of the same
// folder, in any process, take turns), reads the file again, applies this
// handle's writes to what it finds there (so a change another program made
// meanwhile is kept), and replaces the file atomically: a temporary file in
// the same folder is written and flushed to the disk, renamed over the file,
// and the folder is flushed. A power cut or a kill leaves the old or the new
// file, never a torn one. When the writes change nothing the file is not
// touched.
#include "platform/ini_profile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "platform/file.h"
#include "platform/host/ini_memory.h"
#include "platform/portable/control.h"
#include "platform/portable/ini_document.h"

namespace plat {

struct IniFile {
    bool onDisk = false;
    std::string targetPath;
    std::string hostPath;
    host::IniDocument doc;
    struct Write {
        std::string section;
        std::string key;
        std::string value;
    };
    std::vector<Write> pending;
};

namespace {

constexpr const char* kAttributesName = "user.headunit.attributes";

// Reads a whole profile file. A missing file is no error (*missing is set);
// anything but a readable regular file of at most IniDocument::kMaxBytes is.
bool ReadProfileBytes(const std::string& hostPath, std::string* bytes, bool* missing,
                      struct stat* info) {
    *missing = false;
    bytes->clear();
    struct stat st {};
    if (lstat(hostPath.c_str(), &st) != 0) {
        if (errno == ENOENT) {
            *missing = true;
            return true;
        }
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        return false;
    }
    const int fd = ::open(hostPath.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        return false;
    }
    bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
              static_cast<uint64_t>(st.st_size) <= host::IniDocument::kMaxBytes;
    char chunk[8192];
    while (ok) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            ok = false;
            break;
        }
        if (n == 0) {
            break;
        }
        bytes->append(chunk, static_cast<size_t>(n));
        // The file may grow while it is read: the bound holds regardless.
        ok = bytes->size() <= host::IniDocument::kMaxBytes;
    }
    ::close(fd);
    if (ok && info != nullptr) {
        *info = st;
    }
    return ok;
}

bool WriteAll(int fd, const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

// Replaces the file at hostPath by bytes (the caller holds the folder's
// lock). old is the file's current state, or null when it does not exist.
bool ReplaceFile(int folderFd, const std::string& hostPath, const std::string& bytes,
                 const struct stat* old) {
    const size_t slash = hostPath.find_last_of('/');
    const std::string name = hostPath.substr(slash + 1);
    // One temporary name per file: writers take turns under the lock, so a
    // leftover of a killed writer is simply replaced.
    const std::string tempName = "." + name + ".tmp";
    if (unlinkat(folderFd, tempName.c_str(), 0) != 0 && errno != ENOENT) {
        return false;
    }
    const int fd =
        openat(folderFd, tempName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
        return false;
    }
    bool ok = true;
    if (old != nullptr) {
        ok = fchmod(fd, old->st_mode & 07777) == 0;
        char attributes[32];
        const ssize_t n =
            lgetxattr(hostPath.c_str(), kAttributesName, attributes, sizeof attributes);
        if (n > 0) {
            (void)fsetxattr(fd, kAttributesName, attributes, static_cast<size_t>(n), 0);
        }
    }
    ok = ok && WriteAll(fd, bytes) && fsync(fd) == 0;
    ok = ::close(fd) == 0 && ok;
    ok = ok && renameat(folderFd, tempName.c_str(), folderFd, name.c_str()) == 0;
    if (!ok) {
        unlinkat(folderFd, tempName.c_str(), 0);
        return false;
    }
    return fsync(folderFd) == 0;
}

bool ParseInt(const std::string& text, int32_t* value) {
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) {
        ++i;
    }
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    const size_t digits = i;
    int64_t n = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
        n = n * 10 + (text[i] - '0');
        if (n > static_cast<int64_t>(INT32_MAX) + 1) {
            return false;
        }
        ++i;
    }
    if (i == digits) {
        return false;
    }
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) {
        ++i;
    }
    if (i != text.size()) {
        return false;
    }
    n = negative ? -n : n;
    if (n > INT32_MAX || n < INT32_MIN) {
        return false;
    }
    *value = static_cast<int32_t>(n);
    return true;
}

void Write(IniFile* f, const char* section, const char* key, const char* value) {
    if (f == nullptr) {
        return;
    }
    if (f->doc.Set(section, key, value) == host::IniDocument::SetResult::kRefused) {
        return;
    }
    if (f->onDisk) {
        f->pending.push_back(IniFile::Write{section, key, value});
    }
}

}  // namespace

IniProfile::Handle IniProfile::Open(const char* path) {
    if (path == nullptr) {
        return nullptr;
    }
    std::string hostPath;
    if (!host::MapTargetPath(path, &hostPath)) {
        return nullptr;
    }
    std::string bytes;
    bool missing = false;
    if (!ReadProfileBytes(hostPath, &bytes, &missing, nullptr)) {
        return nullptr;
    }
    IniFile* f = new (std::nothrow) IniFile;
    if (f == nullptr) {
        return nullptr;
    }
    if (!f->doc.Load(bytes.data(), bytes.size())) {
        delete f;
        return nullptr;
    }
    f->onDisk = true;
    f->targetPath = path;
    f->hostPath = hostPath;
    return f;
}

int IniProfile::ReadInt(Handle h, const char* section, const char* key, int32_t* value) {
    std::string text;
    int32_t n = 0;
    if (h == nullptr || !h->doc.Get(section, key, &text) || !ParseInt(text, &n)) {
        return -1;
    }
    if (value != nullptr) {
        *value = n;
    }
    return 0;
}

void IniProfile::WriteInt(Handle h, const char* section, const char* key, int32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "%d", static_cast<int>(value));
    Write(h, section, key, text);
}

int IniProfile::ReadString(Handle h, const char* section, const char* key, char* buffer,
                           size_t bufferSize) {
    if (buffer != nullptr && bufferSize > 0) {
        buffer[0] = '\0';
    }
    std::string text;
    if (h == nullptr || !h->doc.Get(section, key, &text)) {
        return -1;
    }
    if (buffer == nullptr || bufferSize == 0) {
        return 0;
    }
    size_t n = text.size() < bufferSize - 1 ? text.size() : bufferSize - 1;
    // A cut value ends before a character, never inside its UTF-8 bytes.
    if (n < text.size()) {
        while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) {
            --n;
        }
    }
    std::memcpy(buffer, text.data(), n);
    buffer[n] = '\0';
    return static_cast<int>(n);
}

void IniProfile::WriteString(Handle h, const char* section, const char* key, const char* value) {
    Write(h, section, key, value);
}

bool IniProfile::Flush(Handle h) {
    if (h == nullptr || !h->onDisk) {
        return false;
    }
    if (h->pending.empty()) {
        return true;
    }
    const size_t slash = h->hostPath.find_last_of('/');
    const std::string folder = slash == 0 ? std::string("/") : h->hostPath.substr(0, slash);
    const int folderFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folderFd < 0) {
        return false;
    }
    int locked;
    do {
        locked = flock(folderFd, LOCK_EX);
    } while (locked != 0 && errno == EINTR);

    bool ok = locked == 0;
    std::string bytes;
    bool missing = false;
    struct stat info {};
    ok = ok && ReadProfileBytes(h->hostPath, &bytes, &missing, &info);
    if (ok && !missing) {
        // A read-only file keeps its content.
        uint32_t attributes = 0;
        ok = (info.st_mode & S_IWUSR) != 0 && FindFirstFileAttributes(h->targetPath, &attributes) &&
             (attributes & FILE_ATTRIBUTE_READONLY) == 0;
    }
    host::IniDocument fresh;
    ok = ok && fresh.Load(bytes.data(), bytes.size());
    if (ok) {
        bool changed = false;
        for (const IniFile::Write& w : h->pending) {
            changed = fresh.Set(w.section.c_str(), w.key.c_str(), w.value.c_str()) ==
                          host::IniDocument::SetResult::kChanged ||
                      changed;
        }
        const std::string text = fresh.Save();
        // Never write a file that could not be read again.
        ok = text.size() <= host::IniDocument::kMaxBytes;
        if (ok && changed) {
            ok = ReplaceFile(folderFd, h->hostPath, text, missing ? nullptr : &info);
        }
        // The handle now sees the file as it is on the disk.
        if (ok) {
            h->doc.Load(text.data(), text.size());
            h->pending.clear();
        }
    }
    ::close(folderFd);  // also releases the lock
    return ok;
}

void IniProfile::Close(Handle h) {
    delete h;
}

uint32_t IniProfile::KeyCount(Handle h, const char* section) {
    return h == nullptr ? 0 : h->doc.KeyCount(section);
}

const char* IniProfile::KeyName(Handle h, const char* section, uint32_t index) {
    return h == nullptr ? nullptr : h->doc.KeyName(section, index);
}

}  // namespace plat

namespace plat::host {

IniProfile::Handle OpenIniFromBytes(const char* data, size_t size) {
    IniFile* f = new (std::nothrow) IniFile;
    if (f == nullptr) {
        return nullptr;
    }
    if (!f->doc.Load(data, size)) {
        delete f;
        return nullptr;
    }
    return f;
}

std::string IniToBytes(IniProfile::Handle h) {
    return h == nullptr ? std::string() : h->doc.Save();
}

}  // namespace plat::host
