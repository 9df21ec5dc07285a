// The parser on recorded receiver logs: the same readings whatever the
// portion size, and known fixes at known places.
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "gps/nmea_parser.h"
#include "tests/gps/nmea_test_util.h"

namespace {

using nmea_test::Feed;
using nmea_test::RmcRecorder;

std::string LogDir() {
    // The environment variable, when set, wins over the path fixed at build time, so a built test
    // can run against another source tree. The logs are looked for beside that tree, one level up.
    const char* source = std::getenv("QZ_SOURCE_DIR");
    return std::string(source != nullptr ? source : QZ_GPS_TEST_SOURCE_DIR) +
           "/../shared/data/nmea/";
}

// The log as the receiver sent it: the suite's comment lines (starting with
// '#') are left out.
std::string ReadLog(const std::string& name) {
    // Binary mode keeps each CR LF pair as recorded; text mode on Windows would turn it into a
    // bare LF before the parser saw it.
    std::ifstream in(LogDir() + name, std::ios::binary);
    // A gtest ASSERT cannot stand in a function that returns a value, so a missing file records a
    // failure here and the function goes on to return an empty string.
    EXPECT_TRUE(in.good()) << "cannot open " << LogDir() + name;
    std::stringstream whole;
    whole << in.rdbuf();
    const std::string text = whole.str();
    std::string out;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        // The end is one past the newline, so a copied line keeps its line end, without which its
        // sentence would not be accepted. A last line with no newline runs to the end of the text.
        end = end == std::string::npos ? text.size() : end + 1;
        if (text[at] != '#') {
            out.append(text, at, end - at);
        }
        at = end;
    }
    return out;
}

// Exact == on the doubles fits here, because the same bytes went through the same code and a
// tolerance would hide a difference caused by the portion size. A field added to NmeaFix has to be
// added here too, or its differences go unseen.
bool SameFix(const NmeaFix& a, const NmeaFix& b) {
    return a.latitude == b.latitude && a.longitude == b.longitude && a.speedKnots == b.speedKnots &&
           a.rmcCount == b.rmcCount && a.ggaCount == b.ggaCount && a.status == b.status &&
           a.hasTime == b.hasTime && a.hasDate == b.hasDate && a.hasSatellites == b.hasSatellites &&
           a.hour == b.hour && a.minute == b.minute && a.second == b.second &&
           a.satellites == b.satellites && a.millisecond == b.millisecond && a.year == b.year &&
           a.month == b.month && a.day == b.day;
}

struct LogCase {
    const char* file;
    size_t rmcSentences;  // RMC sentences with a good checksum in the log
};
const LogCase kLogs[] = {
    {"garmin25lp.log", 20},
    {"ch-4711.log", 14},
    {"ublox-zed-f9p-nmea.log", 29},
    {"gp-320fw-2019-04-07-coldboot.log", 16},
};

TEST(NmeaLogs, ByteByByteAndInChunksGiveTheSameReadings) {
    for (const LogCase& log : kLogs) {
        SCOPED_TRACE(log.file);
        const std::string text = ReadLog(log.file);
        ASSERT_FALSE(text.empty());
        std::vector<NmeaFix> reference;
        NmeaFix referenceLast{};
        // Size 1 must stay first: its run fills the reference and skips the comparison, and the
        // later sizes are measured against it. Seven splits sentences at shifting places, and 64
        // can hold the end of one sentence and the start of the next.
        for (size_t chunk : {size_t{1}, size_t{7}, size_t{64}}) {
            SCOPED_TRACE(chunk);
            CNMEAParser parser;
            RmcRecorder recorder;
            recorder.Attach(parser);
            const int accepted = Feed(parser, text, chunk);
            const NmeaFix last = parser.Readings();
            EXPECT_EQ(recorder.fixes.size(), log.rmcSentences);
            // An accepted sentence raises one of the two counters, so the results of ParseBuffer
            // summed over the log must equal their total.
            EXPECT_EQ(static_cast<uint32_t>(accepted), last.rmcCount + last.ggaCount);
            if (chunk == 1) {
                reference = recorder.fixes;
                referenceLast = last;
                continue;
            }
            ASSERT_EQ(recorder.fixes.size(), reference.size());
            for (size_t i = 0; i < reference.size(); ++i) {
                EXPECT_TRUE(SameFix(recorder.fixes[i], reference[i])) << "RMC " << i;
            }
            // The hook records RMC only; this last comparison also covers a GGA that came after
            // the final RMC.
            EXPECT_TRUE(SameFix(last, referenceLast));
        }
    }
}

