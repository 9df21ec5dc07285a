// The command codes the front end sends the camera module over its serial
// line, and the layout each one uses on the wire.
#pragma once

#include <cstddef>
#include <cstdint>

namespace camsim {

// Every code in use is a multiple of 3.
enum Command : uint8_t {
    POSITION = 0,
    TIME = 3,
    FORMAT = 6,
    RECORD_START = 9,
    RECORD_STOP = 12,
    PLAYBACK_ENTER = 15,
    PLAYBACK_LEAVE = 18,
    NEXT_UP = 21,
    NEXT_DOWN = 24,
    PLAY = 27,
    PREVIEW_STOP = 30,
    PREVIEW_LOCK = 33,
    LANGUAGE = 36,
    EXIT = 39,
    FLICKER_50HZ = 48,
    FLICKER_60HZ = 51,
    SOUND_ON = 54,
    SOUND_OFF = 57,
};

// Every packet: "$", the command byte, the payload, the XOR of command and
// payload, a line feed.
constexpr uint8_t kPacketStart = 0x24;
constexpr uint8_t kPacketEnd = 0x0A;
// The longest packet (the position report).
constexpr size_t kMaxPacketBytes = 13;

// The name of a known code ("RECORD_START"), or nullptr.
const char* CommandName(uint8_t code);
inline bool IsKnownCommand(uint8_t code) {
    return CommandName(code) != nullptr;
}

// Payload bytes after the command byte: 9 for the position report, 6 for the
// time packet, 1 for every other code. Unknown codes are framed with the
// one-byte layout too, so that a well-framed packet with a code the module
// does not know is reported as such rather than as noise.
size_t PayloadBytes(uint8_t code);
inline size_t PacketBytes(uint8_t code) {
    return PayloadBytes(code) + 4;
}

// Whether the payload byte of a one-byte-payload packet is the burst sequence
// value. The language packet carries the language number instead.
inline bool CarriesSequence(uint8_t code) {
    return code != POSITION && code != TIME && code != LANGUAGE;
}

// How many identical copies make one burst: one for the position report, six
// for everything else.
inline int ExpectedCopies(uint8_t code) {
    return code == POSITION ? 1 : 6;
}

// XOR of the command byte and the payload (the bytes between "$" and the
// checksum).
uint8_t Checksum(const uint8_t* commandAndPayload, size_t n);

}  // namespace camsim
