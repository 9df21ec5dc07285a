// Files of the device's disk.
//
// Attributes on the host: a folder is FILE_ATTRIBUTE_DIRECTORY; an entry the
// owner may not write is READONLY; a name that begins with a dot is HIDDEN;
// further bits (SYSTEM, ARCHIVE) come from the extended attribute
// "user.headunit.attributes" (a number, e.g. "0x20"), when the file system
// keeps one. A file with none of these is NORMAL.
#include "platform/file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "platform/host/paths.h"
#include "platform/portable/control.h"

namespace plat {

bool FindFirstFileAttributes(const std::string& targetPath, uint32_t* attributes) {
    std::string path;
    if (!host::MapTargetPath(targetPath, &path)) {
        return false;
    }
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0) {
        return false;
    }
    uint32_t a = 0;
    if (S_ISDIR(st.st_mode)) {
        a |= FILE_ATTRIBUTE_DIRECTORY;
    }
    if ((st.st_mode & S_IWUSR) == 0) {
        a |= FILE_ATTRIBUTE_READONLY;
    }
    const size_t slash = path.find_last_of('/');
    if (path.compare(slash + 1, 1, ".") == 0) {
        a |= FILE_ATTRIBUTE_HIDDEN;
    }
    char extra[32];
    const ssize_t n = lgetxattr(path.c_str(), "user.headunit.attributes", extra, sizeof extra - 1);
    if (n > 0) {
        extra[n] = '\0';
        a |= static_cast<uint32_t>(std::strtoul(extra, nullptr, 0)) &
             (FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_HIDDEN |
              FILE_ATTRIBUTE_READONLY);
    }
    if (a == 0) {
        a = FILE_ATTRIBUTE_NORMAL;
    }
    if (attributes != nullptr) {
        *attributes = a;
    }
    return true;
}

bool ReadFileStream::Open(const std::string& targetPath) {
    Close();
    const int fd = host::OpenTargetPath(targetPath, O_RDONLY);
    if (fd < 0) {
        return false;
    }
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return false;
    }
    impl_ = fd;
    return true;
}

bool ReadFileStream::Seek(uint64_t offset) {
    if (impl_ < 0 || offset > static_cast<uint64_t>(INT64_MAX)) {
        return false;
    }
    return lseek(static_cast<int>(impl_), static_cast<off_t>(offset), SEEK_SET) >= 0;
}

uint32_t ReadFileStream::Read(void* buffer, uint32_t size) {
    if (impl_ < 0 || buffer == nullptr) {
        return 0;
    }
    uint32_t done = 0;
    while (done < size) {
        const ssize_t n =
            ::read(static_cast<int>(impl_), static_cast<char*>(buffer) + done, size - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        done += static_cast<uint32_t>(n);
    }
    return done;
}

void ReadFileStream::Close() {
    if (impl_ >= 0) {
        ::close(static_cast<int>(impl_));
        impl_ = -1;
    }
}

}  // namespace plat
