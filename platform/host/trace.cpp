// The one writer of diagnostics. Texts go out with write(2) in one piece
// each, so lines of several threads never interleave inside a line. A trace
// is formatted on the stack; only one longer than kSmallTrace bytes takes
// memory from the heap, so the program's periodic traces cost no
// allocation.
#include "platform/trace.h"

#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>

#include "platform/portable/control.h"

namespace plat::host {
namespace {

struct Writer {
    std::mutex mutex;
    bool capturing = false;
    std::string out;
    std::string debug;
};

Writer& TheWriter() {
    static Writer* writer = new Writer;
    return *writer;
}

constexpr size_t kSmallTrace = 512;

void WriteAll(int fd, const char* text, size_t size) {
    size_t done = 0;
    while (done < size) {
        const ssize_t n = ::write(fd, text + done, size - done);
        if (n <= 0) {
            return;
        }
        done += static_cast<size_t>(n);
    }
}

void Emit(bool debug, const char* text, size_t size) {
    Writer& w = TheWriter();
    {
        std::lock_guard<std::mutex> lock(w.mutex);
        if (w.capturing) {
            (debug ? w.debug : w.out).append(text, size);
        } else {
            WriteAll(debug ? STDERR_FILENO : STDOUT_FILENO, text, size);
        }
    }
    if (JournalIsOn()) {
        JournalAppend((debug ? "debug " : "trace ") + std::string(text, size));
    }
}

// Formats and emits one trace.
__attribute__((format(printf, 2, 0))) void FormatAndEmit(bool debug, const char* format,
                                                         va_list args) {
    char small[kSmallTrace];
    va_list copy;
    va_copy(copy, args);
    const int n = std::vsnprintf(small, sizeof small, format, copy);
    va_end(copy);
    if (n < 0) {
        Emit(debug, "", 0);
        return;
    }
    if (static_cast<size_t>(n) < sizeof small) {
        Emit(debug, small, static_cast<size_t>(n));
        return;
    }
    std::string big(static_cast<size_t>(n) + 1, '\0');
    std::vsnprintf(&big[0], big.size(), format, args);
    Emit(debug, big.data(), static_cast<size_t>(n));
}

}  // namespace

void CaptureTraces(bool on) {
    Writer& w = TheWriter();
    std::lock_guard<std::mutex> lock(w.mutex);
    w.capturing = on;
    w.out.clear();
    w.debug.clear();
}

std::string TakeTraces() {
    Writer& w = TheWriter();
    std::lock_guard<std::mutex> lock(w.mutex);
    std::string text;
    text.swap(w.out);
    return text;
}

std::string TakeDebugTraces() {
    Writer& w = TheWriter();
    std::lock_guard<std::mutex> lock(w.mutex);
    std::string text;
    text.swap(w.debug);
    return text;
}

}  // namespace plat::host

namespace plat {

void Trace(const char* format, ...) {
    va_list args;
    va_start(args, format);
    host::FormatAndEmit(false, format, args);
    va_end(args);
}

void DebugTrace(const char* format, ...) {
    va_list args;
    va_start(args, format);
    host::FormatAndEmit(true, format, args);
    va_end(args);
}

}  // namespace plat
