// The camera module emulator: framing, burst checks, decoding and the
// module's state, driven with explicit unit times.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "sim/camera/module_emulator.h"

namespace camsim {
namespace {

// Reads two hex digits per byte and skips spaces between pairs, so "24 09" gives 0x24, 0x09. A
// single digit left at the end is dropped, and a pair that does not start with a hex digit makes
// std::stoul throw.
std::vector<uint8_t> FromHex(const std::string& hex) {
    std::vector<uint8_t> out;
    for (size_t i = 0; i + 1 < hex.size();) {
        if (hex[i] == ' ') {
            ++i;
            continue;
        }
        out.push_back(static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
        i += 2;
    }
    return out;
}

// A packet with a correct checksum for the command and payload.
std::vector<uint8_t> Packet(uint8_t command, std::vector<uint8_t> payload) {
    // Reserved in one go: gcc 12 at -O3 misreads an insert into the
    // two-byte initial vector as out of bounds (-Warray-bounds).
    std::vector<uint8_t> p;
    // The four extra bytes are the start, the command, the checksum and the end.
    p.reserve(payload.size() + 4);
    p.push_back(kPacketStart);
    p.push_back(command);
    p.insert(p.end(), payload.begin(), payload.end());
    // The checksum covers the command and payload but not the start byte. At this point p ends
    // with the payload, so size() - 1 is exactly that length. In "24 09 01 08 0A" the 08 is 09 xor
    // 01.
    p.push_back(Checksum(p.data() + 1, p.size() - 1));
    p.push_back(kPacketEnd);
    return p;
}

// The sequence number is the whole payload here, which makes a packet of five bytes.
std::vector<uint8_t> Short(uint8_t command, uint8_t sequence) {
    return Packet(command, {sequence});
}

// Sends copies as the front end does: one write, then five more each followed
// by a 10 ms pause (the first two back to back). Returns the time after the
// caller's usual 50 ms pause.
uint64_t Send(ModuleEmulator& m, const std::vector<uint8_t>& packet, uint64_t t, int copies = 6) {
    // Starting at 1000, six copies are fed at 1000, 1000, 1010, 1020, 1030 and 1040, and the call
    // returns 1100. Tests that chain the returned time therefore start their commands 100 ms
    // apart.
    for (int k = 0; k < copies; ++k) {
        m.Feed(packet.data(), packet.size(), t);
        if (k > 0) {
            t += 10;
        }
    }
    return t + 50;
}

// Recording on power-up is off unless asked for, so the card stays empty until a test records.
// Power comes on at time 0, which sets the file boundaries in the playback test.
ModuleEmulator Powered(bool recordOnPowerUp = false) {
    ModuleOptions o;
    o.recordOnPowerUp = recordOnPowerUp;
    ModuleEmulator m(o);
    m.SetPower(true, 0);
    return m;
}

// ---- faults, one table ---------------------------------------------------

struct Step {
    std::string hex;  // one copy
    int copies;
};

// The name, copies, sequence and problem describe only the last entry, while bad and entries count
// the whole run. A row can thus end in a good burst and still expect one bad entry, as the garbage
// row does.
struct FaultCase {
    const char* what;
    std::vector<Step> steps;  // each step 200 ms after the previous
    // The last log entry:
    const char* name;
    int copies;
    int sequence;
    const char* problem;  // "" when ok
    uint64_t bad;         // counters after the run
    uint64_t entries;
};

// A burst is complete at six copies, so a seventh opens a new entry that has both too few copies
// and a repeated sequence, joined by "; ". The sequence wraps from 255 to 0 without a problem.
// Packets that carry no sequence report -1, and each position packet is an entry of its own.
TEST(CameraModule, BurstsAndFaultsAreLoggedWithTheirProblem) {
    const std::vector<FaultCase> cases = {
        {"six good copies", {{"24 09 01 08 0A", 6}}, "RECORD_START", 6, 1, "", 0, 1},
        {"five copies", {{"24 09 01 08 0A", 5}}, "RECORD_START", 5, 1, "5 copies", 1, 1},
        {"seven copies: a whole burst, then a stray copy",
         {{"24 0C 01 0D 0A", 7}},
         "RECORD_STOP",
         1,
         1,
         "1 copy; sequence 1 after 1",
         1,
         2},
        {"bad checksum", {{"24 09 01 00 0A", 6}}, "RECORD_START", 6, 1, "bad checksum", 1, 1},
        {"unknown code", {{"24 2A 01 2B 0A", 6}}, "?", 6, 1, "unknown command 0x2a", 1, 1},
        {"repeated sequence",
         {{"24 1B 07 1C 0A", 6}, {"24 1B 07 1C 0A", 6}},
         "PLAY",
         6,
         7,
         "sequence 7 after 7",
         1,
         2},
        {"skipped sequence",
         {{"24 36 01 37 0A", 6}, {"24 39 03 3A 0A", 6}},
         "SOUND_OFF",
         6,
         3,
         "sequence 3 after 1",
         1,
         2},
        {"sequence wraps",
         {{"24 30 FF CF 0A", 6}, {"24 33 00 33 0A", 6}},
         "FLICKER_60HZ",
         6,
         0,
         "",
         0,
         2},
        {"garbage, then a good burst",
         {{"31 32 33", 1}, {"24 06 01 07 0A", 6}},
         "FORMAT",
         6,
         1,
         "",
         1,
         2},
        {"packet without its line feed, then a good one",
         {{"24 09 01 08 0B", 1}, {"24 09 01 08 0A", 6}},
         "RECORD_START",
         6,
         1,
         "",
         1,
         2},
        {"position twice: two reports",
         {{"24 00 00 00 00 00 00 00 00 00 00 00 0A", 2}},
         "POSITION",
         1,
         -1,
         "",
         0,
         2},
        {"time packet, six copies, no sequence",
         {{"24 03 0D 05 09 08 1E 00 14 0A", 6}},
         "TIME",
         6,
         -1,
         "",
         0,
         1},
        {"impossible time",
         {{"24 03 0D 0D 09 08 1E 00 1C 0A", 6}},
         "TIME",
         6,
         -1,
         "invalid time 13-13-09 08:30:00",
         1,
         1},
        {"language has no sequence",
         {{"24 24 02 26 0A", 6}, {"24 24 02 26 0A", 6}},
         "LANGUAGE",
         6,
         -1,
         "",
         0,
         2},
    };
    for (const FaultCase& c : cases) {
        SCOPED_TRACE(c.what);
        ModuleEmulator m = Powered();
        uint64_t t = 1000;
        for (const Step& s : c.steps) {
            Send(m, FromHex(s.hex), t, s.copies);
            // Even seven copies end 50 ms into a step, which leaves 150 ms of silence before the
            // next one, enough to close a short burst. The time returned by Send is not needed
            // here.
            t += 200;
        }
        // Closes whatever is still open, so that back() is the final entry.
        m.Flush(t);
        ASSERT_FALSE(m.Log().empty());
        const Burst& e = m.Log().back();
        EXPECT_EQ(e.name, c.name);
        EXPECT_EQ(e.copies, c.copies);
        EXPECT_EQ(e.sequence, c.sequence);
        EXPECT_EQ(e.problem, c.problem);
        EXPECT_EQ(e.ok, std::string(c.problem).empty());
        EXPECT_EQ(m.Count().bad, c.bad);
        EXPECT_EQ(m.Count().entries, c.entries);
        // Each entry falls into exactly one of the three counters.
        EXPECT_EQ(m.Count().ok + m.Count().bad + m.Count().ignored, m.Count().entries);
    }
}

TEST(CameraModule, GarbageIsOneEntryPerRunAndShowsItsBytes) {
    ModuleEmulator m = Powered();
    const std::vector<uint8_t> noise = FromHex("31 32 33");
    m.Feed(noise.data(), noise.size(), 100);
    // The burst begins only 10 ms after the noise, yet the two must end up as separate entries.
    Send(m, Short(RECORD_START, 1), 110);
    m.Flush(500);
    ASSERT_EQ(m.Log().size(), 2u);
    EXPECT_EQ(m.Log()[0].problem, "garbage 3 bytes");
    EXPECT_EQ(m.Log()[0].bytes, "31 32 33");
    EXPECT_EQ(m.Log()[0].command, -1);
    EXPECT_TRUE(m.Log()[1].ok);
    // Garbage adds to the entries and to its own byte counter, but not to the bursts.
    EXPECT_EQ(m.Count().garbageBytes, 3u);
    EXPECT_EQ(m.Count().bursts, 1u);
}

// The stream is 6 copies each of a 10-byte and two 5-byte packets, 120 bytes in all. Sizes such as
// 7 and 13 cut across packet borders, so the parser has to keep partial packets between calls.
TEST(CameraModule, AnyChunkingGivesTheSameLog) {
    std::vector<uint8_t> stream;
    for (const std::string& hex : {std::string("24 03 0D 05 09 08 1E 00 14 0A"),
                                   std::string("24 24 02 26 0A"), std::string("24 09 01 08 0A")}) {
        const std::vector<uint8_t> p = FromHex(hex);
        for (int k = 0; k < 6; ++k) {
            stream.insert(stream.end(), p.begin(), p.end());
        }
    }
    auto run = [&](size_t chunk) {
        ModuleEmulator m = Powered();
        for (size_t i = 0; i < stream.size(); i += chunk) {
            // Time moves 1 ms per five bytes, so the stream spans less than 25 ms and no quiet gap
            // can split a burst. The std::min keeps the last chunk inside the buffer.
            m.Feed(stream.data() + i, std::min(chunk, stream.size() - i), 100 + i / 5);
        }
        m.Flush(1000);
        std::string summary;
        for (const Burst& e : m.Log()) {
            summary += e.name + "/" + std::to_string(e.copies) + "/" + e.problem + " ";
        }
        return summary;
    };
    const std::string whole = run(stream.size());
    // The unsplit result is checked against fixed text first, so the comparisons below cannot pass
    // on logs that are all equally wrong.
    EXPECT_EQ(whole, "TIME/6/ LANGUAGE/6/ RECORD_START/6/ ");
    for (size_t chunk : {1, 2, 3, 7, 13}) {
        EXPECT_EQ(run(chunk), whole) << "chunk " << chunk;
    }
}

TEST(CameraModule, AWholeBurstClosesAtOnceAShortOneAtTheQuietGap) {
    ModuleEmulator m = Powered();
    Send(m, Short(SOUND_OFF, 1), 1000);  // six copies, the last at 1040
    // Neither Advance nor Flush has run yet: the sixth copy alone closes the burst and carries out
    // the command.
    ASSERT_EQ(m.Log().size(), 1u);
    EXPECT_TRUE(m.Log()[0].ok);
    EXPECT_FALSE(m.State().soundOn);

    Send(m, Short(SOUND_ON, 2), 2000, 5);  // five copies, the last at 2030
    // The last copy came at 2030, so 2070 is exactly 40 ms of silence and the burst is still open.
    // At 41 ms it closes as short.
    m.Advance(2070);
    EXPECT_EQ(m.Log().size(), 1u);
    m.Advance(2071);
    ASSERT_EQ(m.Log().size(), 2u);
    EXPECT_EQ(m.Log()[1].problem, "5 copies");
}

// ---- decoding ------------------------------------------------------------

struct PositionCase {
    const char* what;
    std::vector<uint8_t> packet;
    // word1 is the latitude word, which comes second in the packet, and word2 the longitude word,
    // which comes first. The low bits hold millionths of a degree: 0x015752A0 is 22500000, or
    // 22.5. In these rows 0x10000000 goes with south or west and a negative value.
    uint32_t word1, word2;
    double latitude, longitude;
    char latHemisphere, lonHemisphere;
    // The row that expects no fix has 0x20000000 set in its longitude word. The first row has that
    // bit only in the latitude word and still expects a fix.
    bool noFix;
    int knots;
};

TEST(CameraModule, PositionReportsAreDecoded) {
    const std::vector<PositionCase> cases = {
        {"the line's example", FromHex("24 00 10 00 01 23 20 00 04 56 07 47 0A"), 0x20000456,
         0x10000123, 0.001110, -0.000291, 'N', 'W', false, 7},
        // 22.5 N 113.25 E at 12.7 knots: longitude word first, then latitude.
        {"22.5 N 113.25 E", Packet(POSITION, {0x06, 0xC0, 0x0E, 0xD0, 0x01, 0x57, 0x52, 0xA0, 12}),
         0x015752A0, 0x06C00ED0, 22.5, 113.25, 'N', 'E', false, 12},
        {"south, west, no fix",
         Packet(POSITION, {0x36, 0xC0, 0x0E, 0xD0, 0x11, 0x57, 0x52, 0xA0, 0}), 0x115752A0,
         0x36C00ED0, -22.5, -113.25, 'S', 'W', true, 0},
    };
    for (const PositionCase& c : cases) {
        SCOPED_TRACE(c.what);
        ModuleEmulator m = Powered();
        // One copy is enough, since position reports are not sent as bursts of six.
        m.Feed(c.packet.data(), c.packet.size(), 1000);
        m.Advance(2000);
        ASSERT_EQ(m.Log().size(), 1u);
        EXPECT_TRUE(m.Log()[0].ok) << m.Log()[0].problem;
        ASSERT_TRUE(m.State().hasPosition);
        const PositionReport& p = m.State().position;
        EXPECT_EQ(p.word1, c.word1);
        EXPECT_EQ(p.word2, c.word2);
        EXPECT_DOUBLE_EQ(p.latitude, c.latitude);
        EXPECT_DOUBLE_EQ(p.longitude, c.longitude);
        EXPECT_EQ(p.latHemisphere, c.latHemisphere);
        EXPECT_EQ(p.lonHemisphere, c.lonHemisphere);
        EXPECT_EQ(p.noFix, c.noFix);
        EXPECT_EQ(p.speedKnots, c.knots);
    }
    // Ties the Packet helper to bytes written out by hand, including the checksum 47, so that an
    // error in the helper would show.
    EXPECT_EQ(FromHex("24 00 10 00 01 23 20 00 04 56 07 47 0A"),
              Packet(POSITION, {0x10, 0x00, 0x01, 0x23, 0x20, 0x00, 0x04, 0x56, 0x07}));
}

TEST(CameraModule, TimePacketSetsTheClockWhichRunsOn) {
    ModuleEmulator m = Powered();
    EXPECT_FALSE(m.State().clockSet);
    // The payload is year, month, day, hour, minute and second, with the year counted from 2000:
    // 0D 05 09 is 2013-05-09.
    Send(m, FromHex("24 03 0D 05 09 08 1E 00 14 0A"), 5000);
    m.Advance(5100);
    EXPECT_TRUE(m.State().clockSet);
    EXPECT_EQ(m.State().clock, (ClockTime{2013, 5, 9, 8, 30, 0}));
    // This is 61.5 s after the first copy. The clock shows whole seconds, so 08:30:00 becomes
    // 08:31:01.
    m.Advance(5000 + 61500);
    EXPECT_EQ(m.State().clock, (ClockTime{2013, 5, 9, 8, 31, 1}));
    EXPECT_EQ(m.Log()[0].note, "clock 2013-05-09 08:30:00");
}

// ---- sequence ------------------------------------------------------------

TEST(CameraModule, SequenceStartsAnywhereAndRestartsAfterExitAndPowerUp) {
    ModuleEmulator m = Powered();
    uint64_t t = 1000;
    t = Send(m, Short(SOUND_ON, 42), t);                 // first: any value
    t = Send(m, Short(SOUND_OFF, 43), t);                // +1
    t = Send(m, Packet(TIME, {13, 5, 9, 8, 30, 0}), t);  // leaves the sequence alone
    t = Send(m, Short(EXIT, 44), t);
    t = Send(m, Short(RECORD_START, 1), t);  // a new front end starts at 1
    t = Send(m, Short(SOUND_ON, 1), t);      // a repeat: logged, not carried out
    m.Flush(t);
    ASSERT_EQ(m.Log().size(), 6u);
    for (size_t i = 0; i < 5; ++i) {
        EXPECT_TRUE(m.Log()[i].ok) << i << " " << m.Log()[i].problem;
    }
    EXPECT_EQ(m.Log()[5].problem, "sequence 1 after 1");
    // Command 43 had switched the sound off, so sound still off proves that the repeated SOUND_ON
    // had no effect.
    EXPECT_FALSE(m.State().soundOn);
    // Without the power cycle, 9 after 1 would be a sequence problem.
    m.SetPower(false, t + 100);
    m.SetPower(true, t + 200);
    Send(m, Short(SOUND_ON, 9), t + 300);
    m.Flush(t + 1000);
    EXPECT_TRUE(m.Log().back().ok);
    EXPECT_TRUE(m.State().soundOn);
}

// ---- the module's state --------------------------------------------------

TEST(CameraModule, RecordingRollsEveryMinuteLocksAndFormats) {
    ModuleEmulator m = Powered();
    uint64_t t = 1000;
    t = Send(m, FromHex("24 03 0D 05 09 08 1E 00 14 0A"), t);  // 08:30:00 at 1000
    t = Send(m, Short(RECORD_START, 1), t);
    m.Advance(t);
    ASSERT_TRUE(m.State().recording);
    ASSERT_EQ(m.State().card.size(), 1u);
    EXPECT_EQ(m.State().card[0].name, "20130509_083000.avi");
    // Recording began at 1140, when the sixth copy arrived. Files therefore roll at 61140, 121140
    // and 181140, and advancing to 181200 gives four.
    m.Advance(t + 3 * 60000);
    ASSERT_EQ(m.State().card.size(), 4u);
    EXPECT_EQ(m.State().card[3].name, "20130509_083300.avi");
    EXPECT_EQ(m.State().card[0].lengthMs, 60000u);
    // Outside playback the lock applies to the file being recorded, here index 3, and leaves the
    // earlier ones alone.
    t = Send(m, Short(PREVIEW_LOCK, 2), t + 3 * 60000);
    t = Send(m, Short(RECORD_STOP, 3), t);
    m.Advance(t);
    EXPECT_FALSE(m.State().recording);
    EXPECT_TRUE(m.State().card[3].locked);
    EXPECT_FALSE(m.State().card[2].locked);
    m.Advance(t + 5 * 60000);
    EXPECT_EQ(m.State().card.size(), 4u);  // nothing records now
    // Formatting empties the card completely, including the file locked above.
    t = Send(m, Short(FORMAT, 4), t + 5 * 60000);
    m.Advance(t);
    EXPECT_TRUE(m.State().card.empty());
    EXPECT_FALSE(m.State().recording);
}

TEST(CameraModule, PlaybackSelectsPlaysLocksAndLeaves) {
    ModuleEmulator m = Powered(/*recordOnPowerUp=*/true);
    uint64_t t = 1000;
    t = Send(m, FromHex("24 03 0D 05 09 08 1E 00 14 0A"), t);
    m.Advance(t + 150000);  // three files: power-up, +60 s, +120 s
    t += 150000;
    ASSERT_EQ(m.State().card.size(), 3u);
    // Entering playback stops recording; the newest is selected.
    t = Send(m, Short(PLAYBACK_ENTER, 1), t);
    m.Advance(t);
    EXPECT_FALSE(m.State().recording);
    EXPECT_TRUE(m.State().inPlayback);
    // The selection is an index into the card, oldest first, so 2 is the newest of three. NEXT_UP
    // moves to the older file 1 and NEXT_DOWN back to 2.
    EXPECT_EQ(m.State().selected, 2);
    t = Send(m, Short(NEXT_UP, 2), t);  // the previous one
    t = Send(m, Short(PLAY, 3), t);
    m.Advance(t + 1000);
    EXPECT_EQ(m.State().selected, 1);
    EXPECT_TRUE(m.State().playing);
    // Playback started when the sixth copy of PLAY arrived, 60 ms before t, so the position is a
    // little over 1000.
    EXPECT_GE(m.State().playPositionMs, 1000u);
    t = Send(m, Short(PREVIEW_STOP, 4), t + 1000);
    // In playback the lock goes to the selected file, so it has to be sent before NEXT_DOWN moves
    // the selection away from index 1.
    t = Send(m, Short(PREVIEW_LOCK, 5), t);
    t = Send(m, Short(NEXT_DOWN, 6), t);
    m.Advance(t);
    EXPECT_FALSE(m.State().playing);
    EXPECT_TRUE(m.State().card[1].locked);
    EXPECT_EQ(m.State().selected, 2);
    // Leaving returns to live view without recording.
    t = Send(m, Short(PLAYBACK_LEAVE, 7), t);
    m.Advance(t);
    EXPECT_FALSE(m.State().inPlayback);
    EXPECT_FALSE(m.State().recording);
    EXPECT_EQ(m.Count().bad, 0u);
}

TEST(CameraModule, NothingIsCarriedOutWithoutPower) {
    // A new emulator has no power until SetPower. Bursts are still logged with a problem, but they
    // count as ignored and not as bad, and they change no state.
    ModuleEmulator m;
    uint64_t t = Send(m, Short(SOUND_OFF, 1), 1000);
    t = Send(m, FromHex("24 03 0D 05 09 08 1E 00 14 0A"), t);
    m.Flush(t);
    ASSERT_EQ(m.Log().size(), 2u);
    EXPECT_EQ(m.Log()[0].problem, "not powered");
    EXPECT_EQ(m.Count().ignored, 2u);
    EXPECT_EQ(m.Count().bad, 0u);
    EXPECT_TRUE(m.State().soundOn);
    EXPECT_FALSE(m.State().clockSet);
    // Powered, the module records by itself; power-off stops it.
    m.SetPower(true, t + 100);
    EXPECT_TRUE(m.State().recording);
    m.SetPower(false, t + 5000);
    EXPECT_FALSE(m.State().recording);
    // Power was on from t + 100 to t + 5000, and switching off ends the file at 4900 ms.
    EXPECT_EQ(m.State().card.back().lengthMs, 4900u);
}

TEST(CameraModule, LogKeepsTheNewestEntriesAndChangesMove) {
    ModuleOptions o;
    o.maxLog = 3;
    ModuleEmulator m(o);
    m.SetPower(true, 0);
    uint64_t t = 100;
    const uint64_t before = m.Changes();
    for (int i = 1; i <= 5; ++i) {
        t = Send(m, Short(SOUND_ON, static_cast<uint8_t>(i)), t);
    }
    m.Flush(t);
    EXPECT_GT(m.Changes(), before);
    ASSERT_EQ(m.Log().size(), 3u);
    // Numbering starts at 1 and continues when old entries drop out, so after five bursts the log
    // holds 3, 4 and 5 while the entry counter says 5.
    EXPECT_EQ(m.Log().front().n, 3u);
    EXPECT_EQ(m.Count().entries, 5u);
    // LogSince returns the entries numbered above its argument. Asking from 0 still yields only
    // the three that were kept.
    ASSERT_EQ(m.LogSince(4).size(), 1u);
    EXPECT_EQ(m.LogSince(4)[0].n, 5u);
    EXPECT_EQ(m.LogSince(0).size(), 3u);
    const uint64_t quiet = m.Changes();
    // Five sends from 100 leave t at 600, so this advances to 990. The clock has not reached a new
    // second, and the change counter must stay still.
    m.Advance(t + 390);  // still the first second of module clock
    EXPECT_EQ(m.Changes(), quiet);
}

}  // namespace
}  // namespace camsim
