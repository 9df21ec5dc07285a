// The real front end through the unit's power notifications and the exit
// request: suspend and resume with and without auto-run, and
// "__Orvetta_exit__" set by another process.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/integration/frontend_unit.h"

namespace fetest {
namespace {

using Strings = std::vector<std::string>;

// Brought forward first: the main menu is shown by the monitor thread, so
// from then on it waits for power notifications (one that comes before it
// asked for them is lost, as on the target).
void StartAndWaitForTheMonitor(FrontEndUnit* unit) {
    ASSERT_TRUE(unit->Start());
    ASSERT_TRUE(unit->WaitForBackgroundStart());
    ASSERT_TRUE(unit->BringForward());
}

testing::AssertionResult SetAutoRun(FrontEndUnit* unit, bool on) {
    return unit->Post("/api/settings",
                      {{"index.ini", {{"Run", {{"Orvetta", on ? kAutoRunEntry : " "}}}}}});
}

testing::AssertionResult Power(FrontEndUnit* unit, const char* state) {
    return unit->Post("/api/power", {{"state", state}});
}

// The two record-stop commands of a suspend, in consecutive bursts.
void ExpectTwoRecordStops(const Entries& log) {
    const Entries commands = Commands(Received(log), false);
    ASSERT_EQ(Names(commands), (Strings{"RECORD_STOP", "RECORD_STOP"})) << Describe(log);
    for (const json& e : commands) {
        EXPECT_TRUE(e.at("ok").get<bool>()) << Describe(log);
        EXPECT_EQ(e.at("copies"), 6);
    }
    EXPECT_EQ(commands[1].at("sequence"), commands[0].at("sequence").get<int>() + 1);
}

bool SuspendDone(const json& s) {
    return !s.at("module").at("power").get<bool>() && LastDvr(s, "led") == int(kLedOff);
}

TEST(FrontEndPower, SuspendAndResumeWithAutoRunKeepTheProgramInTheBackground) {
    FrontEndUnit unit;
    ASSERT_NO_FATAL_FAILURE(StartAndWaitForTheMonitor(&unit));
    const int pid = unit.State().at("frontend").at("pid").get<int>();

    const uint64_t beforeSuspend = unit.SerialMark();
    ASSERT_TRUE(Power(&unit, "suspend"));
    json s;
    ASSERT_TRUE(unit.WaitFor("recording stopped, the LED and the module off", SuspendDone, &s));
    ExpectTwoRecordStops(unit.Serial(beforeSuspend));
    EXPECT_FALSE(s.at("module").at("recording").get<bool>());
    // The LED goes first, then the module's power.
    const json& history = s.at("dvr").at("history");
    ASSERT_GE(history.size(), 2u);
    EXPECT_EQ(history[history.size() - 2].at("what"), "led");
    EXPECT_EQ(history[history.size() - 1].at("what"), "power");
    EXPECT_EQ(history[history.size() - 1].at("value"), 0);
    // The program stays, its window shrunk to nothing.
    ASSERT_TRUE(unit.WaitFor(
        "the window shrunk",
        [](const json& st) {
            return st.at("frontend").at("window").at("w") == 0 &&
                   st.at("frontend").at("window").at("h") == 0;
        },
        &s));
    EXPECT_TRUE(s.at("frontend").at("running").get<bool>());
    EXPECT_EQ(s.at("frontend").at("pid"), pid);
    // Once it has handled the notification the program freezes: while the
    // unit sleeps its tick sends nothing to the unpowered module.
    ASSERT_TRUE(unit.WaitFor(
        "the front end frozen",
        [](const json& st) { return st.at("unit").at("clock").at("frozen_programs") == 1; }, &s));
    const int64_t frozenAt = s.at("unit").at("clock").at("unit_ms").get<int64_t>();
    ASSERT_TRUE(unit.WaitFor(
        "three seconds of the unit's time in suspend",
        [&](const json& st) {
            return st.at("unit").at("clock").at("unit_ms").get<int64_t>() >= frozenAt + 3000;
        },
        &s));
    EXPECT_EQ(s.at("packets").at("ignored"), 0) << Describe(unit.Serial(beforeSuspend));

    const uint64_t beforeResume = unit.SerialMark();
    ASSERT_TRUE(Power(&unit, "resuming"));
    Entries resumed;
    ASSERT_TRUE(unit.WaitFor(
        "the module powered and set up again",
        [&](const json& st) {
            resumed = Commands(Received(unit.Serial(beforeResume)), true);
            return st.at("module").at("power").get<bool>() && LastDvr(st, "led") == int(kLedOn) &&
                   resumed.size() >= 3;
        },
        &s));
    // Two time packets and the sound command; no record command, although
    // the module records again (it does so by itself at power-up).
    EXPECT_EQ(Names(Entries(resumed.begin(), resumed.begin() + 3)),
              (Strings{"TIME", "TIME", "SOUND_ON"}))
        << Describe(unit.Serial(beforeResume));
    for (const json& e : resumed) {
        EXPECT_NE(e.at("name"), "RECORD_START") << Describe(resumed);
        EXPECT_TRUE(e.at("ok").get<bool>()) << Describe(resumed);
    }
    EXPECT_TRUE(s.at("module").at("recording").get<bool>());
    EXPECT_TRUE(s.at("module").at("clock_set").get<bool>());
    EXPECT_TRUE(NoWindowEnabled(s)) << s.at("osd").dump();
    // The picture is left as it was (on, from the launch before the
    // suspend): neither the suspend nor the resume switches it.
    EXPECT_EQ(DvrValues(s, "display"), std::vector<int>{1}) << s.at("dvr").dump();
    EXPECT_EQ(s.at("frontend").at("window").at("w"), 0);
    EXPECT_EQ(s.at("frontend").at("pid"), pid);

    // A later launch brings it forward again, with the main menu; no packet
    // ever reached the module while it had no power.
    ASSERT_TRUE(unit.BringForward(&s));
    EXPECT_EQ(s.at("frontend").at("pid"), pid);
    EXPECT_EQ(s.at("packets").at("ignored"), 0) << Describe(unit.Serial(beforeSuspend));
    EXPECT_EQ(s.at("unit").at("clock").at("frozen_programs"), 0);
    unit.ExpectCleanEnd();
}

TEST(FrontEndPower, SuspendWithoutAutoRunEndsTheProgram) {
    FrontEndUnit unit;
    ASSERT_NO_FATAL_FAILURE(StartAndWaitForTheMonitor(&unit));
    ASSERT_TRUE(SetAutoRun(&unit, false));

    const uint64_t beforeSuspend = unit.SerialMark();
    ASSERT_TRUE(Power(&unit, "suspend"));
    json s;
    ASSERT_TRUE(unit.WaitForExit(0, &s));
    ExpectTwoRecordStops(unit.Serial(beforeSuspend));
    EXPECT_EQ(Commands(unit.Serial(beforeSuspend), true).size(), 2u)
        << "nothing but the two stops\n"
        << Describe(unit.Serial(beforeSuspend));
    const json& m = s.at("module");
    EXPECT_FALSE(m.at("recording").get<bool>());
    EXPECT_EQ(m.at("led"), kLedOff);
    EXPECT_FALSE(m.at("power").get<bool>()) << "ended while not recording: module off";
    EXPECT_TRUE(unit.WaitForLines("Orvetta APPEXIT....", 1));
    EXPECT_TRUE(unit.WaitForLines("CloseDevice", 1));
    unit.ExpectCleanEnd();
}

TEST(FrontEndPower, ResumeWithoutAutoRunEndsTheProgram) {
    FrontEndUnit unit;
    ASSERT_NO_FATAL_FAILURE(StartAndWaitForTheMonitor(&unit));
    ASSERT_TRUE(Power(&unit, "suspend"));
    json s;
    ASSERT_TRUE(unit.WaitFor("the suspend handled", SuspendDone, &s));
    ASSERT_TRUE(unit.State().at("frontend").at("running").get<bool>());
    ASSERT_TRUE(SetAutoRun(&unit, false));

    const uint64_t beforeResume = unit.SerialMark();
    ASSERT_TRUE(Power(&unit, "resuming"));
    ASSERT_TRUE(unit.WaitForExit(0, &s));
    // Nothing of the resume: no power, no time or sound commands.
    EXPECT_TRUE(Commands(unit.Serial(beforeResume), true).empty())
        << Describe(unit.Serial(beforeResume));
    EXPECT_EQ(LastDvr(s, "power"), 0);
    EXPECT_FALSE(s.at("module").at("power").get<bool>());
    EXPECT_EQ(s.at("module").at("led"), kLedOff);
    EXPECT_TRUE(unit.WaitForLines("Orvetta APPEXIT....", 1));
    unit.ExpectCleanEnd();
}

TEST(FrontEndPower, TheExitEventFromAnotherProcessEndsTheProgram) {
    FrontEndUnit unit;
    ASSERT_TRUE(unit.Start());
    ASSERT_TRUE(unit.WaitForBackgroundStart());
    const uint64_t mark = unit.SerialMark();

    ASSERT_TRUE(unit.SignalExit());
    json s;
    ASSERT_TRUE(unit.WaitForExit(0, &s));
    const json& m = s.at("module");
    EXPECT_EQ(m.at("led"), kLedOff);
    EXPECT_EQ(LastDvr(s, "led"), int(kLedOff));
    // Ended while recording: the module stays powered and records on.
    EXPECT_TRUE(m.at("power").get<bool>());
    EXPECT_TRUE(m.at("recording").get<bool>());
    EXPECT_FALSE(m.at("display").get<bool>());
    // Only the menu's Return sends the module an exit command.
    EXPECT_TRUE(Commands(unit.Serial(mark), false).empty()) << Describe(unit.Serial(mark));
    EXPECT_TRUE(unit.WaitForLines("Orvetta APPEXIT....", 1));
    EXPECT_TRUE(unit.WaitForLines("StopPowerNotifications", 1));
    EXPECT_TRUE(unit.WaitForLines("CloseDevice", 1));
    unit.ExpectCleanEnd();
}

}  // namespace
}  // namespace fetest
