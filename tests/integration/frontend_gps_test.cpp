// Recorded logs of real GPS receivers replayed on the unit's Com1: the
// position reports the front end sends the camera module decode to fixes of
// the log, hemisphere included. The receiver's cable pulled and put back,
// and its line damaged: the module's position loses its fix and gets it
// back.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/integration/frontend_unit.h"

#ifndef QZ_NMEA_DEFAULT_DIR
#define QZ_NMEA_DEFAULT_DIR ""
#endif

namespace fetest {
namespace {

// A position in signed decimal degrees, south and west negative, so it compares directly with the
// "lat" and "lon" of the module's state.
struct LogFix {
    double lat;
    double lon;
};

// Degrees from the NMEA form (d)ddmm.mmmm and its hemisphere letter.
bool Degrees(const std::string& value, const std::string& side, double* out) {
    if (value.empty() || side.size() != 1) {
        return false;
    }
    // The end pointer tells a full parse from a partial one: text without a number, or with
    // anything after it, is refused instead of read as 0 or cut short.
    char* end = nullptr;
    const double v = std::strtod(value.c_str(), &end);
    if (end == value.c_str() || *end != '\0') {
        return false;
    }
    // The two digits before the point belong to the minutes, so dividing by 100 splits them off:
    // 4807.038 gives 48 whole degrees and 7.038 minutes, 48 + 7.038 / 60 = 48.1173, or -48.1173
    // with "S".
    const double whole = std::floor(v / 100);
    const double degrees = whole + (v - whole * 100) / 60;
    *out = side == "S" || side == "W" ? -degrees : degrees;
    return true;
}

// Splits a sentence at its commas and drops the checksum from '*' on without verifying it. Empty
// fields keep their place, since callers address fields by index.
std::vector<std::string> Fields(const std::string& sentence) {
    std::vector<std::string> fields;
    std::string body = sentence.substr(0, sentence.find('*'));
    std::stringstream in(body);
    std::string f;
    while (std::getline(in, f, ',')) {
        fields.push_back(f);
    }
    // getline reports no empty field after a final comma: "a,b," yields two fields there and gets
    // its third here.
    if (!body.empty() && body.back() == ',') {
        fields.push_back("");
    }
    return fields;
}

// The valid fixes of a log: RMC with status A, GGA with a fix quality.
std::vector<LogFix> ValidFixes(const std::string& path) {
    std::vector<LogFix> fixes;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        // getline has removed the '\n' already; a log with CRLF line ends still leaves the '\r'.
        while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) {
            line.pop_back();
        }
        if (line.empty() || line[0] != '$' || line.size() < 7) {
            continue;
        }
        const std::vector<std::string> f = Fields(line);
        if (f.empty() || f[0].size() < 6) {
            continue;
        }
        // Only the last three letters count, so $GPRMC and $GNRMC are both taken as RMC whatever
        // the talker prefix.
        const std::string kind = f[0].substr(f[0].size() - 3);
        LogFix fix{};
        // The size check comes first because it guards every index up to 6. A latitude that parses
        // before a bad longitude stays in the local fix and is never added.
        if (kind == "RMC" && f.size() > 6 && f[2] == "A" && Degrees(f[3], f[4], &fix.lat) &&
            Degrees(f[5], f[6], &fix.lon)) {
            fixes.push_back(fix);
        } else if (kind == "GGA" && f.size() > 6 && !f[6].empty() && f[6] != "0" &&
                   Degrees(f[2], f[3], &fix.lat) && Degrees(f[4], f[5], &fix.lon)) {
            fixes.push_back(fix);
        }
    }
    return fixes;
}

// Both coordinates must match the same fix, within a millionth of a degree (about 0.1 m of
// latitude); a latitude of one fix with the longitude of another is no match.
bool MatchesAFix(const std::vector<LogFix>& fixes, double lat, double lon) {
    for (const LogFix& f : fixes) {
        if (std::fabs(f.lat - lat) <= 1e-6 && std::fabs(f.lon - lon) <= 1e-6) {
            return true;
        }
    }
    return false;
}

std::string NmeaDir() {
    const char* dir = std::getenv("QZ_NMEA_DIR");
    // A variable that is set but empty counts as unset.
    return dir != nullptr && *dir != '\0' ? dir : QZ_NMEA_DEFAULT_DIR;
}

// The hemisphere flags are stated by hand, not derived from the log, so a sign error shared by
// Degrees and the front end still shows.
struct RecordedLog {
    const char* file;
    bool south;
    bool west;
};

// googletest finds this by argument-dependent lookup, so it must stay in the struct's namespace;
// without it a failure would print the struct's raw bytes.
void PrintTo(const RecordedLog& log, std::ostream* out) {
    *out << log.file;
}

