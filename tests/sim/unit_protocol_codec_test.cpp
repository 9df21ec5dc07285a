// The unit protocol's codec: every message survives a round trip byte for
// byte, and frames and bodies that break the rules are refused.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "platform/portable/unit_protocol.h"

namespace proto = plat::host::proto;

namespace {

// Pins down the wire format of the unit protocol from both sides, by comparing encoder output with
// literal bytes and by feeding the decoders whole, partial and damaged input. The tests go from
// the outside in: first the frame with its length, op and id, then the message bodies inside it,
// then the status that leads a reply and the fixed layout of a power record. Larger tests keep a
// table of named cases and run it in one loop, with the name printed on failure. Each test builds
// its own values, so none depends on another having run.
std::vector<uint8_t> Bytes(std::initializer_list<int> list) {
    std::vector<uint8_t> out;
    for (int b : list) {
        // The list holds ints because lengths computed at run time could not go into a braced list
        // of bytes without a narrowing error. The cast keeps the low 8 bits of each.
        out.push_back(static_cast<uint8_t>(b));
    }
    return out;
}

// The length counts what follows it, not its own four bytes: 2 for the op, 4 for the id and 2 for
// the body give 8, while the whole frame is 12 bytes. Op and id have bytes that differ, so a
// swapped byte order shows.
TEST(UnitProtocolCodec, FrameLayoutIsLittleEndianWithLengthFirst) {
    proto::Frame f;
    f.op = 0x0011;
    f.id = 0x01020304;
    f.body = {0xAA, 0xBB};
    EXPECT_EQ(proto::EncodeFrame(f),
              Bytes({0x08, 0, 0, 0, 0x11, 0x00, 0x04, 0x03, 0x02, 0x01, 0xAA, 0xBB}));
}

TEST(UnitProtocolCodec, FramesComeOutOfAStreamInAnyChunking) {
    std::vector<uint8_t> stream;
    for (uint32_t id = 1; id <= 3; ++id) {
        proto::Frame f;
        f.op = static_cast<uint16_t>(proto::Op::kWindowShow);
        f.id = id;
        // The body is five times the id (5, 10, 15), so a body paired with the wrong frame is
        // noticed below.
        f.body = proto::EncodeI32(static_cast<int32_t>(id) * 5);
        const std::vector<uint8_t> bytes = proto::EncodeFrame(f);
        stream.insert(stream.end(), bytes.begin(), bytes.end());
    }
    // Fed one byte more at a time, each frame appears exactly when complete.
    std::vector<uint8_t> buffer;
    std::vector<uint32_t> ids;
    // One byte can complete at most one frame, so a single decode per byte is enough here. A
    // reader that takes larger chunks has to repeat the decode until no frame is left.
    for (uint8_t b : stream) {
        buffer.push_back(b);
        proto::Frame f;
        size_t used = 0;
        const proto::DecodeStatus s = proto::DecodeFrame(buffer.data(), buffer.size(), &f, &used);
        // An incomplete frame must be reported as needing more, since a reader treats a bad one as
        // the end of the stream.
        ASSERT_NE(s, proto::DecodeStatus::kBad);
        if (s == proto::DecodeStatus::kFrame) {
            ids.push_back(f.id);
            int32_t v = 0;
            ASSERT_TRUE(proto::DecodeI32(f.body, &v));
            EXPECT_EQ(v, static_cast<int32_t>(f.id) * 5);
            // The decoder leaves the buffer alone and only reports how much it used. Each frame
            // here takes 14 bytes (4 length, 2 op, 4 id, 4 body); without the erase the next pass
            // would decode the same frame again.
            buffer.erase(buffer.begin(), buffer.begin() + static_cast<long>(used));
        }
    }
    EXPECT_EQ(ids, (std::vector<uint32_t>{1, 2, 3}));
    // Nothing left over proves that the used count includes the length field: 14 per frame, not
    // 10.
    EXPECT_TRUE(buffer.empty());
}

TEST(UnitProtocolCodec, LengthFieldsOutOfRangeBreakTheStream) {
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        proto::DecodeStatus expect;
    };
    // The size limit is for the whole frame, and the length field leaves out its own 4 bytes, so
    // the largest value it may hold is 4 less.
    const uint32_t max = static_cast<uint32_t>(proto::kMaxFrameSize - 4);
    // A length is judged as soon as its four bytes are there, before any of the body: the largest
    // one allowed asks for more, one higher is refused at once. The smallest is 6, an op and an id
    // with an empty body, which makes a complete frame of 10 bytes.
    const Case cases[] = {
        {"empty", {}, proto::DecodeStatus::kNeedMore},
        {"three bytes", Bytes({6, 0, 0}), proto::DecodeStatus::kNeedMore},
        {"length 0", Bytes({0, 0, 0, 0}), proto::DecodeStatus::kBad},
        {"length 5: no room for op and id", Bytes({5, 0, 0, 0, 1, 0, 0, 0, 0}),
         proto::DecodeStatus::kBad},
        {"length 6 but only the header so far", Bytes({6, 0, 0, 0, 1, 0}),
         proto::DecodeStatus::kNeedMore},
        {"length 6, complete", Bytes({6, 0, 0, 0, 1, 0, 7, 0, 0, 0}), proto::DecodeStatus::kFrame},
        {"largest length allowed",
         Bytes({static_cast<int>(max & 0xFF), static_cast<int>((max >> 8) & 0xFF),
                static_cast<int>((max >> 16) & 0xFF), 0}),
         proto::DecodeStatus::kNeedMore},
        {"one past the largest",
         Bytes({static_cast<int>((max + 1) & 0xFF), static_cast<int>(((max + 1) >> 8) & 0xFF),
                static_cast<int>(((max + 1) >> 16) & 0xFF), 0}),
         proto::DecodeStatus::kBad},
        {"4 GiB", Bytes({0xFF, 0xFF, 0xFF, 0xFF}), proto::DecodeStatus::kBad},
    };
    for (const Case& c : cases) {
        proto::Frame f;
        size_t used = 0;
        // The empty case passes size 0 with a pointer that may be null, so the decoder has to look
        // at the size before it reads.
        EXPECT_EQ(proto::DecodeFrame(c.bytes.data(), c.bytes.size(), &f, &used), c.expect)
            << c.name;
    }
    proto::Frame huge;
    // The body alone already fills the limit, so the fields in front of it push the frame over.
    // The encoder reports this with an empty vector, which a caller has to check for.
    huge.body.assign(proto::kMaxFrameSize, 0);
    EXPECT_TRUE(proto::EncodeFrame(huge).empty()) << "the encoder never makes a frame too large";
}

