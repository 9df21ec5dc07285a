// A capture of a module's serial line decodes into the simulator's bursts
// and verdicts.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tools/dvr-capture-decode/capture_decode.h"

namespace {

std::string Fixture() {
    const char* dir = std::getenv("QZ_SOURCE_DIR");
    std::ifstream in(std::string(dir != nullptr ? dir : ".") + "/tests/tools/capture.bin",
                     std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string Packet(uint8_t command, uint8_t sequence) {
    return std::string{'$', static_cast<char>(command), static_cast<char>(sequence),
                       static_cast<char>(command ^ sequence), '\n'};
}

std::string Times(const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) {
        out += s;
    }
    return out;
}

TEST(CaptureDecode, TheCapturedFixtureGivesTheSimulatorsVerdicts) {
    const std::string bytes = Fixture();
    ASSERT_EQ(bytes.size(), 221u);
    camsim::Counters counts;
    const std::vector<camsim::Burst> bursts = capture::DecodeBytes(bytes, &counts);
    struct Expected {
        const char* name;
        int copies;
        int sequence;
        bool ok;
        const char* problem;
    };
    // In closing order: the garbage run closes when the next packet is whole.
    const Expected expected[] = {
        {"TIME", 6, -1, true, ""},
        {"LANGUAGE", 6, -1, true, ""},
        {"POSITION", 1, -1, true, ""},
        {"RECORD_STOP", 6, 1, true, ""},
        {"", 0, -1, false, "garbage 3 bytes"},
        {"RECORD_START", 5, 2, false, "5 copies"},
        {"RECORD_STOP", 6, 3, false, "bad checksum"},
        {"RECORD_START", 6, 3, true, ""},
    };
    ASSERT_EQ(bursts.size(), std::size(expected));
    for (size_t i = 0; i < bursts.size(); ++i) {
        SCOPED_TRACE(capture::TableRow(bursts[i]));
        EXPECT_EQ(bursts[i].name, expected[i].name);
        EXPECT_EQ(bursts[i].copies, expected[i].copies);
        EXPECT_EQ(bursts[i].sequence, expected[i].sequence);
        EXPECT_EQ(bursts[i].ok, expected[i].ok);
        EXPECT_EQ(bursts[i].problem, expected[i].problem);
    }
    EXPECT_EQ(counts.bursts, 7u);
    EXPECT_EQ(counts.bad, 3u);
    // The table reads as the page's serial log.
    EXPECT_EQ(capture::TableRow(bursts[5]).substr(0, 60),
              "     6     0.142 0x09 RECORD_START    5    2  24 09 02 0B 0A");
    EXPECT_NE(capture::TableRow(bursts[5]).find("5 copies - recording"), std::string::npos);
}

TEST(CaptureDecode, OnALiveLineQuietEndsABurst) {
    // Two runs of three identical copies: back to back they are one whole
    // burst; with more than the quiet gap between them, two short ones.
    const std::string burst = Times(Packet(12, 1), 3);
    struct Case {
        uint64_t gapMs;
        std::vector<int> copies;
    };
    const Case cases[] = {{0, {6}}, {10, {6}}, {100, {3, 3}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.gapMs);
        capture::Decoder d;
        uint64_t t = 0;
        for (const std::string& part : {burst, burst}) {
            for (char ch : part) {
                const uint8_t b = static_cast<uint8_t>(ch);
                d.Feed(&b, 1, t++);
                d.Advance(t);
            }
            t += c.gapMs;
            d.Advance(t);
        }
        d.Finish(t);
        std::vector<int> copies;
        for (const camsim::Burst& b : d.Take()) {
            copies.push_back(b.copies);
        }
        EXPECT_EQ(copies, c.copies);
    }
}

}  // namespace
