// The profile library on the host: INI files on the device's disk.
//
// A handle holds the file's bytes as they were read at Open, with the writes
// made through it. Flush takes the file's write lock (file_write.h: writers
// of the file, in any process, take turns), reads the file again, changes
// the lines of this handle's writes in what it finds there (so a change
// another program made meanwhile is kept, and every other byte too), and
// replaces the file atomically. When the writes change nothing the file is
// not touched.
#include "platform/ini_profile.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "platform/file.h"
#include "platform/host/file_write.h"
#include "platform/host/ini_memory.h"
#include "platform/portable/control.h"
#include "platform/portable/ini_document.h"
#include "platform/portable/ini_edit.h"

namespace plat {

struct IniFile {
    bool onDisk = false;
    // Opened by OpenOwned over a file whose bytes are not a profile.
    bool refused = false;
    std::string targetPath;
    std::string hostPath;
    // The file as this handle sees it, and its parsed form.
    std::string bytes;
    host::IniDocument doc;
    struct Write {
        std::string section;
        std::string key;
        std::string value;
    };
    std::vector<Write> pending;
    std::string error;
    std::string asideName;
};

namespace {

using host::FileReadResult;

// Set-aside copies of a refused file: "<name>.bad1", "<name>.bad2", ...
constexpr int kMaxSetAside = 999;

enum class Content { kProfile, kRefused, kUnusable };

// Reads the file at hostPath: its bytes when they are a profile (empty for a
// missing file), kRefused when they are not, kUnusable when it cannot be
// read at all.
Content ReadProfile(const std::string& hostPath, std::string* bytes, bool* missing,
                    struct stat* info, std::string* reason) {
    *missing = false;
    switch (host::ReadFileBounded(hostPath, host::IniDocument::kMaxBytes, bytes, info, reason)) {
        case FileReadResult::kMissing:
            *missing = true;
            return Content::kProfile;
        case FileReadResult::kTooLarge:
            *reason = "not a profile file: " + *reason;
            return Content::kRefused;
        case FileReadResult::kFailed:
            return Content::kUnusable;
        case FileReadResult::kRead:
            break;
    }
    host::IniDocument doc;
    if (!doc.Load(bytes->data(), bytes->size())) {
        *reason = "not a profile file: it holds a NUL byte";
        bytes->clear();
        return Content::kRefused;
    }
    return Content::kProfile;
}

IniFile* OpenFile(const char* path, bool owned, std::string* reason) {
    std::string why;
    std::string hostPath;
    std::string bytes;
    bool missing = false;
    Content content = Content::kUnusable;
    if (path == nullptr) {
        why = "no path";
    } else if (!host::MapTargetPath(path, &hostPath)) {
        why = "not a path on the disk";
    } else {
        content = ReadProfile(hostPath, &bytes, &missing, nullptr, &why);
    }
    IniFile* f = nullptr;
    if (content == Content::kProfile || (owned && content == Content::kRefused)) {
        f = new (std::nothrow) IniFile;
        why = f == nullptr ? "out of memory" : why;
    }
    if (f == nullptr || !f->doc.Load(bytes.data(), bytes.size())) {
        if (reason != nullptr) {
            *reason = why;
        }
        delete f;
        return nullptr;
    }
    f->onDisk = true;
    f->refused = content == Content::kRefused;
    f->targetPath = path;
    f->hostPath = hostPath;
    f->bytes = std::move(bytes);
    return f;
}

// A folder or file that the program may not write, as the target's
// read-only attribute: the owner has no write permission (also for root).
bool ReadOnly(const std::string& hostPath) {
    struct stat st {};
    return ::stat(hostPath.c_str(), &st) == 0 && (st.st_mode & S_IWUSR) == 0;
}

// Gives the refused file at hostPath a second name beside it, the first free
// one of "<name>.bad1" .. "<name>.bad999", so that an older copy is never
// replaced. The bytes stay where they are: the file is only linked.
bool SetAside(IniFile* h) {
    for (int n = 1; n <= kMaxSetAside; ++n) {
        const std::string suffix = ".bad" + std::to_string(n);
        if (host::LinkFile(h->hostPath, h->hostPath + suffix)) {
            h->asideName = h->targetPath + suffix;
            return true;
        }
        if (errno != EEXIST) {
            h->error = std::string("cannot set the file aside: ") + std::strerror(errno);
            return false;
        }
    }
    h->error = "cannot set the file aside: " + std::to_string(kMaxSetAside) + " copies exist";
    return false;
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
    const host::IniEditResult result = host::SetIniValue(&f->bytes, section, key, value);
    if (result == host::IniEditResult::kRefused) {
        return;
    }
    if (result == host::IniEditResult::kChanged) {
        f->doc.Load(f->bytes.data(), f->bytes.size());
    }
    if (f->onDisk) {
        f->pending.push_back(IniFile::Write{section, key, value});
    }
}

}  // namespace

IniProfile::Handle IniProfile::Open(const char* path, std::string* reason) {
    return OpenFile(path, false, reason);
}

IniProfile::Handle IniProfile::OpenOwned(const char* path, std::string* reason) {
    return OpenFile(path, true, reason);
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
    h->error.clear();
    h->asideName.clear();
    if (h->pending.empty()) {
        return true;
    }
    const size_t slash = h->hostPath.find_last_of("/\\");
    if (ReadOnly(slash == 0 ? std::string("/") : h->hostPath.substr(0, slash))) {
        h->error = "the folder is read-only";
        return false;
    }
    host::FileWriteLock lock;
    if (!lock.Take(h->hostPath, &h->error)) {
        return false;
    }
    std::string bytes;
    bool missing = false;
    struct stat info {};
    const Content content = ReadProfile(h->hostPath, &bytes, &missing, &info, &h->error);
    uint32_t attributes = 0;
    if (content == Content::kUnusable) {
        return false;
    }
    if (!missing &&
        (ReadOnly(h->hostPath) || (FindFirstFileAttributes(h->targetPath, &attributes) &&
                                   (attributes & FILE_ATTRIBUTE_READONLY) != 0))) {
        h->error = "the file is read-only";
        return false;
    }
    if (content == Content::kRefused && (!h->refused || !SetAside(h))) {
        return false;
    }
    std::string text = bytes;
    for (const IniFile::Write& w : h->pending) {
        if (host::SetIniValue(&text, w.section.c_str(), w.key.c_str(), w.value.c_str()) ==
            host::IniEditResult::kRefused) {
            h->error = "the file would grow past " + std::to_string(host::IniDocument::kMaxBytes) +
                       " bytes";
            return false;
        }
    }
    if ((text != bytes || content == Content::kRefused) &&
        !host::ReplaceFileAtomically(h->hostPath, text, &h->error)) {
        if (!h->asideName.empty()) {
            ::unlink((h->hostPath + h->asideName.substr(h->targetPath.size())).c_str());
            h->asideName.clear();
        }
        return false;
    }
    // The handle now sees the file as it is on the disk.
    h->bytes = std::move(text);
    h->doc.Load(h->bytes.data(), h->bytes.size());
    h->pending.clear();
    h->refused = false;
    return true;
}

const char* IniProfile::FlushError(Handle h) {
    return h == nullptr ? "no file" : h->error.c_str();
}

bool IniProfile::IsRefusedFile(Handle h) {
    return h != nullptr && h->refused;
}

const char* IniProfile::SetAsideName(Handle h) {
    return h == nullptr || h->asideName.empty() ? nullptr : h->asideName.c_str();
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
    if (size > 0) {
        f->bytes.assign(data, size);
    }
    return f;
}

std::string IniToBytes(IniProfile::Handle h) {
    return h == nullptr ? std::string() : h->bytes;
}

}  // namespace plat::host
