/*
 * Packs requests, replies and events into little-endian frames and takes them apart again. An
 * Encode function writes fields through a Writer, and EncodeFrame puts length, op and id before
 * that body. On the way back DecodeFrame cuts one frame from the received bytes, and the matching
 * Decode function reads the body through a Reader. Replies made by MakeReply carry a status word
 * before their payload. Nothing in the bytes names the fields, so both functions of a pair must
 * keep the same order and widths.
 */
#include "platform/portable/unit_protocol.h"

#include "base/byte_order.h"

namespace plat::host::proto {

// The reply bit is masked off before the switch, so request and reply share a case. The result is
// a string literal that the caller need not free or copy.
const char* OpName(uint16_t op) {
    const bool reply = (op & kReplyBit) != 0;
    switch (static_cast<Op>(op & ~kReplyBit)) {
        case Op::kHello:
            return reply ? "hello reply" : "hello";
        case Op::kDriverOpen:
            return reply ? "driver open reply" : "driver open";
        case Op::kDriverIoControl:
            return reply ? "driver ioctl reply" : "driver ioctl";
        case Op::kDriverClose:
            return reply ? "driver close reply" : "driver close";
        case Op::kWindowShow:
            return reply ? "window show reply" : "window show";
        case Op::kWindowPos:
            return reply ? "window pos reply" : "window pos";
        case Op::kWindowForeground:
            return reply ? "window foreground reply" : "window foreground";
        case Op::kWindowActive:
            return reply ? "window active reply" : "window active";
        case Op::kWindowUpdate:
            return reply ? "window update reply" : "window update";
        case Op::kFindTopLevel:
            return reply ? "find top-level reply" : "find top-level";
        case Op::kShowTopLevel:
            return reply ? "show top-level reply" : "show top-level";
        case Op::kMessageBox:
            return reply ? "message box reply" : "message box";
        case Op::kPlaySound:
            return reply ? "play sound reply" : "play sound";
        case Op::kWaveMessage:
            return reply ? "wave message reply" : "wave message";
        case Op::kTouchEvent:
            // From here on the name is the same with or without the reply bit.
            return "touch event";
        case Op::kFocusEvent:
            return "focus event";
        case Op::kPowerEvent:
            return "power event";
        case Op::kIdleReport:
            return "idle report";
        case Op::kProgramStarted:
            return "program started";
        case Op::kProgramEnded:
            return "program ended";
        case Op::kClockEvent:
            return "clock event";
        case Op::kIdleQuery:
            return "idle query";
        case Op::kThawEvent:
            return "thaw event";
    }
    return "unknown";
}

// Takes the raw number, since a status read from a frame may match no enumerator; such a number
// falls through to the last return.
const char* StatusName(uint32_t status) {
    switch (static_cast<Status>(status)) {
        case Status::kOk:
            return "ok";
        case Status::kBadRequest:
            return "bad request";
        case Status::kUnknownOp:
            return "unknown op";
        case Status::kBadVersion:
            return "bad version";
        case Status::kNotReady:
            return "no hello yet";
        case Status::kFailed:
            return "failed";
        case Status::kRefused:
            return "refused";
    }
    return "unknown status";
}

// An empty result means the frame was too large. A frame that fits is never empty, as it has at
// least its header.
std::vector<uint8_t> EncodeFrame(const Frame& frame) {
    const size_t total = kHeaderSize + frame.body.size();
    if (total > kMaxFrameSize) {
        return {};
    }
    std::vector<uint8_t> out(kHeaderSize);
    // The length field does not count its own 4 bytes. It sits at offset 0, the op at 4 and the id
    // at 6; DecodeFrame relies on the same offsets.
    base::PutLe32(out.data(), static_cast<uint32_t>(total - 4));
    base::PutLe16(out.data() + 4, frame.op);
    base::PutLe32(out.data() + 6, frame.id);
    out.insert(out.end(), frame.body.begin(), frame.body.end());
    return out;
}

// *frame and *consumed are written only with kFrame. The caller then drops *consumed bytes and may
// call again for a frame behind it.
DecodeStatus DecodeFrame(const uint8_t* data, size_t size, Frame* frame, size_t* consumed) {
    if (size < 4) {
        return DecodeStatus::kNeedMore;
    }
    const uint32_t length = base::GetLe32(data);
    // Checked before waiting for the rest, so an impossible length is reported after 4 bytes. The
    // lower bound also keeps the body's end from lying before its start.
    if (length < kHeaderSize - 4 || length > kMaxFrameSize - 4) {
        return DecodeStatus::kBad;
    }
    const size_t total = static_cast<size_t>(length) + 4;
    if (size < total) {
        return DecodeStatus::kNeedMore;
    }
    frame->op = base::GetLe16(data + 4);
    frame->id = base::GetLe32(data + 6);
    frame->body.assign(data + kHeaderSize, data + total);
    *consumed = total;
    return DecodeStatus::kFrame;
}

// --- Writer ---

void Writer::U16(uint16_t v) {
    uint8_t b[2];
    base::PutLe16(b, v);
    bytes_.insert(bytes_.end(), b, b + 2);
}

void Writer::U32(uint32_t v) {
    uint8_t b[4];
    base::PutLe32(b, v);
    bytes_.insert(bytes_.end(), b, b + 4);
}

// Low half first, which makes all eight bytes little-endian: 0x100000002 is written as 02 00 00 00
// 01 00 00 00.
void Writer::U64(uint64_t v) {
    U32(static_cast<uint32_t>(v));
    U32(static_cast<uint32_t>(v >> 32));
}

// A 32-bit count comes first: the bytes AA BB are written as 02 00 00 00 AA BB.
void Writer::Bytes(const std::vector<uint8_t>& v) {
    U32(static_cast<uint32_t>(v.size()));
    bytes_.insert(bytes_.end(), v.begin(), v.end());
}

// Same layout as Bytes. No terminator is written, and zero bytes inside the text are kept.
void Writer::String(const std::string& v) {
    U32(static_cast<uint32_t>(v.size()));
    bytes_.insert(bytes_.end(), v.begin(), v.end());
}

// --- Reader ---

bool Reader::Take(size_t n, const uint8_t** p) {
    // Comparing n with what is left, instead of adding it to pos_, cannot overflow for a huge n
    // from the input.
    if (!ok_ || n > size_ - pos_) {
        // A failure sticks: later reads fail too, even ones that would fit, so a chain of reads
        // cannot resume in the middle of a field.
        ok_ = false;
        return false;
    }
    *p = data_ + pos_;
    // *p points into the Reader's input, not to a copy, so callers take the bytes out at once.
    pos_ += n;
    return true;
}

bool Reader::U8(uint8_t* v) {
    const uint8_t* p;
    if (!Take(1, &p)) {
        return false;
    }
    *v = *p;
    return true;
}

bool Reader::U16(uint16_t* v) {
    const uint8_t* p;
    if (!Take(2, &p)) {
        return false;
    }
    *v = base::GetLe16(p);
    return true;
}

bool Reader::U32(uint32_t* v) {
    const uint8_t* p;
    if (!Take(4, &p)) {
        return false;
    }
    *v = base::GetLe32(p);
    return true;
}

// The same four bytes seen as signed: FF FF FF FF reads as -1.
bool Reader::I32(int32_t* v) {
    uint32_t u;
    if (!U32(&u)) {
        return false;
    }
    *v = static_cast<int32_t>(u);
    return true;
}

bool Reader::U64(uint64_t* v) {
    uint32_t lo;
    uint32_t hi;
    // If only the low half is there it is consumed, but *v keeps its old value.
    if (!U32(&lo) || !U32(&hi)) {
        return false;
    }
    *v = static_cast<uint64_t>(lo) | (static_cast<uint64_t>(hi) << 32);
    return true;
}

bool Reader::Bytes(std::vector<uint8_t>* v) {
    uint32_t n;
    const uint8_t* p;
    // Take checks n against the bytes present before anything is allocated, so a false length
    // cannot ask for more memory than the input holds.
    if (!U32(&n) || !Take(n, &p)) {
        return false;
    }
    v->assign(p, p + n);
    return true;
}

bool Reader::String(std::string* v) {
    uint32_t n;
    const uint8_t* p;
    if (!U32(&n) || !Take(n, &p)) {
        return false;
    }
    // The explicit length keeps zero bytes inside the string.
    v->assign(reinterpret_cast<const char*>(p), n);
    return true;
}

// --- messages ---

namespace {

// Memory regions: a count, then each as ref and bytes. The count is only
// believed as far as the frame holds regions.
void PutRegions(Writer& w, const std::vector<MemoryRegion>& regions) {
    w.U32(static_cast<uint32_t>(regions.size()));
    for (const MemoryRegion& r : regions) {
        w.U32(r.ref);
        w.Bytes(r.bytes);
    }
}

// The list grows region by region and is not reserved by count, so a false count costs no memory.
// After a failure it still holds the regions read so far.
bool GetRegions(Reader& r, std::vector<MemoryRegion>* regions) {
    uint32_t count;
    if (!r.U32(&count)) {
        return false;
    }
    regions->clear();
    for (uint32_t i = 0; i < count; ++i) {
        // Each region takes at least 8 bytes: a count beyond that is a lie.
        if (r.Left() < 8) {
            return false;
        }
        MemoryRegion region;
        if (!r.U32(&region.ref) || !r.Bytes(&region.bytes)) {
            return false;
        }
        regions->push_back(std::move(region));
    }
    return true;
}

}  // namespace

std::vector<uint8_t> Encode(const Hello& m) {
    Writer w;
    w.U32(m.version);
    w.U32(m.pid);
    w.String(m.program);
    w.String(m.secret);
    return std::move(w.bytes());
}

// The chain reads from left to right in the order Encode wrote and stops at the first failure.
// Fields read before that keep their new values, so *m counts only when the result is true. The
// other Decode functions that chain their reads work the same way.
bool Decode(const std::vector<uint8_t>& body, Hello* m) {
    Reader r(body);
    return r.U32(&m->version) && r.U32(&m->pid) && r.String(&m->program) && r.String(&m->secret) &&
           r.Done();
}

std::vector<uint8_t> Encode(const HelloReply& m) {
    Writer w;
    w.U32(m.version);
    w.I32(m.screenWidth);
    w.I32(m.screenHeight);
    return std::move(w.bytes());
}

// Takes a Reader instead of a body because the status word comes first in a reply; the caller must
// already have read past it.
bool DecodeReplyPayload(Reader& r, HelloReply* m) {
    return r.U32(&m->version) && r.I32(&m->screenWidth) && r.I32(&m->screenHeight) && r.Done();
}

std::vector<uint8_t> Encode(const DriverOpen& m) {
    Writer w;
    w.String(m.name);
    w.U32(m.access);
    return std::move(w.bytes());
}

bool Decode(const std::vector<uint8_t>& body, DriverOpen* m) {
    Reader r(body);
    return r.String(&m->name) && r.U32(&m->access) && r.Done();
}

std::vector<uint8_t> Encode(const DriverRequest& m) {
    Writer w;
    w.I32(m.device);
    w.U32(m.code);
    w.Bytes(m.in);
    // Only the size of the output travels in the request; the output bytes themselves come back in
    // DriverReply.
    w.U32(m.outSize);
    PutRegions(w, m.regions);
    return std::move(w.bytes());
}

bool Decode(const std::vector<uint8_t>& body, DriverRequest* m) {
    Reader r(body);
    return r.I32(&m->device) && r.U32(&m->code) && r.Bytes(&m->in) && r.U32(&m->outSize) &&
           GetRegions(r, &m->regions) && r.Done();
}

std::vector<uint8_t> Encode(const DriverReply& m) {
    Writer w;
    // out, bytesReturned and the regions follow whatever ok says, so a reader must not stop at a
    // zero here.
    w.U8(m.ok ? 1 : 0);
    w.Bytes(m.out);
    w.U32(m.bytesReturned);
    PutRegions(w, m.regions);
    return std::move(w.bytes());
}

bool DecodeReplyPayload(Reader& r, DriverReply* m) {
    uint8_t ok;
    // Only 0 and 1 are accepted. m->ok is set before the rest has been read, so it too counts only
    // when the whole call succeeds.
    if (!r.U8(&ok) || ok > 1) {
        return false;
    }
    m->ok = ok == 1;
    return r.Bytes(&m->out) && r.U32(&m->bytesReturned) && GetRegions(r, &m->regions) && r.Done();
}

std::vector<uint8_t> Encode(const WindowPos& m) {
    Writer w;
    w.U64(m.insertAfter);
    w.I32(m.x);
    w.I32(m.y);
    w.I32(m.cx);
    w.I32(m.cy);
    w.U32(m.flags);
    return std::move(w.bytes());
}

bool Decode(const std::vector<uint8_t>& body, WindowPos* m) {
    Reader r(body);
    return r.U64(&m->insertAfter) && r.I32(&m->x) && r.I32(&m->y) && r.I32(&m->cx) &&
           r.I32(&m->cy) && r.U32(&m->flags) && r.Done();
}

std::vector<uint8_t> Encode(const ShowTopLevel& m) {
    Writer w;
    w.String(m.className);
    w.I32(m.command);
    return std::move(w.bytes());
}

bool Decode(const std::vector<uint8_t>& body, ShowTopLevel* m) {
    Reader r(body);
    return r.String(&m->className) && r.I32(&m->command) && r.Done();
}

std::vector<uint8_t> Encode(const MessageBoxRequest& m) {
    Writer w;
    w.String(m.text);
    w.String(m.caption);
    w.U32(m.type);
    return std::move(w.bytes());
}

bool Decode(const std::vector<uint8_t>& body, MessageBoxRequest* m) {
    Reader r(body);
    return r.String(&m->text) && r.String(&m->caption) && r.U32(&m->type) && r.Done();
}

std::vector<uint8_t> Encode(const PlaySoundRequest& m) {
    Writer w;
    w.String(m.path);
    w.U32(m.flags);
    return std::move(w.bytes());
}

bool Decode(const std::vector<uint8_t>& body, PlaySoundRequest* m) {
    Reader r(body);
    return r.String(&m->path) && r.U32(&m->flags) && r.Done();
}

std::vector<uint8_t> Encode(const WaveMessage& m) {
    Writer w;
    w.U32(m.message);
    // Both parameters take 8 bytes whatever the word size of the program, so the body is 4 + 8 + 8
    // = 20 bytes.
    w.U64(m.param1);
    w.U64(m.param2);
    return std::move(w.bytes());
}

bool Decode(const std::vector<uint8_t>& body, WaveMessage* m) {
    Reader r(body);
    return r.U32(&m->message) && r.U64(&m->param1) && r.U64(&m->param2) && r.Done();
}

std::vector<uint8_t> Encode(const TouchEvent& m) {
    Writer w;
    w.I32(m.x);
    w.I32(m.y);
    w.U8(m.down ? 1 : 0);
    return std::move(w.bytes());
}

bool Decode(const std::vector<uint8_t>& body, TouchEvent* m) {
    Reader r(body);
    uint8_t down;
    // x and y go straight into *m, while down passes through a local byte so that values above 1
    // can be refused before it becomes a bool.
    if (!r.I32(&m->x) || !r.I32(&m->y) || !r.U8(&down) || down > 1 || !r.Done()) {
        return false;
    }
    m->down = down == 1;
    return true;
}

// A body of one bare number, for messages without a struct of their own.
std::vector<uint8_t> EncodeI32(int32_t v) {
    Writer w;
    w.I32(v);
    return std::move(w.bytes());
}

bool DecodeI32(const std::vector<uint8_t>& body, int32_t* v) {
    Reader r(body);
    // *v is written before Done() is asked, so it counts only when the result is true.
    return r.I32(v) && r.Done();
}

// The length goes in even though the string is the whole body: "ab" gives 02 00 00 00 61 62.
std::vector<uint8_t> EncodeString(const std::string& v) {
    Writer w;
    w.String(v);
    return std::move(w.bytes());
}

bool DecodeString(const std::vector<uint8_t>& body, std::string* v) {
    Reader r(body);
    return r.String(v) && r.Done();
}

// An empty vector still gives four zero bytes, which is not the empty body that DecodeEmpty
// accepts.
std::vector<uint8_t> EncodeBytes(const std::vector<uint8_t>& v) {
    Writer w;
    w.Bytes(v);
    return std::move(w.bytes());
}

bool DecodeBytes(const std::vector<uint8_t>& body, std::vector<uint8_t>* v) {
    Reader r(body);
    return r.Bytes(v) && r.Done();
}

std::vector<uint8_t> EncodeFlag(bool v) {
    return {static_cast<uint8_t>(v ? 1 : 0)};
}

bool DecodeFlag(const std::vector<uint8_t>& body, bool* v) {
    // Exactly one byte, 0 or 1. Unlike the chained readers, this one leaves *v alone on failure.
    if (body.size() != 1 || body[0] > 1) {
        return false;
    }
    *v = body[0] == 1;
    return true;
}

bool DecodeEmpty(const std::vector<uint8_t>& body) {
    return body.empty();
}

// The reply repeats the request's id, which ties the two together, and its op with the reply bit
// added.
Frame MakeReply(uint16_t requestOp, uint32_t id, Status status,
                const std::vector<uint8_t>& payload) {
    Frame f;
    f.op = static_cast<uint16_t>(requestOp | kReplyBit);
    f.id = id;
    Writer w;
    w.U32(static_cast<uint32_t>(status));
    f.body = std::move(w.bytes());
    // For any other status the payload is dropped and the body is just the 4 status bytes, so a
    // payload should be decoded only after kOk.
    if (status == Status::kOk) {
        f.body.insert(f.body.end(), payload.begin(), payload.end());
    }
    return f;
}

// Looks at the first four bytes only; whatever follows them is left for DecodeReplyPayload or
// another reader. *status may be a number that Status does not list.
bool ReplyStatus(const std::vector<uint8_t>& body, uint32_t* status) {
    if (body.size() < 4) {
        return false;
    }
    *status = base::GetLe32(body.data());
    return true;
}

// Builds a record of fixed size: three 32-bit words (kind, flags, name length in bytes), then the
// name.
std::vector<uint8_t> PowerRecord(const std::string& stateName, uint32_t flags) {
    constexpr size_t kRecord = 44;
    constexpr size_t kHeader = 12;
    // The name as UTF-16 (the state names are ASCII), terminated, cut to fit.
    size_t chars = stateName.size();
    // After the header 32 bytes remain, room for 16 units with the terminator. A name of 15
    // characters ends exactly at 44; one of 16 would need 46 and is cut to 15.
    if (kHeader + (chars + 1) * 2 > kRecord) {
        chars = (kRecord - kHeader) / 2 - 1;
    }
    // The zero fill also supplies the name's terminator and the padding behind it, so the loop
    // below writes neither.
    std::vector<uint8_t> record(kRecord, 0);
    base::PutLe32(record.data(), 1);  // PBT_TRANSITION
    base::PutLe32(record.data() + 4, flags);
    // Counts the terminator too: a name of 2 characters gives (2 + 1) * 2 = 6.
    base::PutLe32(record.data() + 8, static_cast<uint32_t>((chars + 1) * 2));
    for (size_t i = 0; i < chars; ++i) {
        // The cast to uint8_t keeps a negative char from being sign-extended into the upper byte.
        base::PutLe16(record.data() + kHeader + i * 2, static_cast<uint8_t>(stateName[i]));
    }
    return record;
}

}  // namespace plat::host::proto
