// The simulated GPS receiver: pacing, log replay, the synthetic drive and
// what it reports as its last fix.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "sim/gps/gps_feed.h"
#include "sim/gps/nmea_sentence.h"

namespace gpssim {
namespace {

// The first sentence ends in a bare LF and the other two in CRLF, so the replay has to normalise
// both. Comments stand at the head and between sentences, since both places must be skipped.
const char kLog[] =
    "# Name: test receiver\n"
    "#\n"
    "$GPRMC,120316,V,4221.4394,N,01321.9948,E,000.0,000.0,150305,001.4,E*63\n"
    "# a comment between sentences\n"
    "$GPGGA,120317,4221.4394,N,01321.9948,E,0,00,,,M,,M,,*59\r\n"
    "$GNRMC,003956.00,A,4552.65403,S,17030.00668,E,0.025,,120419,,,A,V*07\r\n";

// One pass of the log as it goes out: 72 + 57 + 70 = 199 bytes with every line ended by CRLF. The
// sentences must stay identical to those in kLog, or the comparisons of the stream fail.
const std::string kSent =
    "$GPRMC,120316,V,4221.4394,N,01321.9948,E,000.0,000.0,150305,001.4,E*63\r\n"
    "$GPGGA,120317,4221.4394,N,01321.9948,E,0,00,,,M,,M,,*59\r\n"
    "$GNRMC,003956.00,A,4552.65403,S,17030.00668,E,0.025,,120419,,,A,V*07\r\n";

TEST(GpsFeed, ReplaySkipsCommentsEndsLinesWithCrLfAndLoops) {
    GpsFeed feed = GpsFeed::Replay(kLog);
    EXPECT_EQ(feed.Source(), FeedSource::kLog);
    EXPECT_EQ(feed.LogLines(), 3u);
    std::string out;
    // Each 100 ms step is worth 48 bytes, so the loop stops at t = 900 with 432 bytes. That is two
    // passes (398 bytes) and 34 bytes of a third, too few to finish another sentence and disturb
    // the last fix or the track.
    for (uint64_t t = 0; out.size() < 2 * kSent.size(); t += 100) {
        out += feed.BytesDue(t);
    }
    EXPECT_EQ(out.substr(0, 2 * kSent.size()), kSent + kSent);
    const Fix& fix = feed.LastFix();
    EXPECT_EQ(fix.status, 'A');
    // The field 4552.65403 packs degrees and minutes: 45 degrees and 52.65403 minutes, negative
    // because the hemisphere is S. The longitude has three digits of degrees, so 17030.00668 is
    // 170 degrees and 30.00668 minutes.
    EXPECT_NEAR(fix.latitude, -(45 + 52.65403 / 60), 1e-9);
    EXPECT_NEAR(fix.longitude, 170 + 30.00668 / 60, 1e-9);
    EXPECT_DOUBLE_EQ(fix.knots, 0.025);
    EXPECT_EQ(fix.satellites, 0);
    EXPECT_EQ(feed.Track().size(), 2u);  // one valid RMC per loop
}

TEST(GpsFeed, PacesAt480BytesASecondWhateverTheCallSteps) {
    for (uint64_t step : {1, 7, 333, 1000, 2500}) {
        SCOPED_TRACE(step);
        GpsFeed feed = GpsFeed::Replay(kLog, /*startMs=*/500);
        std::string out;
        for (uint64_t t = 0; t <= 20500; t += step) {
            out += feed.BytesDue(t);
            // The total is rounded down from the whole time since the start, not call by call.
            // With 1 ms steps each call is worth 0.48 byte, and rounding every call would never
            // send anything; here 3 ms gives 1 byte. The test for t < 500 keeps the unsigned
            // subtraction from wrapping.
            const uint64_t expected = t < 500 ? 0 : (t - 500) * 480 / 1000;
            ASSERT_EQ(out.size(), expected) << "at " << t;
        }
        EXPECT_EQ(feed.BytesSent(), out.size());
        EXPECT_EQ(feed.BytesDropped(), 0u);
        // The stream is the same however it was cut.
        EXPECT_EQ(out.substr(0, kSent.size()), kSent);
    }
}

TEST(GpsFeed, CatchUpAfterALongSilenceIsBounded) {
    GpsFeed feed = GpsFeed::Replay(kLog);
    EXPECT_EQ(feed.BytesDue(3600 * 1000).size(), GpsFeed::kMaxCatchUpBytes);
    // An hour owes 1,728,000 bytes. What exceeds the cap is counted as dropped and not kept for
    // later, which is why the following second brings exactly 480 bytes again.
    EXPECT_EQ(feed.BytesDropped(), 3600 * 480 - GpsFeed::kMaxCatchUpBytes);
    EXPECT_EQ(feed.BytesDue(3600 * 1000 + 1000).size(), 480u);
    GpsFeed silent;
    EXPECT_EQ(silent.BytesDue(100000), "");
    EXPECT_FALSE(silent.LastFix().known);
    // A log without a single sentence gives a feed with no source, the same state in which a
    // default-constructed feed stays silent.
    EXPECT_EQ(GpsFeed::Replay("# only comments\n\n").Source(), FeedSource::kNone);
}

TEST(GpsFeed, SyntheticDriveMovesPlausiblyWithDropouts) {
    GpsFeed feed = GpsFeed::Drive();
    std::string stream;
    int valid = 0, invalid = 0, recoveries = 0;
    char lastStatus = 0;
    std::vector<TrackPoint> track;
    for (uint64_t t = 0; t <= 15 * 60 * 1000; t += 250) {
        stream += feed.BytesDue(t);
        const Fix& fix = feed.LastFix();
        // Only changes of status are looked at. lastStatus starts at 0, so the first fix is not
        // taken for a recovery; only a step from V to A is.
        if (fix.known && fix.status != lastStatus) {
            if (fix.status == 'A' && lastStatus == 'V') {
                ++recoveries;
            }
            lastStatus = fix.status;
        }
        // One sample a second, taken 750 ms in, so that valid and invalid count seconds and not
        // the four calls made in each.
        if (t % 1000 == 750 && fix.known) {
            (fix.status == 'A' ? valid : invalid)++;
            EXPECT_LE(fix.knots, 33.0);  // 60 km/h
        }
    }
    // Every line is a good RMC or GGA sentence.
    size_t lines = 0;
    for (size_t pos = 0; pos < stream.size();) {
        const size_t end = stream.find("\r\n", pos);
        ASSERT_NE(end, std::string::npos);
        SentenceFields f;
        EXPECT_TRUE(ReadSentence(stream.substr(pos, end + 2 - pos), &f))
            << stream.substr(pos, end - pos);
        pos = end + 2;
        ++lines;
    }
    EXPECT_EQ(lines, 2u * 900);  // one RMC and one GGA a second, for 0-899 s
    EXPECT_GT(valid, 700);
    EXPECT_GT(invalid, 20);  // a few dropouts in 15 minutes
    EXPECT_GE(recoveries, 2);
    // Consecutive valid positions are at most a fast car's second apart.
    track = feed.Track();
    ASSERT_GT(track.size(), 600u - 1);
    double travelled = 0;
    for (size_t i = 1; i < track.size(); ++i) {
        // Degrees become metres at 111,320 m per degree. A degree of longitude shrinks with the
        // cosine of the latitude.
        const double dn = (track[i].latitude - track[i - 1].latitude) * 111320.0;
        const double de = (track[i].longitude - track[i - 1].longitude) * 111320.0 *
                          std::cos(track[i].latitude * 3.14159265 / 180);
        const double metres = std::hypot(dn, de);
        // The bound grows with the time between two points because a dropout leaves a gap in the
        // track: 1 s allows 18.5 m, 10 s allows 176 m.
        const double seconds = (track[i].unitMs - track[i - 1].unitMs) / 1000.0;
        EXPECT_LE(metres, 17.5 * seconds + 1) << i;
        travelled += metres;
    }
    EXPECT_GT(travelled, 2000);  // it goes somewhere
    // The same options drive the same way.
    GpsFeed again = GpsFeed::Drive();
    std::string replay;
    // Steps of 1000 ms instead of 250 ms, so equality also shows that the drive does not depend on
    // how often it is asked.
    for (uint64_t t = 0; t <= 15 * 60 * 1000; t += 1000) {
        replay += again.BytesDue(t);
    }
    EXPECT_EQ(replay, stream);
}

TEST(GpsFeed, RecordedLogFromTheSuiteReplays) {
    // The shared logs lie beside the source tree.
    const char* source = std::getenv("QZ_SOURCE_DIR");
    const std::string path = std::string(source != nullptr ? source : QZ_SIM_TEST_SOURCE_DIR) +
                             "/../shared/data/nmea/ublox-zed-f9p-nmea.log";
    GpsFeed feed;
    std::string error;
    ASSERT_TRUE(GpsFeed::ReplayFile(path, &feed, &error))
        << "the shared NMEA log is missing: " << path << " (" << error << ")";
    std::string out;
    for (uint64_t t = 1000; t <= 30000; t += 1000) {
        out += feed.BytesDue(t);
    }
    EXPECT_EQ(out.size(), 30u * 480);
    EXPECT_EQ(out.find('#'), std::string::npos);
    EXPECT_EQ(out.compare(0, 6, "$GNRMC"), 0);
    EXPECT_EQ(feed.LastFix().status, 'A');
    EXPECT_LT(feed.LastFix().latitude, -45.8);  // Dunedin
    EXPECT_GT(feed.LastFix().satellites, 0);
}

}  // namespace
}  // namespace gpssim
