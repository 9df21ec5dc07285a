// The camera module behind serial port 4, as the simulated head unit plays
// it: it frames and checks every byte the front end writes, keeps a log of
// the decoded bursts and carries the commands out on a model of the module
// (power, recording, playback, the card's recordings, settings, clock and the
// last position report).
//
// Nothing here reads a clock or sleeps: every call takes the unit's time in
// milliseconds, which must not go backwards (an earlier time counts as the
// latest one seen). The owner calls Feed with each chunk read from the line,
// and Advance now and then (every 10-100 ms) so that a burst followed by
// silence is closed, the clock runs on and recording rolls over to the next
// file without further input.
//
// Line rules checked:
// - a packet is "$", the command byte, its payload (9 bytes for POSITION, 6
//   for TIME, 1 for every other code), the XOR of command and payload, 0x0A;
// - every command but POSITION arrives as six identical copies in one burst
//   (POSITION exactly once); a burst is the run of identical packets that
//   ends when a different packet arrives, after a quiet gap (40 ms by
//   default) or at Flush;
// - each burst of a one-byte command other than LANGUAGE carries the
//   sequence value of the previous such burst plus 1, modulo 256; the first
//   after construction, power-up or ResetSequence may carry any value;
// - bytes outside a packet are garbage, reported once per run; the framer
//   finds its way back at the next "$".
//
// A burst is carried out at the moment it is known to be complete (the
// arrival of the next, different packet; the end of the quiet gap after its
// last copy; a flush). The module acts like firmware that reads every intact
// packet: a burst with the wrong number of copies, or a sequence value that
// skips, is logged as bad and still carried out; a burst that repeats the
// previous sequence value is a duplicate and is not carried out; corrupt
// packets (checksum), unknown codes and impossible times are not carried out.
// While the module has no power nothing is checked or carried out: what
// arrives is logged as "not powered" and counted as ignored, not as bad.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "gps/stamp.h"
#include "sim/camera/commands.h"
#include "sim/camera/module_clock.h"

namespace camsim {

// Flag bits of the position words: the front end's own constants (the sign
// flag marks south and west; the no-fix flag sits in the second word only).
constexpr uint32_t kGpsFlagSign = GPS_FLAG_SIGN;
constexpr uint32_t kGpsFlagNoFix = GPS_FLAG_NO_FIX;
constexpr uint32_t kGpsMagnitudeMask = GPS_MAGNITUDE_MAX;

// A decoded position report. The packet carries the longitude word first,
// then the latitude word, then the speed byte.
struct PositionReport {
    uint32_t word1 = 0;  // latitude word: millionths of a degree plus flags
    uint32_t word2 = 0;  // longitude word: the same, plus the no-fix flag
    uint8_t speedByte = 0;
    double latitude = 0;   // degrees, negative south
    double longitude = 0;  // degrees, negative west
    char latHemisphere = 'N';
    char lonHemisphere = 'E';
    bool noFix = false;
    int speedKnots = 0;
    uint64_t tMs = 0;  // when it was carried out
};

// Decodes the 9 payload bytes of a POSITION packet (tMs left 0).
PositionReport DecodePosition(const uint8_t* payload);

struct Recording {
    std::string name;  // "20130509_083000.avi", from the module clock at its start
    bool locked = false;
    uint64_t startMs = 0;   // unit time of its start
    uint64_t lengthMs = 0;  // grows while it is being recorded
};

struct ModuleState {
    bool powered = false;
    bool recording = false;
    bool inPlayback = false;
    bool playing = false;         // in playback: the selected recording plays
    std::vector<Recording> card;  // oldest first
    int recordingIndex = -1;      // the recording in progress, or -1
    int selected = -1;            // in playback: the selected recording, or -1
    uint64_t playPositionMs = 0;  // in playback: position in the selected recording
    bool soundOn = true;
    int flickerHz = 50;
    int language = 0;
    bool languageSet = false;
    bool clockSet = false;     // a time packet has set the clock
    ClockTime clock;           // the module clock at nowMs
    bool hasPosition = false;  // a position report has been carried out
    PositionReport position;   // the last one
    uint64_t nowMs = 0;        // the latest unit time seen
};

// One line of the decoded serial log: a burst of packets, or a run of
// garbage (command -1, name empty).
struct Burst {
    uint64_t n = 0;     // 1, 2, 3, ... in the order the entries were closed
    uint64_t tMs = 0;   // arrival of the first copy (or the first garbage byte)
    int command = -1;   // the command code, -1 for garbage
    std::string name;   // "RECORD_START"; "?" for an unknown code; "" for garbage
    int copies = 0;     // identical copies received
    int sequence = -1;  // the sequence value, -1 when the packet carries none
    std::string bytes;  // one copy in hex, "24 09 02 0B 0A" (garbage: its first bytes)
    bool ok = false;
    std::string problem;  // empty when ok; faults joined with "; "
    std::string note;     // what the module did about it
};

struct Counters {
    uint64_t entries = 0;       // log entries ever made (bursts and garbage runs)
    uint64_t bursts = 0;        // entries that are bursts of packets
    uint64_t ok = 0;            // entries without a problem
    uint64_t bad = 0;           // entries with a protocol fault (garbage included)
    uint64_t ignored = 0;       // entries that arrived while the module had no power
    uint64_t garbageBytes = 0;  // bytes reported as garbage while powered
};

struct ModuleOptions {
    uint64_t quietGapMs = 40;     // silence that ends a burst
    size_t maxLog = 10000;        // the oldest entries are dropped beyond this
    size_t cardCapacity = 500;    // recordings the card holds (the oldest unlocked goes)
    uint64_t segmentMs = 60000;   // length of one recording file
    bool recordOnPowerUp = true;  // the module starts recording when it is powered
    ClockTime initialClock;       // the clock before any time packet
};

class ModuleEmulator {
  public:
    explicit ModuleEmulator(const ModuleOptions& options = ModuleOptions());