TEST(NmeaLogs, KnownFixes) {
    struct Case {
        const char* file;
        size_t rmc;  // index among the accepted RMC sentences
        char status;
        double latitude, longitude, speed;
        int hour, minute, second, millisecond;
        int year, month, day;
    };
    // Positions are written as degrees plus minutes over 60, as the receiver sends them: 42 +
    // 21.4394 / 60 is about 42.35732. South is negative.
    const Case cases[] = {
        // Void with a position before the first fix, NMEA 2.0, whole seconds.
        {"garmin25lp.log", 0, 'V', 42 + 21.4394 / 60, 13 + 21.9948 / 60, 0.0, 12, 3, 16, 0, 2005, 3,
         15},
        {"garmin25lp.log", 10, 'A', 42 + 21.3871 / 60, 13 + 22.0800 / 60, 0.0, 12, 3, 26, 0, 2005,
         3, 15},
        {"garmin25lp.log", 19, 'A', 42 + 21.3898 / 60, 13 + 22.0780 / 60, 0.0, 12, 3, 35, 0, 2005,
         3, 15},
        // The GLONASS talker among GN and GP; the fix lost near the end.
        {"ch-4711.log", 3, 'A', 55 + 43.0328 / 60, 37 + 24.7197 / 60, 0.0, 13, 56, 54, 997, 2009,
         12, 5},
        {"ch-4711.log", 6, 'A', 55 + 43.0328 / 60, 37 + 24.7204 / 60, 0.79, 13, 56, 57, 997, 2009,
         12, 5},
        {"ch-4711.log", 7, 'V', 55 + 43.0326 / 60, 37 + 24.7205 / 60, 0.79, 13, 56, 58, 997, 2009,
         12, 5},
        // NMEA 4.1 in the southern hemisphere, five decimals of minutes.
        {"ublox-zed-f9p-nmea.log", 0, 'A', -(45 + 52.65403 / 60), 170 + 30.00668 / 60, 0.025, 0, 39,
         56, 0, 2019, 4, 12},
        {"ublox-zed-f9p-nmea.log", 28, 'A', -(45 + 52.65393 / 60), 170 + 30.00670 / 60, 0.040, 0,
         40, 24, 0, 2019, 4, 12},
        // The one whole valid RMC before the restart; then void zeros with
        // an empty speed, which keeps the last one.
        {"gp-320fw-2019-04-07-coldboot.log", 0, 'A', 48 + 8.9993 / 60, 11 + 35.0798 / 60, 0.1, 0, 3,
         45, 30, 2019, 4, 7},
        {"gp-320fw-2019-04-07-coldboot.log", 1, 'V', 0.0, 0.0, 0.1, 23, 59, 48, 0, 2006, 12, 16},
        {"gp-320fw-2019-04-07-coldboot.log", 15, 'V', 0.0, 0.0, 0.1, 0, 4, 35, 0, 1999, 8, 22},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " RMC " + std::to_string(c.rmc));
        CNMEAParser parser;
        RmcRecorder recorder;
        recorder.Attach(parser);
        // The whole log goes through a new parser for each case, since a reading can depend on
        // earlier sentences, as the kept speed of 0.1 does.
        Feed(parser, ReadLog(c.file));
        ASSERT_LT(c.rmc, recorder.fixes.size());
        const NmeaFix& f = recorder.fixes[c.rmc];
        EXPECT_EQ(f.status, c.status);
        EXPECT_DOUBLE_EQ(f.latitude, c.latitude);
        EXPECT_DOUBLE_EQ(f.longitude, c.longitude);
        EXPECT_DOUBLE_EQ(f.speedKnots, c.speed);
        EXPECT_EQ(f.hour, c.hour);
        EXPECT_EQ(f.minute, c.minute);
        EXPECT_EQ(f.second, c.second);
        EXPECT_EQ(f.millisecond, c.millisecond);
        EXPECT_EQ(f.year, c.year);
        EXPECT_EQ(f.month, c.month);
        EXPECT_EQ(f.day, c.day);
    }
}

TEST(NmeaLogs, SatellitesOfTheLastGga) {
    struct Case {
        const char* file;
        int satellites;
    };
    const Case cases[] = {{"ublox-zed-f9p-nmea.log", 12}, {"gp-320fw-2019-04-07-coldboot.log", 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        CNMEAParser parser;
        Feed(parser, ReadLog(c.file), 64);
        const NmeaFix f = parser.Readings();
        // The 0 expected from the second log is a reported zero; this flag is what tells it from a
        // count that was not given.
        EXPECT_TRUE(f.hasSatellites);
        EXPECT_EQ(f.satellites, c.satellites);
    }
}

}  // namespace
