// The unit protocol: what a program on the simulated head unit and the unit
// say to each other (docs/unit-protocol.md). Transport-free: frames are
// bytes, the caller moves them over a Unix socket, TCP or a test buffer.
//
// A frame is little-endian throughout:
//
//   0   u32 length   bytes that follow this field (kHeaderSize - 4 .. kMaxFrameSize - 4)
//   4   u16 op       what the frame is (Op)
//   6   u32 id       request id; a reply carries its request's id; events 0
//   10  body         the op's fields, in order
//
// Body fields are u8, u32, i32, u64 (little-endian), and bytes / strings as a
// u32 count followed by that many bytes. Counts are checked against what is
// left of the frame, never trusted. A reply's body starts with a u32 status.
//
// Used by the front end's backend (no exceptions: results are return values)
// and by the simulator.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/portable/head_unit.h"

namespace plat::host::proto {

constexpr uint32_t kVersion = 1;
constexpr size_t kHeaderSize = 10;
// The largest frame, its length field included.
constexpr size_t kMaxFrameSize = 1u << 20;
// Bit of the op that marks a reply to the request op it is or-ed with.
constexpr uint16_t kReplyBit = 0x8000;

enum class Op : uint16_t {
    // Requests of a program.
    kHello = 0x0001,
    kDriverOpen = 0x0010,
    kDriverIoControl = 0x0011,
    kDriverClose = 0x0012,
    kWindowShow = 0x0020,
    kWindowPos = 0x0021,
    kWindowForeground = 0x0022,
    kWindowActive = 0x0023,
    kWindowUpdate = 0x0024,
    kFindTopLevel = 0x0025,
    kShowTopLevel = 0x0026,
    kMessageBox = 0x0030,
    kPlaySound = 0x0040,
    kWaveMessage = 0x0041,
    // The unit's clock (unit_protocol_clock.cpp).
    kIdleReport = 0x0050,
    kProgramStarted = 0x0051,
    kProgramEnded = 0x0052,
    // Events of the unit.
    kTouchEvent = 0x4001,
    kFocusEvent = 0x4002,
    kPowerEvent = 0x4003,
    kClockEvent = 0x4004,
    kIdleQuery = 0x4005,
    kThawEvent = 0x4006,
};

// Status word at the start of every reply body.
enum class Status : uint32_t {
    kOk = 0,
    kBadRequest = 1,  // the body does not decode
    kUnknownOp = 2,   // an op the unit does not know
    kBadVersion = 3,  // hello with another version
    kNotReady = 4,    // a request before the hello
    kFailed = 5,      // the unit could not do it
    kRefused = 6,     // a hello over TCP without the launch's secret
};

constexpr uint16_t ReplyOp(Op request) {
    return static_cast<uint16_t>(request) | kReplyBit;
}
const char* OpName(uint16_t op);
const char* StatusName(uint32_t status);

struct Frame {
    uint16_t op = 0;
    uint32_t id = 0;
    std::vector<uint8_t> body;
};

// The whole frame, length field included. Empty when the body makes it
// larger than kMaxFrameSize.
std::vector<uint8_t> EncodeFrame(const Frame& frame);

enum class DecodeStatus {
    kFrame,     // *frame holds one frame, *consumed its size
    kNeedMore,  // a prefix of a valid frame: read more
    kBad,       // the length field is out of range: the stream cannot go on
};
// Takes one frame from the start of a byte stream.
DecodeStatus DecodeFrame(const uint8_t* data, size_t size, Frame* frame, size_t* consumed);

// Builds a body field by field.
class Writer {
  public:
    void U8(uint8_t v) { bytes_.push_back(v); }
    void U16(uint16_t v);
    void U32(uint32_t v);
    void I32(int32_t v) { U32(static_cast<uint32_t>(v)); }
    void U64(uint64_t v);
    void Bytes(const std::vector<uint8_t>& v);
    void String(const std::string& v);
    std::vector<uint8_t>& bytes() { return bytes_; }

  private:
    std::vector<uint8_t> bytes_;
};

// Reads a body field by field. Any read past the end fails and makes every
// later read fail too; Done() tells whether everything was read, exactly.
class Reader {
  public:
    Reader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    explicit Reader(const std::vector<uint8_t>& v) : Reader(v.data(), v.size()) {}
    bool U8(uint8_t* v);
    bool U16(uint16_t* v);
    bool U32(uint32_t* v);
    bool I32(int32_t* v);
    bool U64(uint64_t* v);
    bool Bytes(std::vector<uint8_t>* v);
    bool String(std::string* v);
    bool Ok() const { return ok_; }
    bool Done() const { return ok_ && pos_ == size_; }
    size_t Left() const { return ok_ ? size_ - pos_ : 0; }

