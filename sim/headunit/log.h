// The simulator's log: one line per event on standard error, stamped with
// the unit's clock.
#pragma once

namespace headunit {

void Log(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Quiet mode for tests that run the unit in process.
void SetLogQuiet(bool quiet);

}  // namespace headunit
