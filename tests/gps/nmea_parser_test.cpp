// The NMEA parser on hand-made input: framing and checksums, talkers, the
// RMC forms, field rules, GGA, and readings taken from another thread.
#include <atomic>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "gps/nmea_parser.h"
#include "tests/gps/nmea_test_util.h"

namespace {

using nmea_test::Feed;
using nmea_test::Framed;

// NMEA 2.0 form, checksum 6A.
const std::string kRmc20 = "GPRMC,123519,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W";
// 4807.038 is 48 degrees and 7.038 minutes, which gives 48.1173; 01131.000 is 11 degrees and 31
// minutes, about 11.51667.
const double kLat = 48.0 + 7.038 / 60.0;
const double kLon = 11.0 + 31.0 / 60.0;

// Changes the first match only, so ",A," in kRmc20 means the status field. When the text is not
// found, find returns npos and replace throws std::out_of_range, so a mistyped case fails loudly.
// Used inside Framed it gets a right checksum; used on a framed sentence it leaves the old one.
std::string Replace(std::string s, const std::string& from, const std::string& to) {
    s.replace(s.find(from), from.size(), to);
    return s;
}

// An RMC whose body is exactly length bytes, padded in the course field
// (which is not read).
std::string RmcBodyOfLength(size_t length) {
    // The length must be at least the 64 bytes of kRmc20; a smaller one would wrap the unsigned
    // difference below to a huge count. For 400, 336 zeros go in after "084.4".
    std::string body = kRmc20;
    const size_t at = body.find("084.4") + 5;
    body.insert(at, length - body.size(), '0');
    return body;
}

TEST(NmeaFraming, AcceptsOnlyWholeSentencesWithTheirChecksum) {
    const std::string good = Framed(kRmc20);  // ...*6A\r\n
    // Differs from the good sentence in one latitude digit, '9' for '8', so the two checksums
    // differ in one bit. The head of this one joined to the tail of the other has a body sum of 6B
    // against a stated 6A and is refused.
    const std::string other = Framed(Replace(kRmc20, "4807.038", "4907.038"));
    struct Case {
        const char* name;
        std::string input;
        int accepted;
    };
    // Strings holding a NUL are built with an explicit length, since a plain literal would stop at
    // the first NUL. The "48\xB0" literal is split before the 7, because the hex escape would take
    // the 7 as a further digit. In rows that change the sentence after framing, the checksum is
    // still that of the unchanged one.
    const Case cases[] = {
        {"upper-case checksum", good, 1},
        {"lower-case checksum", "$" + kRmc20 + "*6a\r\n", 1},
        {"wrong checksum", "$" + kRmc20 + "*6B\r\n", 0},
        {"missing checksum", "$" + kRmc20 + "\r\n", 0},
        {"one checksum digit", "$" + kRmc20 + "*6\r\n", 0},
        {"non-hex checksum", "$" + kRmc20 + "*6G\r\n", 0},
        {"LF-only ending", Framed(kRmc20, "\n"), 1},
        {"CR-only ending", Framed(kRmc20, "\r"), 1},
        {"no line end yet", Framed(kRmc20, ""), 0},
        {"byte after the checksum", Framed(kRmc20, "0\r\n"), 0},
        {"NUL inside", Replace(good, "4807", std::string("48\0", 3) + "7"), 0},
        {"high byte inside",
         Replace(good, "4807",
                 "48\xB0"
                 "7"),
         0},
        {"'!' inside", Replace(good, "4807", "48!7"), 0},
        {"garbage and NULs between sentences",
         std::string("\0\0xyz*12\r\n", 10) + good + std::string("\xff\0 junk\n", 8) + other, 2},
        {"'$' restarts inside another sentence", "$GPGSV,3,1,12,20,76,058," + good, 1},
        {"RMC cut short by the next RMC", "$GPRMC,123519,A,4807.0" + good, 1},
        {"head of one sentence, tail of another",
         other.substr(0, other.find("31.000")) + good.substr(good.find("31.000")), 0},
        {"longest body read", Framed(RmcBodyOfLength(kNmeaMaxBody)), 1},
        {"body one byte too long", Framed(RmcBodyOfLength(kNmeaMaxBody + 1)), 0},
        {"overlong line, then a good one", Framed(RmcBodyOfLength(400)) + good, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The same input goes in byte by byte, in fives and in one call; what the parser keeps
        // between calls must make the result the same each time.
        for (size_t chunk : {size_t{1}, size_t{5}, c.input.size()}) {
            CNMEAParser parser;
            EXPECT_EQ(Feed(parser, c.input, chunk), c.accepted);
            const NmeaFix fix = parser.Readings();
            EXPECT_EQ(fix.rmcCount, static_cast<uint32_t>(c.accepted));
            // With nothing accepted, the readings must still be those of a new parser: a refused
            // sentence leaves no partial values behind.
            if (c.accepted == 0) {
                EXPECT_EQ(fix.status, 0);
                EXPECT_EQ(fix.latitude, 0.0);
            }
        }
    }
}

// One damaged byte anywhere in a sentence, as a noisy line gives it (a bit
// flipped, the byte dropped or doubled): the sentence is refused, or, where
// the damage changed nothing that counts (a line end, a doubled '$', the
// letter case of a checksum digit), read as it was sent. Never other
// readings.
TEST(NmeaFraming, OneDamagedByteNeverChangesTheReadings) {
    // The first sentence carries another latitude, 49.1173 against 48.1173, so that readings kept
    // from before can be told from those of the damaged sentence.
    const std::string before = Framed(Replace(kRmc20, "4807.038", "4907.038"));
    const std::string good = Framed(kRmc20);
    CNMEAParser reference;
    Feed(reference, before + good);
    const NmeaFix wanted = reference.Readings();
    int refused = 0;
    for (size_t at = 0; at < good.size(); ++at) {
        // A position gives ten variants: eight single-bit flips, the byte dropped and the byte
        // doubled.
        std::vector<std::string> damaged;
        for (int bit = 0; bit < 8; ++bit) {
            std::string d = good;
            d[at] = static_cast<char>(static_cast<uint8_t>(d[at]) ^ (1u << bit));
            damaged.push_back(d);
        }
        damaged.push_back(std::string(good).erase(at, 1));
        damaged.push_back(std::string(good).insert(at, 1, good[at]));
        for (const std::string& d : damaged) {
            SCOPED_TRACE(testing::PrintToString(d));
            CNMEAParser parser;
            Feed(parser, before);
            const NmeaFix earlier = parser.Readings();
            // A later sentence ends whatever the damage left open.
            Feed(parser, d + "$");
            const NmeaFix got = parser.Readings();
            // The counter decides which case applies, because it moves when an RMC is taken. If it
            // has not moved, the earlier readings must stand; if it has, they must be those of the
            // undamaged sentence.
            if (got.rmcCount == earlier.rmcCount) {
                ++refused;
                EXPECT_EQ(got.latitude, earlier.latitude);
                continue;
            }
            EXPECT_EQ(got.latitude, wanted.latitude);
            EXPECT_EQ(got.longitude, wanted.longitude);
            EXPECT_EQ(got.speedKnots, wanted.speedKnots);
            EXPECT_EQ(got.status, wanted.status);
            EXPECT_EQ(got.second, wanted.second);
            EXPECT_EQ(got.day, wanted.day);
        }
    }
    // The good sentence has 70 bytes: 64 of body, '$', '*', two checksum digits and the two-byte
    // line end. That makes 700 variants, of which more than 630 must be refused, so harmless
    // damage has to stay the rare case.
    EXPECT_GT(refused, static_cast<int>(good.size()) * 9);
}

TEST(NmeaTalkers, ReadsTheSatelliteSystemsAndNothingElse) {
    struct Case {
        const char* address;
        int accepted;
    };
    // The address is replaced before framing, so the checksum is right in every row and the
    // address alone decides. It must be a known upper-case talker followed by exactly RMC: GPRMCX
    // is one letter too long and GPRM one too short.
    const Case cases[] = {
        {"GPRMC", 1}, {"GNRMC", 1}, {"GLRMC", 1},  {"GARMC", 1}, {"GBRMC", 1}, {"BDRMC", 1},
        {"INRMC", 1}, {"GQRMC", 0}, {"QZRMC", 0},  {"PGRMC", 0}, {"gpRMC", 0}, {"GPrmc", 0},
        {"GPRMB", 0}, {"GPGLL", 0}, {"GPRMCX", 0}, {"GPRM", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        CNMEAParser parser;
        EXPECT_EQ(Feed(parser, Framed(Replace(kRmc20, "GPRMC", c.address))), c.accepted);
    }
}

TEST(NmeaRmc, ReadsTheThreeFormsAndRefusesOtherFieldCounts) {
    struct Case {
        const char* name;
        std::string body;
        int accepted;
    };
    // Fields are counted without the address, empty ones included: kRmc20 has 11 and each added
    // comma starts one more. Cutting at the last comma takes off W and leaves 10.
    const Case cases[] = {
        {"2.0, 11 fields", kRmc20, 1},
        {"2.3, 12 fields with mode", kRmc20 + ",A", 1},
        {"4.1, 13 fields with navigation status", kRmc20 + ",A,V", 1},
        {"10 fields", kRmc20.substr(0, kRmc20.rfind(',')), 0},
        {"14 fields", kRmc20 + ",A,V,X", 0},
        {"many fields", kRmc20 + ",,,,,,,,,,,,,,,,,,,,", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CNMEAParser parser;
        ASSERT_EQ(Feed(parser, Framed(c.body)), c.accepted);
        const NmeaFix fix = parser.Readings();
        if (c.accepted == 1) {
            EXPECT_EQ(fix.status, 'A');
            EXPECT_DOUBLE_EQ(fix.latitude, kLat);
            EXPECT_DOUBLE_EQ(fix.longitude, kLon);
            EXPECT_DOUBLE_EQ(fix.speedKnots, 22.4);
            EXPECT_TRUE(fix.hasDate);
            EXPECT_EQ(fix.year, 1994);
            EXPECT_EQ(fix.month, 3);
            EXPECT_EQ(fix.day, 23);
        }
    }
}

TEST(NmeaRmc, StatusAndEmptyFieldsFollowTheUpdateRules) {
    struct Case {
        const char* name;
        // The bodies go through one parser in order, so the second shows what its empty fields
        // leave standing from the first.
        std::vector<std::string> bodies;
        char status;
        double latitude;
        double longitude;
        double speed;
    };
    // Fields update one by one: with the latitude missing, longitude 12.0 and speed 10.0 are still
    // taken while the old latitude stays, and status A turns into V. A latitude without its
    // hemisphere letter counts as missing. The last two whole digits are the minutes, so 130 is 1
    // degree 30 minutes, or 1.5, and 3345.000 with S is -(33 + 45 / 60), or -33.75.
    const Case cases[] = {
        {"valid fix", {kRmc20}, 'A', kLat, kLon, 22.4},
        {"void with a position updates it",
         {kRmc20, "GPRMC,123520,V,3345.000,S,07030.000,W,001.5,,230394,,"},
         'V',
         -33.75,
         -70.5,
         1.5},
        {"void with empty fields keeps the last values",
         {kRmc20, "GPRMC,,V,,,,,,,,,,N"},
         'V',
         kLat,
         kLon,
         22.4},
        {"valid status without latitude is no fix",
         {kRmc20, "GPRMC,123520,A,,,01200.000,E,010.0,,230394,,,A"},
         'V',
         kLat,
         12.0,
         10.0},
        {"latitude without hemisphere is not read",
         {kRmc20, "GPRMC,123520,A,4900.000,,01200.000,E,010.0,,230394,,,A"},
         'V',
         kLat,
         12.0,
         10.0},
        {"empty status reads as void", {Replace(kRmc20, ",A,", ",,")}, 'V', kLat, kLon, 22.4},
        {"other status letters are kept", {Replace(kRmc20, ",A,", ",X,")}, 'X', kLat, kLon, 22.4},
        {"south and west are negative",
         {"GPRMC,123519,A,3345.000,S,07030.000,W,000.0,,230394,,"},
         'A',
         -33.75,
         -70.5,
         0.0},
        {"pole and antimeridian",
         {"GPRMC,123519,A,9000.0000,S,18000.0000,W,0.5,,230394,,"},
         'A',
         -90.0,
         -180.0,
         0.5},
        {"degrees without fraction or leading zeros",
         {"GPRMC,123519,A,4807,N,130,E,7,,230394,,"},
         'A',
         48.0 + 7.0 / 60.0,
         1.5,
         7.0},
        {"fraction digits beyond nine are dropped",
         {"GPRMC,123519,A,4807.038123456789,N,01131.000,E,.5,,230394,,"},
         'A',
         48.0 + 7.038123456 / 60.0,
         kLon,
         0.5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CNMEAParser parser;
        std::string input;
        for (const std::string& body : c.bodies) {
            input += Framed(body);
        }
        ASSERT_EQ(Feed(parser, input), static_cast<int>(c.bodies.size()));
        const NmeaFix fix = parser.Readings();
        EXPECT_EQ(fix.status, c.status);
        // Only A makes a fix valid; another letter that was kept, such as X, does not.
        EXPECT_EQ(fix.Valid(), c.status == 'A');
        EXPECT_DOUBLE_EQ(fix.latitude, c.latitude);
        EXPECT_DOUBLE_EQ(fix.longitude, c.longitude);
        EXPECT_DOUBLE_EQ(fix.speedKnots, c.speed);
    }
}

TEST(NmeaRmc, ZeroOnTheNegativeSideIsPositiveZero) {
    CNMEAParser parser;
    ASSERT_EQ(Feed(parser, Framed("GPRMC,235948.00,V,0000.0000,S,00000.0000,W,,,161206,,,N")), 1);
    const NmeaFix fix = parser.Readings();
    // An ordinary comparison could not show this, since -0.0 == 0.0 holds; the sign bit is the one
    // thing that tells them apart. Simply negating a zero for S or W would give -0.0.
    EXPECT_FALSE(std::signbit(fix.latitude));
    EXPECT_FALSE(std::signbit(fix.longitude));
}

TEST(NmeaRmc, MalformedFieldsDropTheWholeSentence) {
    struct Case {
        const char* from;
        const char* to;
    };
    // Each change is framed anew, so the checksum is right and only the field rules can refuse the
    // sentence. The limits themselves are allowed: 9000.0000 and 18000.0000 are read in the
    // update-rule cases, while 9000.001 and 18000.01 lie beyond them.
    const Case cases[] = {
        {"4807.038", "4860.000"},     // minutes of 60
        {"4807.038", "9000.001"},     // beyond the pole
        {"01131.000", "18000.01"},    // beyond the antimeridian
        {"01131.000", "000000.000"},  // six digits before the point
        {"4807.038", "7.038"},        // no whole minutes
        {"4807.038", "48a7.038"},     // a letter in a number
        {"4807.038", "48.07.038"},    // two points
        {"4807.038", "-4807.038"},    // a sign
        {",N,", ",X,"},               // hemisphere letter
        {",E,", ",EW,"},              // hemisphere field too long
        {",A,", ",AV,"},              // status field too long
        {",A,", ",1,"},               // status not a letter
        {"022.4", "-1.0"},            // negative speed
        {"022.4", "1234567.0"},       // speed with seven whole digits
        {"022.4", "."},               // a point alone
        {"123519", "246000"},         // hour 24
        {"123519", "12351"},          // five-digit time
        {"123519", "126119"},         // minute 61
        {"230394", "300294"},         // 30 February
        {"230394", "290293"},         // 29 February of a common year
        {"230394", "001294"},         // day 0
        {"230394", "231394"},         // month 13
        {"230394", "2303944"},        // seven-digit date
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.from) + " -> " + c.to);
        CNMEAParser parser;
        // A good sentence goes in first so that there are readings to lose: the refused one must
        // neither change them nor raise the count.
        ASSERT_EQ(Feed(parser, Framed(kRmc20)), 1);
        EXPECT_EQ(Feed(parser, Framed(Replace(kRmc20, c.from, c.to))), 0);
        const NmeaFix fix = parser.Readings();
        EXPECT_EQ(fix.rmcCount, 1u);
        EXPECT_DOUBLE_EQ(fix.latitude, kLat);
        EXPECT_DOUBLE_EQ(fix.longitude, kLon);
        EXPECT_DOUBLE_EQ(fix.speedKnots, 22.4);
    }
}

TEST(NmeaRmc, ReadsUtcTimeAndDate) {
    struct Case {
        const char* time;
        const char* date;
        int hour, minute, second, millisecond;
        int year, month, day;
    };
    // Two-digit years from 80 up belong to the 1900s and those up to 79 to the 2000s, so 010180 is
    // in 1980 and 311279 in 2079. Fractions of a second are cut to three digits, not rounded:
    // .1239 gives 123 and .03 gives 30. Second 60 is let through, as a leap second needs. The year
    // 2000 has a 29 February because it is a multiple of 400.
    const Case cases[] = {
        {"135651.997", "051209", 13, 56, 51, 997, 2009, 12, 5},
        {"120316", "150305", 12, 3, 16, 0, 2005, 3, 15},
        {"000343.03", "070419", 0, 3, 43, 30, 2019, 4, 7},
        {"235959.1239", "220899", 23, 59, 59, 123, 1999, 8, 22},
        {"235960", "010180", 23, 59, 60, 0, 1980, 1, 1},
        {"000000.0", "311279", 0, 0, 0, 0, 2079, 12, 31},
        {"120000", "290296", 12, 0, 0, 0, 1996, 2, 29},
        {"120000", "290200", 12, 0, 0, 0, 2000, 2, 29},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.time) + " " + c.date);
        CNMEAParser parser;
        std::string body = Replace(Replace(kRmc20, "123519", c.time), "230394", c.date);
        ASSERT_EQ(Feed(parser, Framed(body)), 1);
        const NmeaFix f = parser.Readings();
        EXPECT_TRUE(f.hasTime);
        EXPECT_TRUE(f.hasDate);
        EXPECT_EQ(f.hour, c.hour);
        EXPECT_EQ(f.minute, c.minute);
        EXPECT_EQ(f.second, c.second);
        EXPECT_EQ(f.millisecond, c.millisecond);
        EXPECT_EQ(f.year, c.year);
        EXPECT_EQ(f.month, c.month);
        EXPECT_EQ(f.day, c.day);
    }
}

TEST(NmeaGga, GivesTheSatellitesInUseAndLeavesThePositionAlone) {
    // This GGA has 14 fields after the address, the last two empty. The seventh is the satellite
    // count, and dropping the final comma leaves 13.
    const std::string gga = "GNGGA,135651.997,5543.0328,N,03724.7198,E,1,06,01.8,165.6,M,14.6,M,,";
    struct Case {
        const char* name;
        std::string body;
        int accepted;
        bool hasSatellites;
        int satellites;
    };
    // An empty count is accepted but leaves hasSatellites false, whereas a malformed one drops the
    // whole sentence.
    const Case cases[] = {
        {"satellites", gga, 1, true, 6},
        {"one digit", Replace(gga, ",06,", ",9,"), 1, true, 9},
        {"empty", Replace(gga, ",06,", ",,"), 1, false, 0},
        {"three digits", Replace(gga, ",06,", ",123,"), 0, false, 0},
        {"not a number", Replace(gga, ",06,", ",0x,"), 0, false, 0},
        {"13 fields", gga.substr(0, gga.size() - 1), 0, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CNMEAParser parser;
        EXPECT_EQ(Feed(parser, Framed(c.body)), c.accepted);
        const NmeaFix fix = parser.Readings();
        EXPECT_EQ(fix.ggaCount, static_cast<uint32_t>(c.accepted));
        EXPECT_EQ(fix.hasSatellites, c.hasSatellites);
        EXPECT_EQ(fix.satellites, c.satellites);
        EXPECT_EQ(fix.rmcCount, 0u);
        // The sentence carries a latitude of 5543.0328 with status-like fields of its own, yet
        // none of it may reach the position or the status here.
        EXPECT_EQ(fix.status, 0);
        EXPECT_EQ(fix.latitude, 0.0);
    }
}

TEST(NmeaParser, CountsAcceptedSentencesPerCallAndResets) {
    CNMEAParser parser;
    const std::string gga = "GPGGA,120317,4221.4394,N,01321.9948,E,0,00,,,M,,M,,";
    // The GSA in the middle is well framed but of a kind that is not read, so the three sentences
    // of this one call count as 2.
    const std::string input = Framed(kRmc20) + Framed("GPGSA,A,1,,,,,,,,,,,,,,,") + Framed(gga);
    EXPECT_EQ(Feed(parser, input, input.size()), 2);
    EXPECT_EQ(parser.ParseBuffer(nullptr, 10), 0);

    // Reset clears the readings and forgets a half-received sentence.
    const std::string next = Framed(kRmc20);
    // These 20 bytes hold the '$' and the start of the body. After Reset the remaining bytes alone
    // must give nothing; had the start been kept, they would have completed a sentence with a
    // right checksum.
    Feed(parser, next.substr(0, 20), 20);
    parser.Reset();
    const NmeaFix cleared = parser.Readings();
    EXPECT_EQ(cleared.status, 0);
    EXPECT_EQ(cleared.latitude, 0.0);
    EXPECT_EQ(cleared.rmcCount, 0u);
    EXPECT_EQ(cleared.ggaCount, 0u);
    EXPECT_FALSE(cleared.hasTime);
    EXPECT_EQ(Feed(parser, next.substr(20)), 0);
    EXPECT_EQ(Feed(parser, next), 1);
}

// One thread parses, another takes readings all the while: every copy must
// be the state after some whole sentence.
TEST(NmeaParser, ReadingsFromAnotherThreadAreNeverMixed) {
    // The two sentences differ in each value compared below, so a copy holding parts of both
    // matches neither. Their positions and speeds are exact in binary, such as 10 + 30 / 60 =
    // 10.5, which is why == is enough.
    const std::string a = Framed("GPRMC,010101,A,1030.000,N,02015.000,E,001.0,,010113,,");
    const std::string b = Framed("GPRMC,020202,V,3345.000,S,07030.000,W,099.5,,020214,,");
    CNMEAParser parser;
    std::atomic<bool> done{false};
    std::thread writer([&] {
        for (int i = 0; i < 20000; ++i) {
            // Even turns feed the first sentence and make the counter odd, odd turns feed the
            // second and make it even. The parity checks below use this to tie the count to the
            // other values.
            Feed(parser, (i & 1) ? b : a);
        }
        done.store(true);
    });
    int mixed = 0;
    uint32_t lastCount = 0;
    bool countWentBack = false;
    long copies = 0;
    // The second condition makes sure of at least one copy even when the writer finishes before
    // this loop starts.
    while (!done.load() || copies == 0) {
        const NmeaFix f = parser.Readings();
        ++copies;
        if (f.rmcCount < lastCount) {
            countWentBack = true;
        }
        lastCount = f.rmcCount;
        if (f.rmcCount == 0) {
            continue;
        }
        const bool isA = f.status == 'A' && f.latitude == 10.5 && f.longitude == 20.25 &&
                         f.speedKnots == 1.0 && f.hour == 1 && f.year == 2013 &&
                         f.rmcCount % 2 == 1;
        const bool isB = f.status == 'V' && f.latitude == -33.75 && f.longitude == -70.5 &&
                         f.speedKnots == 99.5 && f.hour == 2 && f.year == 2014 &&
                         f.rmcCount % 2 == 0;
        if (!isA && !isB) {
            ++mixed;
        }
    }
    // Joining first makes the count checked below final; besides, a std::thread destroyed while
    // still joinable would end the program.
    writer.join();
    EXPECT_EQ(mixed, 0);
    EXPECT_FALSE(countWentBack);
    EXPECT_EQ(parser.Readings().rmcCount, 20000u);
}

}  // namespace