// Each message: build, encode, decode, compare the re-encoding.
TEST(UnitProtocolCodec, EveryMessageRoundTrips) {
    plat::host::DriverRequest request;
    request.device = 7;
    request.code = 0x100A;
    request.in = {1, 2, 3};
    request.outSize = 20;
    // The second region has no bytes, so an empty region must keep its ref and its place in the
    // list.
    request.regions = {{0x51000001, {9, 8, 7}}, {0x51000002, {}}};
    plat::host::DriverReply reply;
    reply.ok = true;
    reply.out = {5};
    reply.bytesReturned = 1;
    reply.regions = {{0x51000001, std::vector<uint8_t>(20, 0xEE)}};

    const std::vector<std::pair<const char*, std::function<bool()>>> cases = {
        {"hello",
         [] {
             proto::Hello m{1, 4242, "\\Apps\\Orvetta\\QZOrvetta.exe", "s3cr3t"};
             proto::Hello back;
             return proto::Decode(proto::Encode(m), &back) && back.version == 1 &&
                    back.pid == 4242 && back.program == m.program && back.secret == m.secret;
         }},
        {"hello reply",
         [] {
             proto::HelloReply m{1, 800, 480};
             // Reply payloads are decoded through a reader. The body has a name of its own so that
             // it lives as long as the reader that works on it.
             const std::vector<uint8_t> body = proto::Encode(m);
             proto::Reader r(body);
             proto::HelloReply back;
             return proto::DecodeReplyPayload(r, &back) && back.screenWidth == 800 &&
                    back.screenHeight == 480;
         }},
        {"driver open",
         [] {
             proto::DriverOpen m{"OSD1:", 0x20000000};
             proto::DriverOpen back;
             return proto::Decode(proto::Encode(m), &back) && back.name == "OSD1:" &&
                    back.access == 0x20000000;
         }},
        {"driver request",
         [&] {
             plat::host::DriverRequest back;
             // Equal encodings cover the fields not named here, but would miss one that the
             // encoder itself leaves out. The region count and the first region's bytes are
             // therefore compared directly too.
             return proto::Decode(proto::Encode(request), &back) &&
                    proto::Encode(back) == proto::Encode(request) && back.regions.size() == 2 &&
                    back.regions[0].bytes == request.regions[0].bytes;
         }},
        {"driver reply",
         [&] {
             const std::vector<uint8_t> body = proto::Encode(reply);
             proto::Reader r(body);
             plat::host::DriverReply back;
             return proto::DecodeReplyPayload(r, &back) && back.ok && proto::Encode(back) == body;
         }},
        {"window pos",
         [] {
             // All 64 bits are set, so a field carried in fewer bits and widened with zeros would
             // not compare equal.
             proto::WindowPos m{static_cast<uint64_t>(-1), 0, 0, 800, 480, 0x0004};
             proto::WindowPos back;
             return proto::Decode(proto::Encode(m), &back) && back.insertAfter == m.insertAfter &&
                    back.cx == 800 && back.cy == 480 && back.flags == 4;
         }},
        {"show top-level",
         [] {
             proto::ShowTopLevel m{"HHTaskBar", 0};
             proto::ShowTopLevel back;
             return proto::Decode(proto::Encode(m), &back) && back.className == "HHTaskBar";
         }},
        {"message box",
         [] {
             proto::MessageBoxRequest m{"Orvetta", "open dvr device fail.", 0};
             proto::MessageBoxRequest back;
             return proto::Decode(proto::Encode(m), &back) && back.text == "Orvetta" &&
                    back.caption == "open dvr device fail.";
         }},
        {"play sound",
         [] {
             proto::PlaySoundRequest m{"\\Apps\\Orvetta\\button.wav", 0x2001};
             proto::PlaySoundRequest back;
             return proto::Decode(proto::Encode(m), &back) && back.path == m.path &&
                    back.flags == 0x2001;
         }},
        {"wave message",
         [] {
             // The last value needs 33 bits; a field of 32 would bring back 0x23456789.
             proto::WaveMessage m{521, 1, 0x123456789ull};
             proto::WaveMessage back;
             return proto::Decode(proto::Encode(m), &back) && back.message == 521 &&
                    back.param2 == 0x123456789ull;
         }},
        {"touch",
         [] {
             // A negative coordinate is valid and must keep its sign.
             proto::TouchEvent m{-3, 479, true};
             proto::TouchEvent back;
             return proto::Decode(proto::Encode(m), &back) && back.x == -3 && back.y == 479 &&
                    back.down;
         }},
        {"clock",
         [] {
             // The nanosecond anchor may be negative, unlike the unit's millisecond reading, which
             // is refused below zero in the test of broken bodies. The epoch value does not fit in
             // 32 bits.
             proto::ClockEvent m{7, true, 20.0, -5, 123456, 1700000000000};
             proto::ClockEvent back;
             return proto::Decode(proto::Encode(m), &back) && back.generation == 7 &&
                    back.stopped && back.speed == 20.0 && back.anchorNs == -5 &&
                    back.anchorUnitMs == 123456 && back.epochMs == 1700000000000;
         }},
        {"idle query and report",
         [] {
             proto::IdleQuery q{9, true};
             proto::IdleQuery qBack;
             proto::IdleReport r{9, 7, true, false, 1550, ""};
             proto::IdleReport rBack;
             // A busy report carries a reason text where the idle one has an empty string, so both
             // lengths of that last field are tried.
             proto::IdleReport busy{9, 7, false, false, UINT64_MAX, "thread 12 runs"};
             proto::IdleReport busyBack;
             return proto::Decode(proto::Encode(q), &qBack) && qBack.query == 9 && qBack.freeze &&
                    proto::Decode(proto::Encode(r), &rBack) && rBack.idle && !rBack.frozen &&
                    rBack.deadline == 1550 && rBack.generation == 7 &&
                    proto::Decode(proto::Encode(busy), &busyBack) &&
                    busyBack.busy == "thread 12 runs" && !busyBack.idle;
         }},
        {"one-field bodies",
         [] {
             int32_t i = 0;
             std::string s;
             std::vector<uint8_t> b;
             bool f = false;
             return proto::DecodeI32(proto::EncodeI32(-1), &i) && i == -1 &&
                    proto::DecodeString(proto::EncodeString("SipWndClass"), &s) &&
                    s == "SipWndClass" && proto::DecodeBytes(proto::EncodeBytes({1, 2}), &b) &&
                    b.size() == 2 && proto::DecodeFlag(proto::EncodeFlag(true), &f) && f &&
                    proto::DecodeEmpty({});
         }},
    };
    for (const auto& c : cases) {
        EXPECT_TRUE(c.second()) << c.first;
    }
}