class FrontEndGps : public testing::TestWithParam<RecordedLog> {};

TEST_P(FrontEndGps, PositionReportsDecodeToFixesOfTheLog) {
    const RecordedLog& param = GetParam();
    const std::string path = NmeaDir() + "/" + param.file;
    if (!simtest::Exists(path)) {
        GTEST_SKIP() << "no recorded log at " << path << " (set QZ_NMEA_DIR)";
    }
    const std::vector<LogFix> fixes = ValidFixes(path);
    // Without fixes MatchesAFix could never be true, and the wait below could not succeed.
    ASSERT_FALSE(fixes.empty()) << path;

    FrontEndUnit unit;
    ASSERT_TRUE(unit.Start({{"--gps", path}}));
    json s;
    ASSERT_TRUE(unit.WaitFor(
        "a position report of a fix of the log",
        [&](const json& st) {
            const json& p = st.at("module").at("position");
            return !p.is_null() && p.at("fix").get<bool>() &&
                   MatchesAFix(fixes, p.at("lat").get<double>(), p.at("lon").get<double>());
        },
        &s));
    const json& p = s.at("module").at("position");
    EXPECT_EQ(p.at("lat").get<double>() < 0, param.south) << p.dump();
    EXPECT_EQ(p.at("lon").get<double>() < 0, param.west) << p.dump();
    EXPECT_EQ(s.at("gps").at("source"), "log");
    // Each report is one packet; the replay went on meanwhile.
    bool anyReport = false;
    for (const json& e : unit.Serial()) {
        if (e.at("name") == "POSITION") {
            anyReport = true;
            EXPECT_EQ(e.at("copies"), 1) << e.dump();
        }
    }
    EXPECT_TRUE(anyReport);
    unit.ExpectCleanEnd();
}

INSTANTIATE_TEST_SUITE_P(RecordedLogs, FrontEndGps,
                         testing::Values(RecordedLog{"garmin25lp.log", false, false},
                                         RecordedLog{"ublox-zed-f9p-nmea.log", true, false}),
                         [](const testing::TestParamInfo<RecordedLog>& log) {
                             // googletest demands unique names within a suite, so a third log
                             // needs a name of its own here.
                             return log.index == 0 ? std::string("NorthernGarmin")
                                                   : std::string("SouthernUblox");
                         });

// A null position is false for either value of fix: waiting for "no fix" needs a position that
// says so, not a missing one.
bool HasFix(const json& state, bool fix) {
    const json& p = state.at("module").at("position");
    return !p.is_null() && p.at("fix").get<bool>() == fix;
}

TEST(FrontEndGpsCable, APulledCableOrADamagedLineEndsTheFixUntilItIsMended) {
    FrontEndUnit unit;
    ASSERT_TRUE(unit.Start({{"--gps-drive"}}));
    // A fix must be there first, or the waits for its loss would prove nothing.
    ASSERT_TRUE(unit.WaitFor("a fix", [](const json& s) { return HasFix(s, true); }));

    json answer;
    ASSERT_TRUE(unit.Post("/api/gps", {{"plugged", false}}, &answer));
    EXPECT_EQ(answer.at("plugged"), false);
    ASSERT_TRUE(unit.WaitFor("no fix with the cable pulled",
                             [](const json& s) { return HasFix(s, false); }));
    EXPECT_TRUE(unit.WaitForLines("gps port lost", 1));
    ASSERT_TRUE(unit.Post("/api/gps", {{"plugged", true}}));
    ASSERT_TRUE(unit.WaitFor("the fix back with the cable in",
                             [](const json& s) { return HasFix(s, true); }));
    EXPECT_TRUE(unit.WaitForLines("gps port reopened", 1));

    ASSERT_TRUE(unit.Post("/api/gps", {{"garble", 1}}));
    ASSERT_TRUE(
        unit.WaitFor("no fix on a damaged line", [](const json& s) { return HasFix(s, false); }));
    ASSERT_TRUE(unit.Post("/api/gps", {{"garble", 0}}, &answer));
    // Shows that bytes really were damaged, so the lost fix has its cause in the garbling.
    EXPECT_GT(answer.at("bytes_damaged").get<uint64_t>(), 0u);
    ASSERT_TRUE(unit.WaitFor("the fix back on a mended line",
                             [](const json& s) { return HasFix(s, true); }));
    // The one line is from the pulled cable above.
    EXPECT_EQ(unit.CountLines("gps port lost"), 1) << "damage is no loss of the port";
    unit.ExpectCleanEnd();
}

}  // namespace
}  // namespace fetest
