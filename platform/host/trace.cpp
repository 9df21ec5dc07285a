// The one writer of diagnostics. Texts go out with write(2) in one piece
// each, so lines of several threads never interleave inside a line.
#include "platform/trace.h"

#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>

#include "platform/host/control.h"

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

__attribute__((format(printf, 1, 0))) std::string Format(const char* format, va_list args) {
    char small[512];
    va_list copy;
    va_copy(copy, args);
    const int n = std::vsnprintf(small, sizeof small, format, copy);
    va_end(copy);
    if (n < 0) {
        return std::string();
    }
    if (static_cast<size_t>(n) < sizeof small) {
        return std::string(small, static_cast<size_t>(n));
    }
    std::string big(static_cast<size_t>(n) + 1, '\0');
    std::vsnprintf(&big[0], big.size(), format, args);
    big.resize(static_cast<size_t>(n));
    return big;
}

void WriteAll(int fd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n <= 0) {
            return;
        }
        done += static_cast<size_t>(n);
    }
}

void Emit(bool debug, const std::string& text) {
    Writer& w = TheWriter();
    {
        std::lock_guard<std::mutex> lock(w.mutex);
        if (w.capturing) {
            (debug ? w.debug : w.out) += text;
        } else {
            WriteAll(debug ? STDERR_FILENO : STDOUT_FILENO, text);
        }
    }
    if (JournalIsOn()) {
        JournalAppend((debug ? "debug " : "trace ") + text);
    }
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
    std::string text = host::Format(format, args);
    va_end(args);
    host::Emit(false, text);
}

void DebugTrace(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string text = host::Format(format, args);
    va_end(args);
    host::Emit(true, text);
}

}  // namespace plat
