/*
 * Formats a message into fixed stack buffers, puts the unit's time in front and sends the line to
 * standard error, unless the quiet flag is set.
 */
#include "sim/headunit/log.h"

#include <unistd.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <string>

#include "platform/clock.h"

namespace headunit {
namespace {
std::atomic<bool> gQuiet{false};
}

void SetLogQuiet(bool quiet) {
    gQuiet = quiet;
}

void Log(const char* format, ...) {
    if (gQuiet) {
        return;
    }
    const uint64_t ms = plat::GetTickCount();
    char head[64];
    // 3723004 ms prints as 01:02:03.004; the hours run on past 24.
    std::snprintf(head, sizeof head, "headunit-sim [%02llu:%02llu:%02llu.%03llu] ",
                  static_cast<unsigned long long>(ms / 3600000),
                  static_cast<unsigned long long>(ms / 60000 % 60),
                  static_cast<unsigned long long>(ms / 1000 % 60),
                  static_cast<unsigned long long>(ms % 1000));
    char body[1024];
    va_list args;
    va_start(args, format);
    // A message longer than 1023 characters is cut, not dropped.
    const int n = std::vsnprintf(body, sizeof body, format, args);
    va_end(args);
    if (n < 0) {
        return;
    }
    std::string line = head;
    line += body;
    line += '\n';
    // Text and newline go out in one call, so lines of different threads are not mixed piecewise.
    ssize_t ignored = ::write(STDERR_FILENO, line.data(), line.size());
    (void)ignored;
}

}  // namespace headunit
