// The unit's clock with the real front end: in lockstep the size of the
// steps changes nothing of what the module receives (bytes, order, unit
// times) nor of the screen, run after run; a change of speed while the
// front end ticks keeps the tick at one per second of the unit's time.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/integration/frontend_unit.h"

namespace fetest {
namespace {

struct Outcome {
    Entries serial;
    std::string screen;
    json osd;
    json clock;
};

// Boots a unit at a fixed local time with the synthetic drive on Com1 and
// moves its clock on in the given steps (ms each).
testing::AssertionResult RunSteps(const std::vector<uint64_t>& steps, Outcome* out) {
    FrontEndUnit unit;
    FrontEndUnit::Options options;
    options.args = {"--time", "2024-03-01T10:00:00", "--gps-drive"};
    testing::AssertionResult started = unit.Start(options);
    if (!started) {
        return started;
    }
    for (uint64_t ms : steps) {
        const simtest::Sim::Reply r = unit.Sim().Advance(ms);
        if (r.status != 200) {
            return testing::AssertionFailure()
                   << "advance " << ms << ": " << r.status << " " << r.body << unit.Sim().Log();
        }
    }
    out->serial = unit.Serial();
    out->screen = unit.Sim().Get("/api/screen.png").body;
    out->osd = unit.Osd();
    out->clock = unit.Sim().Get("/api/clock").json;
    unit.ExpectCleanEnd();
    return testing::AssertionSuccess();
}

TEST(FrontEndClock, InLockstepTheSizeOfTheStepsChangesNothing) {
    if (!FrontEndUnit::Lockstep()) {
        GTEST_SKIP() << "lockstep is off (QZ_INTEG_REALTIME)";
    }
    // A thousand steps of 1 ms through the boot, then two seconds of ticks.
    std::vector<uint64_t> fine(1000, 1);
    fine.push_back(2000);
    const std::vector<uint64_t> coarse = {1000, 2000};
    Outcome a;
    Outcome b;
    Outcome c;
    ASSERT_TRUE(RunSteps(fine, &a));
    ASSERT_TRUE(RunSteps(coarse, &b));
    ASSERT_TRUE(RunSteps(coarse, &c));

    EXPECT_EQ(a.clock.at("unit_ms"), 3000);
    EXPECT_EQ(b.clock.at("unit_ms"), 3000);
    // The boot's commands, the first tick's time and language packets and
    // position reports with the drive's fixes.
    ASSERT_GE(a.serial.size(), 7u) << Describe(a.serial);
    EXPECT_EQ(a.serial, b.serial) << "1 ms steps:\n"
                                  << Describe(a.serial) << "1000 ms steps:\n"
                                  << Describe(b.serial);
    EXPECT_EQ(b.serial, c.serial) << "another run:\n" << Describe(c.serial);
    for (const json& e : a.serial) {
        EXPECT_TRUE(e.at("ok").get<bool>()) << Describe(a.serial);
    }
    EXPECT_EQ(a.osd, b.osd);
    EXPECT_EQ(b.osd, c.osd);
    EXPECT_FALSE(a.screen.empty());
    EXPECT_TRUE(a.screen == b.screen && b.screen == c.screen) << "the screens differ";
}

TEST(FrontEndClock, ASpeedChangeWhileTheFrontEndTicksKeepsOneTickPerUnitSecond) {
    FrontEndUnit unit;
    FrontEndUnit::Options options;
    options.realTimeSpeed = 1;
    ASSERT_TRUE(unit.Start(options));
    ASSERT_TRUE(unit.WaitForBackgroundStart());
    const uint64_t mark = unit.SerialMark();
    auto positions = [&] {
        Entries out;
        for (const json& e : unit.Serial(mark)) {
            if (e.at("name") == "POSITION") {
                out.push_back(e);
            }
        }
        return out;
    };
    auto waitForTicks = [&](size_t n) {
        return unit.WaitFor("position reports",
                            [&](const json&) { return positions().size() >= n; });
    };
    ASSERT_TRUE(waitForTicks(2));
    json before;
    ASSERT_TRUE(unit.Post("/api/clock", {{"speed", 20}}, &before));
    ASSERT_TRUE(waitForTicks(12));
    json after;
    ASSERT_TRUE(unit.Post("/api/clock", {{"speed", 1}}, &after));
    ASSERT_TRUE(waitForTicks(14));
    // The unit's time runs on through both changes, without a jump back.
    EXPECT_GE(after.at("unit_ms").get<int64_t>(), before.at("unit_ms").get<int64_t>() + 9000);
    EXPECT_EQ(after.at("speed"), 1.0);

    const Entries ticks = positions();
    const int64_t first = ticks.front().at("t_ms").get<int64_t>();
    const int64_t last = ticks.back().at("t_ms").get<int64_t>();
    // One tick a second of the unit's time, whatever the speed: never more
    // (a late tick makes the next one come sooner, the timer keeps its
    // cadence), and not one per second of the host's (20 s of the unit's at
    // speed 20). A busy host may make the front end miss a tick at speed 20
    // (50 ms of the host's a tick): one message stands for what was missed,
    // so the mean can only grow with the load, and the bound above it is
    // far from both.
    const double mean = static_cast<double>(last - first) / static_cast<double>(ticks.size() - 1);
    EXPECT_GE(mean, 940.0) << Describe(ticks);
    EXPECT_LE(mean, 2000.0) << Describe(ticks);
    unit.ExpectCleanEnd();
}

}  // namespace
}  // namespace fetest
