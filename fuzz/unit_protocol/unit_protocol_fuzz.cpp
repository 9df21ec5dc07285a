// The unit protocol's decoder over arbitrary bytes: frames are taken from
// the stream until it breaks; each body is decoded as every message, and a
// body that decodes must encode back to exactly its bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "platform/portable/unit_protocol.h"

namespace proto = plat::host::proto;

namespace {

// Walks the input frame by frame and tries each body as every listed message type, whatever op the
// frame names. Check handles plain messages, while CheckReply first takes off a status and tests
// the payload after it. Decoding may fail freely, but a success must encode back to the same
// bytes, so a decoder that ignores trailing bytes or accepts two spellings of one value is caught.
template <typename M>
void Check(const std::vector<uint8_t>& body) {
    M m;
    if (proto::Decode(body, &m) && proto::Encode(m) != body) {
        std::abort();
    }
}

template <typename M>
void CheckReply(const std::vector<uint8_t>& body) {
    uint32_t status = 0;
    if (!proto::ReplyStatus(body, &status)) {
        return;
    }
    // The status fills the first 4 bytes; ReplyStatus must have refused shorter bodies, or the
    // size here would wrap.
    proto::Reader r(body.data() + 4, body.size() - 4);
    M m;
    if (proto::DecodeReplyPayload(r, &m) &&
        proto::Encode(m) != std::vector<uint8_t>(body.begin() + 4, body.end())) {
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    size_t at = 0;
    while (at <= size) {
        proto::Frame f;
        size_t used = 0;
        if (proto::DecodeFrame(data + at, size - at, &f, &used) != proto::DecodeStatus::kFrame) {
            break;
        }
        // A frame takes at least its header, so the position moves on and the loop ends; it must
        // also stay within the remaining input.
        if (used < proto::kHeaderSize || used > size - at || proto::EncodeFrame(f).size() != used) {
            std::abort();
        }
        at += used;
        const std::vector<uint8_t>& b = f.body;
        Check<proto::Hello>(b);
        Check<proto::DriverOpen>(b);
        Check<plat::host::DriverRequest>(b);
        Check<proto::WindowPos>(b);
        Check<proto::ShowTopLevel>(b);
        Check<proto::MessageBoxRequest>(b);
        Check<proto::PlaySoundRequest>(b);
        Check<proto::WaveMessage>(b);
        Check<proto::TouchEvent>(b);
        Check<proto::ClockEvent>(b);
        Check<proto::IdleQuery>(b);
        Check<proto::IdleReport>(b);
        CheckReply<proto::HelloReply>(b);
        CheckReply<plat::host::DriverReply>(b);
        int32_t i;
        std::string s;
        std::vector<uint8_t> bytes;
        bool flag;
        // The variables above start without values, so each is encoded only after its own decode
        // succeeded.
        if ((proto::DecodeI32(b, &i) && proto::EncodeI32(i) != b) ||
            (proto::DecodeString(b, &s) && proto::EncodeString(s) != b) ||
            (proto::DecodeBytes(b, &bytes) && proto::EncodeBytes(bytes) != b) ||
            (proto::DecodeFlag(b, &flag) && proto::EncodeFlag(flag) != b)) {
            std::abort();
        }
        // Called for whatever op number the frame carried; the name itself is not used.
        proto::OpName(f.op);
    }
    return 0;
}
