// The main menu and the playback bar of the real front end, tapped through
// the simulated touch screen: recording switched off and on, playback
// entered and left, the program left with Return, and the auto-hide.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/integration/frontend_unit.h"

namespace fetest {
namespace {

using Strings = std::vector<std::string>;

// A front end brought forward with its main menu, the module recording.
void StartInForeground(FrontEndUnit* unit) {
    ASSERT_TRUE(unit->Start());
    ASSERT_TRUE(unit->WaitForBackgroundStart());
    ASSERT_TRUE(unit->BringForward());
}

TEST(FrontEndMainMenu, RecorderStopsAndRestartsTheRecording) {
    FrontEndUnit unit;
    ASSERT_NO_FATAL_FAILURE(StartInForeground(&unit));
    json s = unit.State();
    ASSERT_TRUE(s.at("module").at("recording").get<bool>());
    const int clicks = s.at("sound").at("clicks").get<int>();
    const uint64_t beforeStop = unit.SerialMark();

    std::string target;
    ASSERT_TRUE(unit.Tap(menu::kRecorder, &target));
    EXPECT_EQ(target, "frontend");
    ASSERT_TRUE(unit.WaitFor(
        "the recording stopped",
        [](const json& st) { return !st.at("module").at("recording").get<bool>(); }, &s));
    const Entries stop = Commands(unit.Serial(beforeStop), true);
    ASSERT_EQ(Names(stop), Strings{"RECORD_STOP"}) << Describe(unit.Serial(beforeStop));
    EXPECT_TRUE(stop[0].at("ok").get<bool>()) << Describe(stop);
    EXPECT_EQ(stop[0].at("copies"), 6);
    EXPECT_EQ(s.at("sound").at("clicks"), clicks + 1);
    EXPECT_TRUE(WindowEnabled(s, kMainMenuWindow)) << "the menu stays";
    const int recordings = s.at("module").at("recordings").get<int>();

    ASSERT_TRUE(unit.WaitForUiThread());
    const uint64_t beforeStart = unit.SerialMark();
    ASSERT_TRUE(unit.Tap(menu::kRecorder));
    ASSERT_TRUE(unit.WaitFor(
        "the recording started again",
        [](const json& st) { return st.at("module").at("recording").get<bool>(); }, &s));
    const Entries start = Commands(unit.Serial(beforeStart), true);
    ASSERT_EQ(Names(start), Strings{"RECORD_START"}) << Describe(unit.Serial(beforeStart));
    EXPECT_TRUE(start[0].at("ok").get<bool>()) << Describe(start);
    EXPECT_EQ(start[0].at("sequence"), stop[0].at("sequence").get<int>() + 1);
    EXPECT_EQ(s.at("module").at("recordings"), recordings + 1) << "a new file";
    EXPECT_EQ(s.at("sound").at("clicks"), clicks + 2);
    EXPECT_TRUE(WindowEnabled(s, kMainMenuWindow));
    // The highlight is released: the Recorder button white again.
    EXPECT_TRUE(unit.WaitFor("the Recorder button released", [&](const json&) {
        return Foreground(unit.Osd(), kMainMenuWindow, 0, 3) == 0xFFFFFF;
    }));
    unit.ExpectCleanEnd();
}

TEST(FrontEndMainMenu, RePlayReturnAndReturnEndTheProgram) {
    FrontEndUnit unit;
    ASSERT_NO_FATAL_FAILURE(StartInForeground(&unit));
    const uint64_t mark = unit.SerialMark();

    ASSERT_TRUE(unit.Tap(menu::kRePlay));
    json s;
    ASSERT_TRUE(unit.WaitFor(
        "the playback bar",
        [](const json& st) {
            return WindowEnabled(st, kPlaybackWindow) && !WindowEnabled(st, kMainMenuWindow) &&
                   st.at("module").at("playback").get<bool>();
        },
        &s));
    EXPECT_FALSE(s.at("module").at("recording").get<bool>());
    EXPECT_NE(s.at("module").at("selected"), nullptr) << "the newest recording selected";

    // No tick tells here when RePlay's release is done (nothing is sent
    // while the bar is shown); it has nothing left to do after showing the
    // bar but drain the queue.
    ASSERT_TRUE(unit.Tap(bar::kReturn));
    ASSERT_TRUE(unit.WaitFor(
        "the main menu after playback",
        [](const json& st) {
            return WindowEnabled(st, kMainMenuWindow) && !WindowEnabled(st, kPlaybackWindow) &&
                   !st.at("module").at("playback").get<bool>();
        },
        &s));
    EXPECT_FALSE(s.at("module").at("recording").get<bool>()) << "leaving playback records nothing";
    Entries log = unit.Serial(mark);
    ASSERT_EQ(Names(Commands(log, true)), (Strings{"PLAYBACK_ENTER", "PLAYBACK_LEAVE"}))
        << Describe(log);
    // While the bar was up no stamp packet went out.
    const auto enter = std::find_if(log.begin(), log.end(),
                                    [](const json& e) { return e.at("name") == "PLAYBACK_ENTER"; });
    ASSERT_NE(enter, log.end());
    ASSERT_NE(enter + 1, log.end());
    EXPECT_EQ((enter + 1)->at("name"), "PLAYBACK_LEAVE") << Describe(log);

    // The recording flag was cleared by RePlay: Return leaves the program.
    ASSERT_TRUE(unit.WaitForUiThread());
    const uint64_t beforeReturn = unit.SerialMark();
    ASSERT_TRUE(unit.Tap(menu::kReturn));
    ASSERT_TRUE(unit.WaitForExit(0, &s));
    log = unit.Serial(beforeReturn);
    EXPECT_EQ(Names(Commands(log, true)), Strings{"EXIT"}) << Describe(log);
    const json& m = s.at("module");
    EXPECT_FALSE(m.at("recording").get<bool>());
    EXPECT_FALSE(m.at("playback").get<bool>());
    EXPECT_FALSE(m.at("power").get<bool>()) << "a front end that ends while not recording "
                                               "switches the module off";
    EXPECT_FALSE(m.at("display").get<bool>());
    EXPECT_EQ(m.at("led"), kLedOff);
    EXPECT_TRUE(unit.WaitForLines("Orvetta APPEXIT....", 1));
    EXPECT_TRUE(unit.WaitForLines("CloseDevice", 1));
    unit.ExpectCleanEnd();
}

TEST(FrontEndMainMenu, TheMenuHidesOnTheNinthIdleTickAndATapBringsItBack) {
    FrontEndUnit unit;
    ASSERT_NO_FATAL_FAILURE(StartInForeground(&unit));
    json s = unit.State();
    const int locked = s.at("module").at("locked").get<int>();

    // A button whose release leaves a mark on the line: every entry after
    // it is a tick of its own.
    const uint64_t mark = unit.SerialMark();
    ASSERT_TRUE(unit.Tap(menu::kPreviewLock));
    Entries log;
    ASSERT_TRUE(unit.WaitForEntry(mark, "PREVIEW_LOCK", &log));
    uint64_t lockEntry = 0;
    for (const json& e : log) {
        if (e.at("name") == "PREVIEW_LOCK") {
            lockEntry = e.at("n").get<uint64_t>();
        }
    }

    // Each state answer is one snapshot of the line and the OSD engine.
    // The ninth tick hides the menu before it sends its packet, so the menu
    // is seen with at most eight ticks after the release, and gone only
    // after eight.
    uint64_t mostTicksShown = 0;
    uint64_t ticksWhenHidden = 0;
    ASSERT_TRUE(unit.WaitFor(
        "the menu to hide by itself",
        [&](const json& st) {
            const uint64_t ticks = st.at("packets").at("entries").get<uint64_t>() - lockEntry;
            if (WindowEnabled(st, kMainMenuWindow)) {
                mostTicksShown = std::max(mostTicksShown, ticks);
                return false;
            }
            ticksWhenHidden = ticks;
            return true;
        },
        &s));
    EXPECT_LE(mostTicksShown, 8u);
    EXPECT_GE(ticksWhenHidden, 8u);
    EXPECT_EQ(s.at("module").at("locked"), locked + 1) << "PreviewLock locked the recording";
    EXPECT_TRUE(s.at("module").at("display").get<bool>()) << "only the OSD window goes";
    for (const json& e : unit.Serial(lockEntry)) {
        const std::string name = e.at("name").get<std::string>();
        EXPECT_TRUE(name == "POSITION" || name == "TIME") << Describe(unit.Serial(lockEntry));
    }

    // A tap where Recorder was only brings the menu back.
    const uint64_t beforeTap = unit.SerialMark();
    ASSERT_TRUE(unit.Tap(menu::kRecorder));
    ASSERT_TRUE(unit.WaitFor(
        "the menu back", [](const json& st) { return WindowEnabled(st, kMainMenuWindow); }, &s));
    EXPECT_TRUE(s.at("module").at("recording").get<bool>()) << "the tap toggled the recording";
    EXPECT_TRUE(Commands(unit.Serial(beforeTap), false).empty())
        << Describe(unit.Serial(beforeTap));
    unit.ExpectCleanEnd();
}

}  // namespace
}  // namespace fetest
