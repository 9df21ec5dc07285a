/*
 * Reads a file into a string with plain open and read, up to a byte limit; one function also tells
 * whether the file opened, the other returns just the bytes.
 */
#include "sim/headunit/proc_files.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace headunit {

bool ReadSmallFile(const std::string& path, size_t limit, std::string* out) {
    std::string& text = *out;
    text.clear();
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    char chunk[4096];
    while (text.size() < limit) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        // The last chunk is clipped: with a limit of 5000, 4096 bytes and then at most 904 are
        // kept.
        text.append(chunk, std::min(static_cast<size_t>(n), limit - text.size()));
    }
    ::close(fd);
    return true;
}

std::string ReadProcFile(const std::string& path, size_t limit) {
    std::string text;
    ReadSmallFile(path, limit, &text);
    return text;
}

}  // namespace headunit