TEST(UnitProtocolCodec, BodiesThatBreakTheRulesAreRefused) {
    plat::host::DriverRequest request;
    const std::vector<uint8_t> good = proto::Encode(proto::DriverOpen{"DVR1:", 1});
    std::vector<uint8_t> trailing = good;
    trailing.push_back(0);
    // The end is missing from the last field, so the decoder must check the remaining size for
    // every field, not just at the start.
    std::vector<uint8_t> shortBody(good.begin(), good.end() - 1);
    // A string count far beyond the frame.
    const std::vector<uint8_t> lyingString = Bytes({0xFF, 0xFF, 0xFF, 0x7F, 'D', 0, 0, 0, 0});
    // A driver request claiming a billion regions with none there.
    proto::Writer w;
    // Written field by field, because the encoder would write a count that matches its regions.
    // Everything before the count is valid, so only the count can cause the refusal, and it must
    // do so without space being reserved for a billion entries.
    w.I32(1);
    w.U32(0x1001);
    w.Bytes({});
    w.U32(0);
    w.U32(1000000000);
    const std::vector<uint8_t> lyingRegions = w.bytes();

    struct Case {
        const char* name;
        std::function<bool()> decodes;
    };
    const Case cases[] = {
        {"trailing byte",
         [&] {
             proto::DriverOpen m;
             return proto::Decode(trailing, &m);
         }},
        {"one byte short",
         [&] {
             proto::DriverOpen m;
             return proto::Decode(shortBody, &m);
         }},
        {"string count past the end",
         [&] {
             proto::DriverOpen m;
             return proto::Decode(lyingString, &m);
         }},
        {"region count past the end", [&] { return proto::Decode(lyingRegions, &request); }},
        {"flag other than 0 or 1",
         [] {
             bool f;
             return proto::DecodeFlag({2}, &f);
         }},
        {"flag of two bytes",
         [] {
             bool f;
             return proto::DecodeFlag({1, 0}, &f);
         }},
        {"touch with down 7",
         [] {
             proto::TouchEvent m;
             std::vector<uint8_t> b = proto::Encode(proto::TouchEvent{1, 2, true});
             // The flag is the last byte of a valid body, so nothing else in the message can be
             // the reason for refusing it.
             b.back() = 7;
             return proto::Decode(b, &m);
         }},
        {"non-empty body where none belongs", [] { return proto::DecodeEmpty({0}); }},
        {"clock at a speed of no number",
         [] {
             proto::ClockEvent m;
             // A NaN compares false with everything, so a plain test for a speed below zero would
             // let it through.
             m.speed = std::nan("");
             proto::ClockEvent back;
             return proto::Decode(proto::Encode(m), &back);
         }},
        {"clock at a negative speed",
         [] {
             proto::ClockEvent m;
             m.speed = -1;
             proto::ClockEvent back;
             return proto::Decode(proto::Encode(m), &back);
         }},
        {"clock reading below zero",
         [] {
             proto::ClockEvent m;
             m.anchorUnitMs = -1;
             proto::ClockEvent back;
             return proto::Decode(proto::Encode(m), &back);
         }},
        {"idle report cut short",
         [] {
             std::vector<uint8_t> b = proto::Encode(proto::IdleReport{});
             b.pop_back();
             proto::IdleReport back;
             return proto::Decode(b, &back);
         }},
        {"idle query with freeze 2",
         [] {
             std::vector<uint8_t> b = proto::Encode(proto::IdleQuery{1, false});
             b.back() = 2;
             proto::IdleQuery back;
             return proto::Decode(b, &back);
         }},
        {"reply without a status",
         [] {
             uint32_t s;
             // The status takes four bytes, so two cannot hold one, even though both are zero like
             // the status for success.
             return proto::ReplyStatus({0, 0}, &s);
         }},
    };
    for (const Case& c : cases) {
        // A case that decodes is reported by name and the loop goes on, so one run shows every
        // rule that no longer holds.
        EXPECT_FALSE(c.decodes()) << c.name;
    }
}