  private:
    bool Take(size_t n, const uint8_t** p);
    const uint8_t* data_;
    size_t size_;
    size_t pos_ = 0;
    bool ok_ = true;
};

// --- messages ---
// Each Encode gives a body; each Decode takes a whole body and fails on
// anything missing or left over.

struct Hello {
    uint32_t version = kVersion;
    uint32_t pid = 0;
    std::string program;  // the program's target path
    // The launch's secret that the unit handed the program (HEADUNIT_SECRET);
    // a unit reached over TCP refuses a hello without the right one.
    std::string secret;
};
struct HelloReply {
    uint32_t version = kVersion;
    int32_t screenWidth = 0;
    int32_t screenHeight = 0;
};
struct DriverOpen {
    std::string name;
    uint32_t access = 0;
};
struct WindowPos {
    uint64_t insertAfter = 0;
    int32_t x = 0;
    int32_t y = 0;
    int32_t cx = 0;
    int32_t cy = 0;
    uint32_t flags = 0;
};
struct ShowTopLevel {
    std::string className;
    int32_t command = 0;
};
struct MessageBoxRequest {
    std::string text;
    std::string caption;
    uint32_t type = 0;
};
struct PlaySoundRequest {
    std::string path;
    uint32_t flags = 0;
};
struct WaveMessage {
    uint32_t message = 0;
    uint64_t param1 = 0;
    uint64_t param2 = 0;
};
struct TouchEvent {
    int32_t x = 0;
    int32_t y = 0;
    bool down = false;
};

std::vector<uint8_t> Encode(const Hello& m);
bool Decode(const std::vector<uint8_t>& body, Hello* m);
std::vector<uint8_t> Encode(const HelloReply& m);  // reply payload (after the status)
bool DecodeReplyPayload(Reader& r, HelloReply* m);
std::vector<uint8_t> Encode(const DriverOpen& m);
bool Decode(const std::vector<uint8_t>& body, DriverOpen* m);
std::vector<uint8_t> Encode(const DriverRequest& m);
bool Decode(const std::vector<uint8_t>& body, DriverRequest* m);
std::vector<uint8_t> Encode(const DriverReply& m);  // reply payload
bool DecodeReplyPayload(Reader& r, DriverReply* m);
std::vector<uint8_t> Encode(const WindowPos& m);
bool Decode(const std::vector<uint8_t>& body, WindowPos* m);
std::vector<uint8_t> Encode(const ShowTopLevel& m);
bool Decode(const std::vector<uint8_t>& body, ShowTopLevel* m);
std::vector<uint8_t> Encode(const MessageBoxRequest& m);
bool Decode(const std::vector<uint8_t>& body, MessageBoxRequest* m);
std::vector<uint8_t> Encode(const PlaySoundRequest& m);
bool Decode(const std::vector<uint8_t>& body, PlaySoundRequest* m);
std::vector<uint8_t> Encode(const WaveMessage& m);
bool Decode(const std::vector<uint8_t>& body, WaveMessage* m);
std::vector<uint8_t> Encode(const TouchEvent& m);
bool Decode(const std::vector<uint8_t>& body, TouchEvent* m);

// Bodies of one field (device number, show command, class name, focus,
// power record).
std::vector<uint8_t> EncodeI32(int32_t v);
bool DecodeI32(const std::vector<uint8_t>& body, int32_t* v);
std::vector<uint8_t> EncodeString(const std::string& v);
bool DecodeString(const std::vector<uint8_t>& body, std::string* v);
std::vector<uint8_t> EncodeBytes(const std::vector<uint8_t>& v);
bool DecodeBytes(const std::vector<uint8_t>& body, std::vector<uint8_t>* v);
std::vector<uint8_t> EncodeFlag(bool v);
bool DecodeFlag(const std::vector<uint8_t>& body, bool* v);
bool DecodeEmpty(const std::vector<uint8_t>& body);

// A reply: the status, then the payload (only with kOk).
Frame MakeReply(uint16_t requestOp, uint32_t id, Status status,
                const std::vector<uint8_t>& payload = {});
// Splits a reply body into its status and a reader positioned on the
// payload. False when not even the status is there.
bool ReplyStatus(const std::vector<uint8_t>& body, uint32_t* status);

// A power notification record as the unit sends it: Message PBT_TRANSITION,
// Flags, Length (bytes of the name with its terminator), the UTF-16 state
// name, zero-padded to 44 bytes.
std::vector<uint8_t> PowerRecord(const std::string& stateName, uint32_t flags);

// --- the unit's clock (docs/unit-protocol.md, "The unit's clock") ---

// The unit's clock as the unit sends it after the hello and at every change.
struct ClockEvent {
    uint64_t generation = 0;
    bool stopped = false;
    double speed = 1.0;
    int64_t anchorNs = 0;  // the unit's CLOCK_MONOTONIC time of the anchor
    int64_t anchorUnitMs = 0;
    int64_t epochMs = -1;
};
// The unit asks whether the program is idle; with freeze, the program also
// freezes once it rests.
struct IdleQuery {
    uint32_t query = 0;
    bool freeze = false;
};
// The program's answer to a query (also sent while it stays busy).
struct IdleReport {
    uint32_t query = 0;
    uint64_t generation = 0;  // of the clock the program has seen
    bool idle = false;
    bool frozen = false;
    uint64_t deadline = UINT64_MAX;  // earliest time-out, unit ms
    std::string busy;                // when not idle: the busy thread
};

std::vector<uint8_t> Encode(const ClockEvent& m);
bool Decode(const std::vector<uint8_t>& body, ClockEvent* m);
std::vector<uint8_t> Encode(const IdleQuery& m);
bool Decode(const std::vector<uint8_t>& body, IdleQuery* m);
std::vector<uint8_t> Encode(const IdleReport& m);
bool Decode(const std::vector<uint8_t>& body, IdleReport* m);

}  // namespace plat::host::proto
