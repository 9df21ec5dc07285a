// Bytes captured from a camera module's serial line, decoded into bursts by
// the simulator's module emulator: the same burst rule, checks and verdicts
// as the simulator's serial log, and the same table as the page shows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "sim/camera/module_emulator.h"

namespace capture {

// 9600 baud, 8 data bits, no parity, one stop bit: ten bit times a byte.
constexpr uint64_t kBaud = 9600;
constexpr uint64_t kBitsPerByte = 10;

// When byte index i of a capture without timing reached the line: the bytes
// follow each other back to back at the line's speed (ms from the first).
inline uint64_t LineMs(uint64_t i) {
    return i * kBitsPerByte * 1000 / kBaud;
}

// Decodes a module's line as it runs: powered from the start, so every
// packet is judged (none is "not powered").
class Decoder {
  public:
    Decoder();
    // Bytes that arrived at ms (from the start of the capture).
    void Feed(const uint8_t* data, size_t n, uint64_t ms);
    // Time passes: a burst closes after its quiet gap.
    void Advance(uint64_t ms);
    // The end of the capture: what is open closes.
    void Finish(uint64_t ms);
    // Entries closed since the last call.
    std::vector<camsim::Burst> Take();
    const camsim::Counters& Count() const { return module_.Count(); }

  private:
    camsim::ModuleEmulator module_;
    uint64_t taken_ = 0;
};

// A whole capture without timing (a file).
std::vector<camsim::Burst> DecodeBytes(const std::string& bytes, camsim::Counters* counts);

// The table's head and one row: #, line s, cmd, name, copies, seq, bytes,
// result (the note when it is ok, else the problem and the note).
std::string TableHead();
std::string TableRow(const camsim::Burst& b);

}  // namespace capture