TEST(UnitProtocolCodec, RepliesCarryTheStatusAndOnlyOkCarriesAPayload) {
    const proto::Frame ok = proto::MakeReply(static_cast<uint16_t>(proto::Op::kDriverOpen), 9,
                                             proto::Status::kOk, proto::EncodeI32(3));
    EXPECT_EQ(ok.op, 0x8010);
    // The id comes back unchanged; with several requests open, it is what ties a reply to its
    // call.
    EXPECT_EQ(ok.id, 9u);
    // The first four bytes are the status, 0 for ok, and the payload 3 follows as a 32-bit
    // little-endian number.
    EXPECT_EQ(ok.body, Bytes({0, 0, 0, 0, 3, 0, 0, 0}));
    const proto::Frame bad =
        proto::MakeReply(0x0099, 4, proto::Status::kUnknownOp, proto::EncodeI32(3));
    // The payload passed in is dropped because the status is not ok, which leaves the four status
    // bytes.
    EXPECT_EQ(bad.body, Bytes({2, 0, 0, 0}));
    uint32_t status = 0;
    ASSERT_TRUE(proto::ReplyStatus(bad.body, &status));
    EXPECT_STREQ(proto::StatusName(status), "unknown op");
}

TEST(UnitProtocolCodec, PowerRecordIs44BytesWithUtf16Name) {
    const std::vector<uint8_t> r = proto::PowerRecord("resuming", 0x00010000);
    ASSERT_EQ(r.size(), 44u);
    // The second group of four is the flags argument, 0x00010000, in little-endian order. The
    // third is the name's size in bytes with its terminator: (8 + 1) * 2 = 18.
    EXPECT_EQ(std::vector<uint8_t>(r.begin(), r.begin() + 12),
              Bytes({1, 0, 0, 0, 0, 0, 1, 0, 18, 0, 0, 0}));
    const std::string name = "resuming";
    for (size_t i = 0; i < name.size(); ++i) {
        // Each character takes two bytes from offset 12 on, low byte first; the last one, at i =
        // 7, sits at 26 and 27.
        EXPECT_EQ(r[12 + 2 * i], name[i]);
        EXPECT_EQ(r[13 + 2 * i], 0);
    }
    // Eight characters fill 16 bytes, so the terminator is at 28 and 29.
    EXPECT_EQ(r[12 + 16], 0);
    EXPECT_EQ(r[13 + 16], 0);
    // A name too long for the record is cut and still terminated.
    const std::vector<uint8_t> cut = proto::PowerRecord(std::string(40, 'x'), 0);
    ASSERT_EQ(cut.size(), 44u);
    EXPECT_EQ(cut[42], 0);
    EXPECT_EQ(cut[43], 0);
    // The name area is 44 - 12 = 32 bytes, room for 15 characters and the terminator. The size
    // field gives what was stored, not the 82 bytes the full name would need.
    EXPECT_EQ(cut[8], 32);
}

}  // namespace
