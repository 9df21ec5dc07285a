// Diagnostics: single trace lines on standard output, and the kernel debug
// output. All text goes through one writer, so the program's narrow and
// wide traces never get mixed on one stream. Text is UTF-8.
#pragma once

namespace plat {

// Standard output (printf and wprintf of the target).
void Trace(const char* format, ...) __attribute__((format(printf, 1, 2)));
// The kernel debug output (OutputDebugString of the target).
void DebugTrace(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace plat
