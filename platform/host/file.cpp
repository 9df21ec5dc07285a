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

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <cstring>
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

namespace {

// The block read last from an open stream. Reads that fall inside it are
// copied from it, as a buffered "rb" stream serves them, so the header of a
// picture and the rows right after it cost one read(2). It lives only while
// the stream is open: every open reads the file as it is then.
constexpr uint32_t kBlockBytes = 4096;

struct ReadAhead {
    uint64_t position = 0;  // where the next Read starts
    uint64_t start = 0;     // file offset of bytes[0]
    uint32_t held = 0;      // bytes of the block read
    uint8_t bytes[kBlockBytes];
};

// The block of the stream this thread closed last, for its next open: a
// picture loaded again costs no allocation.
std::unique_ptr<ReadAhead>& TheSpareBlock() {
    thread_local std::unique_ptr<ReadAhead> spare;
    return spare;
}

// pread(2) until done or the end of the file, or with once, until the first
// read that returns bytes (filling the block); the bytes read.
uint32_t ReadAt(int fd, uint8_t* to, uint32_t size, uint64_t offset, bool once) {
    uint32_t done = 0;
    while (done < size && offset + done <= static_cast<uint64_t>(INT64_MAX)) {
        const ssize_t n = ::pread(fd, to + done, size - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        done += static_cast<uint32_t>(n);
        if (once) {
            break;
        }
    }
    return done;
}

}  // namespace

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
    ReadAhead* block = TheSpareBlock().release();
    if (block == nullptr) {
        block = new ReadAhead;
    }
    block->position = 0;
    block->start = 0;
    block->held = 0;
    block_ = block;
    return true;
}

bool ReadFileStream::Seek(uint64_t offset) {
    if (impl_ < 0 || offset > static_cast<uint64_t>(INT64_MAX)) {
        return false;
    }
    static_cast<ReadAhead*>(block_)->position = offset;
    return true;
}

uint32_t ReadFileStream::Read(void* buffer, uint32_t size) {
    if (impl_ < 0 || buffer == nullptr) {
        return 0;
    }
    ReadAhead& b = *static_cast<ReadAhead*>(block_);
    const int fd = static_cast<int>(impl_);
    uint8_t* to = static_cast<uint8_t*>(buffer);
    uint32_t done = 0;
    while (done < size) {
        if (b.position >= b.start && b.position < b.start + b.held) {
            const uint64_t left = b.start + b.held - b.position;
            const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(size - done, left));
            std::memcpy(to + done, b.bytes + (b.position - b.start), n);
            done += n;
            b.position += n;
            continue;
        }
        // Large reads go straight to the caller; small ones through the block.
        if (size - done >= kBlockBytes) {
            const uint32_t n = ReadAt(fd, to + done, size - done, b.position, false);
            done += n;
            b.position += n;
            break;
        }
        b.start = b.position;
        b.held = ReadAt(fd, b.bytes, kBlockBytes, b.position, true);
        if (b.held == 0) {
            break;
        }
    }
    return done;
}

void ReadFileStream::Close() {
    if (impl_ >= 0) {
        ::close(static_cast<int>(impl_));
        impl_ = -1;
    }
    if (block_ != nullptr) {
        std::unique_ptr<ReadAhead>& spare = TheSpareBlock();
        if (spare == nullptr) {
            spare.reset(static_cast<ReadAhead*>(block_));
        } else {
            delete static_cast<ReadAhead*>(block_);
        }
        block_ = nullptr;
    }
}

}  // namespace plat