    // Bytes read from the line, in any chunking, arrived at unitMs.
    void Feed(const uint8_t* data, size_t n, uint64_t unitMs);
    void Feed(const std::string& bytes, uint64_t unitMs) {
        Feed(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), unitMs);
    }
    // Lets time pass without input: closes a burst after its quiet gap, runs
    // the clock, rolls recording over, moves playback on.
    void Advance(uint64_t unitMs);
    // Closes the open burst, garbage run and any half-received packet now.
    void Flush(uint64_t unitMs);
    // The "DVR1:" power switch. Power-off stops recording and playback;
    // power-on (also when already on: the front end powers the module at each
    // start) restarts the sequence check, and starts recording when the module
    // was off and recordOnPowerUp is set. The clock keeps running throughout.
    void SetPower(bool on, uint64_t unitMs);
    // Accepts any sequence value on the next burst (a new front end process).
    void ResetSequence() { lastSequence_ = -1; }

    const ModuleState& State() const { return state_; }
    const std::vector<Burst>& Log() const { return log_; }
    // Entries whose n is greater than afterN (those not dropped yet).
    std::vector<Burst> LogSince(uint64_t afterN) const;
    const Counters& Count() const { return counters_; }
    // Moves whenever State() or Log() changes (the clock at most once a
    // second, the playback position likewise).
    uint64_t Changes() const { return changes_; }
    const ModuleOptions& Options() const { return options_; }

  private:
    void CheckQuiet(uint64_t t);
    void CloseBurstWhenWhole(uint64_t t);
    void AdvanceTo(uint64_t t);
    void ProcessByte(uint8_t b, uint64_t t);
    void AddGarbage(uint8_t b, uint64_t t);
    void CloseGarbage();
    void PartialFrameToGarbage();
    void CompleteFrame(uint64_t t);
    void CloseBurst(uint64_t execMs);
    void Append(Burst entry);
    void CarryOut(const uint8_t* packet, uint64_t firstMs, uint64_t execMs, Burst* entry);
    ClockTime ClockAt(uint64_t ms) const;
    void StartRecording(uint64_t t);
    void StopRecording(uint64_t t);
    void AddToCard(Recording rec);
    void LeavePlayback();
    void Changed() { ++changes_; }

    ModuleOptions options_;
    ModuleState state_;
    std::vector<Burst> log_;
    Counters counters_;
    uint64_t changes_ = 0;
    uint64_t now_ = 0;

    // The packet being received.
    uint8_t frame_[kMaxPacketBytes] = {};
    size_t frameLen_ = 0;
    size_t frameNeed_ = 0;
    uint64_t frameLastMs_ = 0;

    // The current run of garbage.
    uint64_t garbageCount_ = 0;
    uint64_t garbageStartMs_ = 0;
    uint64_t garbageLastMs_ = 0;
    std::string garbageHead_;

    // The open burst.
    bool burstOpen_ = false;
    uint8_t burst_[kMaxPacketBytes] = {};
    size_t burstLen_ = 0;
    int copies_ = 0;
    uint64_t burstFirstMs_ = 0;
    uint64_t burstLastMs_ = 0;

    int lastSequence_ = -1;
    int64_t clockBaseSeconds_ = 0;  // the clock read this at clockBaseMs_
    uint64_t clockBaseMs_ = 0;
    uint64_t segmentStartMs_ = 0;
};

}  // namespace camsim
