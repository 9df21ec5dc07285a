// The simulated GPS receiver's cable and line damage: the API's request
// body, what the unit sends meanwhile, and how a pulled cable looks on Com1.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "platform/portable/control.h"
#include "sim/headunit/gps_api.h"
#include "sim/headunit/log.h"
#include "sim/headunit/serial_lines.h"
#include "sim/headunit/unit.h"
#include "tests/dvrlink/serial_test_env.h"

namespace {

using headunit::GpsRequest;

TEST(SimGpsRequests, PluggedGarbleAndSeed) {
    // The defaults are what a request should hold for keys its body leaves out, so refused rows
    // need only the body and false.
    struct Case {
        const char* body;
        bool ok;
        bool setPlugged = false;
        bool plugged = true;
        bool setGarble = false;
        double garble = 0;
        uint64_t seed = 4800;
    };
    // The rows fix the rules: garble runs from 0 to 1 with both ends allowed, a seed counts only
    // beside garble, types are strict (0 is not false), and one unknown key refuses the whole
    // body.
    const Case cases[] = {
        {R"({"plugged": false})", true, true, false, false, 0, 4800},
        {R"({"plugged": true})", true, true, true, false, 0, 4800},
        {R"({"garble": 0.25})", true, false, true, true, 0.25, 4800},
        {R"({"garble": 1, "seed": 7})", true, false, true, true, 1, 7},
        {R"({"garble": 0, "plugged": true})", true, true, true, true, 0, 4800},
        {R"({})", false},
        {R"({"plugged": 0})", false},
        {R"({"plugged": "false"})", false},
        {R"({"garble": 1.5})", false},
        {R"({"garble": -0.1})", false},
        {R"({"garble": "0.1"})", false},
        {R"({"garble": 0.1, "seed": -1})", false},
        {R"({"seed": 3})", false},
        {R"({"plugged": true, "cable": 1})", false},
        {R"([true])", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        // A fresh request for each row keeps fields set by one body from showing up in the next.
        GpsRequest r;
        std::string why;
        // A wrong verdict ends the test here, since the fields of a wrongly judged body are not
        // worth comparing.
        ASSERT_EQ(headunit::ParseGpsRequest(c.body, &r, &why), c.ok) << why;
        if (!c.ok) {
            EXPECT_FALSE(why.empty());
            continue;
        }
        EXPECT_EQ(r.setPlugged, c.setPlugged);
        EXPECT_EQ(r.plugged, c.plugged);
        EXPECT_EQ(r.setGarble, c.setGarble);
        // Exact comparison of doubles works because 0, 0.25 and 1 have exact binary forms; a row
        // with 0.1 would depend on equal rounding.
        EXPECT_EQ(r.garble, c.garble);
        EXPECT_EQ(r.seed, c.seed);
    }
}

// The source switch names a log by its plain file name only.
TEST(SimGpsRequests, Source) {
    struct Case {
        const char* body;
        bool ok;
        gpssim::FeedSource source = gpssim::FeedSource::kNone;
        const char* log = "";
    };
    // A log name may not be empty, hold a slash or start with a dot, which keeps the choice inside
    // the logs' folder. Source words are case-sensitive, so "Drive" is refused.
    const Case cases[] = {
        {R"({"source": "drive"})", true, gpssim::FeedSource::kDrive},
        {R"({"source": "none"})", true, gpssim::FeedSource::kNone},
        {R"({"source": "log:garmin25lp.log"})", true, gpssim::FeedSource::kLog, "garmin25lp.log"},
        {R"({"source": "log:"})", false},
        {R"({"source": "log:../x.log"})", false},
        {R"({"source": "log:a/b.log"})", false},
        {R"({"source": "log:.hidden"})", false},
        {R"({"source": "Drive"})", false},
        {R"({"source": 1})", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        GpsRequest r;
        std::string why;
        ASSERT_EQ(headunit::ParseGpsRequest(c.body, &r, &why), c.ok) << why;
        if (c.ok) {
            EXPECT_TRUE(r.setSource);
            EXPECT_EQ(r.source, c.source);
            EXPECT_EQ(r.logName, c.log);
        }
    }
}

// The unit runs on a virtual clock that moves only when a test advances it, so seconds of receiver
// output take no real waiting and the counts are exact.
class SimGpsCable : public ::testing::Test {
  protected:
    SimGpsCable() : unit_(headunit::Unit::Options{}, &changes_) {
        headunit::SetLogQuiet(true);
        plat::host::UseVirtualClock(serial_test::StartTime());
        char pattern[] = "/tmp/qz-sim-gps-XXXXXX";
        // ASSERT macros cannot be used in a constructor, so a failed mkdtemp leaves dir_ empty and
        // the tests that need the folder check for that first.
        dir_ = mkdtemp(pattern) != nullptr ? pattern : "";
    }
    // rmdir removes only an empty folder, so a test that puts any file other than com1 there has
    // to unlink it itself.
    ~SimGpsCable() override {
        (void)::unlink((dir_ + "/com1").c_str());
        (void)::rmdir(dir_.c_str());
    }
    // Moves the clock, then takes what fell due. Taking also drains: after 2000 ms have given two
    // RMC sentences, the next call returns only newer bytes.
    std::string BytesFor(uint32_t ms) {
        plat::host::AdvanceVirtualClock(ms);
        return unit_.TakeGpsBytes();
    }

    // Declared before unit_, which is given its address, so it is built first and destroyed last.
    // Keep this order.
    headunit::Changes changes_;
    headunit::Unit unit_;
    std::string dir_;
};

// Pulled, the receiver sends nothing and what fell due meanwhile is lost;
// the state shows the cable and the damage.
TEST_F(SimGpsCable, APulledCableSendsNothingAndTheStateShowsIt) {
    std::string why;
    ASSERT_TRUE(unit_.StartGps(gpssim::FeedSource::kDrive, "", &why));
    // Counts RMC sentences whatever stands before those letters. Searching on from at + 1 steps
    // past the match just found.
    auto sentences = [](const std::string& bytes) {
        size_t n = 0;
        for (size_t at = bytes.find("RMC,"); at != std::string::npos;
             at = bytes.find("RMC,", at + 1)) {
            ++n;
        }
        return n;
    };
    EXPECT_EQ(sentences(BytesFor(2000)), 2u);
    unit_.SetGpsPlugged(false);
    EXPECT_EQ(BytesFor(5000), "");
    nlohmann::json gps = unit_.State()["gps"];
    EXPECT_EQ(gps["plugged"], false);
    EXPECT_EQ(gps["powered"], false);
    unit_.SetGpsPlugged(true);
    // Five seconds passed while unplugged, so a receiver that kept its backlog would give six
    // sentences here and not one.
    EXPECT_EQ(sentences(BytesFor(1000)), 1u) << "no backlog after the replug";
    unit_.SetGpsGarble(1.0, 3);
    (void)BytesFor(1000);
    gps = unit_.State()["gps"];
    EXPECT_EQ(gps["plugged"], true);
    EXPECT_EQ(gps["garble"], 1.0);
    const uint64_t hit = gps["bytes_damaged"].get<uint64_t>();
    // A loose lower bound: it shows that damage was widespread without tying the test to the exact
    // bytes of one second's output.
    EXPECT_GT(hit, 100u);
    unit_.SetGpsGarble(0, 3);
    EXPECT_EQ(sentences(BytesFor(1000)), 1u);
    // Turning the damage off neither clears the counter nor lets it grow, so it still equals the
    // earlier reading.
    EXPECT_EQ(unit_.State()["gps"]["bytes_damaged"], hit);
}

// The source switches while the unit runs: a log of the logs' folder from
// its first line, silence, the drive; a log that is not there is refused
// without the host's path and leaves the receiver as it was.
TEST_F(SimGpsCable, TheSourceSwitchesWhileRunning) {
    ASSERT_FALSE(dir_.empty());
    const std::string log = dir_ + "/one.log";
    {
        FILE* f = std::fopen(log.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fputs("$GPTXT,01,01,02,LOGGED*00\r\n", f);
        std::fclose(f);
    }
    // Takes a body through parsing and applying, as two steps. Parsing is expected to succeed even
    // for gone.log, whose name is well formed; only applying finds that it cannot be read.
    auto source = [&](const char* body, std::string* why) {
        GpsRequest r;
        EXPECT_TRUE(headunit::ParseGpsRequest(body, &r, why)) << *why;
        return headunit::ApplyGpsRequest(r, true, dir_, &unit_, nullptr, why);
    };
    std::string why;
    ASSERT_TRUE(source(R"({"source": "drive"})", &why)) << why;
    EXPECT_NE(BytesFor(1000).find("RMC,"), std::string::npos);
    ASSERT_TRUE(source(R"({"source": "log:one.log"})", &why)) << why;
    // Compares just the first 13 characters, since 100 ms need not be enough for the whole line to
    // arrive.
    EXPECT_EQ(BytesFor(100).substr(0, 13), "$GPTXT,01,01,");
    EXPECT_EQ(unit_.State()["gps"]["source"], "log");
    ASSERT_TRUE(source(R"({"source": "none"})", &why)) << why;
    EXPECT_EQ(BytesFor(2000), "");
    EXPECT_FALSE(source(R"({"source": "log:gone.log"})", &why));
    // The message repeats the name from the request and leaves out dir_, and the source stays
    // "none" from the switch before.
    EXPECT_EQ(why, "the GPS log gone.log cannot be read");
    EXPECT_EQ(unit_.State()["gps"]["source"], "none");
    (void)::unlink(log.c_str());
}

// The zero timeout makes poll return at once. POLLHUP is reported without being asked for, and a
// live, quiet line gives 0 and so false.
bool HungUp(int fd) {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, 0) == 1 && (p.revents & POLLHUP) != 0;
}

// Com1 as a program sees it: a link to a tty. Pulled, the link is gone and
// the open line hangs up; put back, the link leads to a new line.
TEST_F(SimGpsCable, APulledCableTakesCom1AwayAndBringsANewLineBack) {
    ASSERT_FALSE(dir_.empty());
    // Local to the test, so it is gone before the fixture removes the folder and destroys the unit
    // it points to.
    headunit::SerialLines lines(&unit_);
    std::string why;
    ASSERT_TRUE(lines.Open(dir_ + "/com1", &why)) << why;
    EXPECT_EQ(lines.Com1Path(), dir_ + "/com1");
    // O_NOCTTY keeps the tty from becoming the test's controlling terminal, and O_NONBLOCK keeps
    // open from waiting for a carrier.
    const int first = ::open(lines.Com1Path().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(first, 0);
    EXPECT_TRUE(isatty(first));
    EXPECT_FALSE(HungUp(first));

    ASSERT_TRUE(lines.SetCom1Plugged(false, &why));
    struct stat st {};
    // lstat looks at the link itself; stat would also fail on a link left dangling and so miss it.
    EXPECT_NE(::lstat(lines.Com1Path().c_str(), &st), 0) << "the name is gone";
    EXPECT_TRUE(HungUp(first));
    EXPECT_LT(::open(lines.Com1Path().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK), 0);
    ASSERT_TRUE(lines.SetCom1Plugged(false, &why)) << "pulling twice changes nothing";

    ASSERT_TRUE(lines.SetCom1Plugged(true, &why)) << why;
    const int second = ::open(lines.Com1Path().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(second, 0);
    EXPECT_TRUE(isatty(second));
    EXPECT_FALSE(HungUp(second));
    // The first descriptor is kept open until here to show that a replug does not revive it: a
    // program has to open Com1 again.
    EXPECT_TRUE(HungUp(first)) << "the old line stays dead";
    ::close(first);
    ::close(second);
}

}  // namespace
