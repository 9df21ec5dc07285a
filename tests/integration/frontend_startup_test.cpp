// Start-up of the real front end on the simulated unit: the boot's
// background start, the launcher bringing the running front end forward,
// and a unit without a GPS port.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/integration/frontend_unit.h"

namespace fetest {
namespace {

using Strings = std::vector<std::string>;

// Ended processes stay in the list with their exit code, so the program name alone would count
// them too. The comparison and the && bind before the ?:, which makes each process add 1 or 0.
int RunningFrontEnds(const json& s) {
    int n = 0;
    for (const json& p : s.at("processes")) {
        n += p.at("program") == kProgram && p.at("running").get<bool>() ? 1 : 0;
    }
    return n;
}

TEST(FrontEndStartUp, TheBootStartsItInTheBackgroundWithTheModuleRecording) {
    FrontEndUnit unit;
    ASSERT_TRUE(unit.Start());
    ASSERT_TRUE(unit.WaitForBackgroundStart());
    // Let the first tick's packets follow the start-up's.
    Entries log;
    // The log is what the successful poll read, from the very first entry on. It may already hold
    // more than the seven packets checked below.
    ASSERT_TRUE(unit.WaitForEntry(0, "POSITION", &log));
    const json s = unit.State();

    const json& fe = s.at("frontend");
    EXPECT_TRUE(fe.at("running").get<bool>());
    EXPECT_EQ(fe.at("program"), kProgram);
    const json& w = fe.at("window");
    EXPECT_EQ(w.at("x"), 0);
    EXPECT_EQ(w.at("y"), 0);
    EXPECT_EQ(w.at("w"), 0) << "a background start shrinks the window to nothing";
    EXPECT_EQ(w.at("h"), 0);
    bool fromBoot = false;
    for (const json& p : s.at("processes")) {
        // One matching process is enough. The pid ties the entry to the front end the state
        // reports, so another program started by the boot cannot satisfy the check.
        fromBoot = fromBoot ||
                   (p.at("pid") == fe.at("pid") && p.at("origin") == "boot" && p.at("args") == "");
    }
    EXPECT_TRUE(fromBoot) << s.at("processes").dump();

    // The module: powered, recording, its picture never switched on, the LED
    // set from the stored setting.
    const json& m = s.at("module");
    EXPECT_TRUE(m.at("power").get<bool>());
    EXPECT_TRUE(m.at("recording").get<bool>());
    EXPECT_FALSE(m.at("display").get<bool>());
    EXPECT_EQ(m.at("led"), kLedOn);
    EXPECT_TRUE(m.at("clock_set").get<bool>());
    EXPECT_EQ(m.at("language"), 0);
    // The whole history is compared, so a second switch fails even if it repeats the same value.
    EXPECT_EQ(DvrValues(s, "power"), std::vector<int>{1});
    EXPECT_EQ(DvrValues(s, "led"), std::vector<int>{int(kLedOn)});
    // An empty history passes, and so does switching the picture off; only a value other than 0
    // fails.
    for (int v : DvrValues(s, "display")) {
        EXPECT_EQ(v, 0) << "the camera picture is switched on in a background start";
    }
    EXPECT_TRUE(NoWindowEnabled(s)) << s.at("osd").dump();
    EXPECT_FALSE(s.at("shell").at("taskbar_visible").get<bool>());
    EXPECT_FALSE(s.at("shell").at("sip_visible").get<bool>());

    // The line: two time packets, the sound command (UseSpeaker 3, no mute
    // stored: sound on), the record command; then the first tick's time and
    // language packets and a position report.
    ASSERT_GE(log.size(), 7u) << Describe(log);
    // The size assertion above has to come first: begin() + 7 on a shorter log would be undefined
    // behaviour.
    const Entries first(log.begin(), log.begin() + 7);
    EXPECT_EQ(Names(first),
              (Strings{"TIME", "TIME", "SOUND_ON", "RECORD_START", "TIME", "LANGUAGE", "POSITION"}))
        << Describe(log);
    for (size_t i = 0; i < first.size(); ++i) {
        EXPECT_TRUE(first[i].at("ok").get<bool>()) << Describe(first);
        // Index 6 is the position report, sent once; the six packets before it are each sent in
        // six copies.
        EXPECT_EQ(first[i].at("copies"), i == 6 ? 1 : 6) << Describe(first);
    }
    // Two TIME packets precede this command and yet it carries 1, so they take no number from this
    // count. RECORD_START follows with 2.
    EXPECT_EQ(first[2].at("sequence"), 1) << "the first short command carries 01";
    EXPECT_EQ(first[3].at("sequence"), 2);

    // A count of 1 means exactly one: the wait ends at the first such line, and a second one seen
    // by then is a failure.
    EXPECT_TRUE(unit.WaitForLines("Is running at background", 1));
    EXPECT_TRUE(unit.WaitForLines("Set led2", 1));
    EXPECT_TRUE(unit.WaitForLines("DVR firt SetFocus", 1));
    EXPECT_TRUE(unit.WaitForLines("create DevicePowerMonitor", 1));
    unit.ExpectCleanEnd();
}

TEST(FrontEndStartUp, TheHomeIconsLauncherBringsTheRunningFrontEndForward) {
    FrontEndUnit unit;
    ASSERT_TRUE(unit.Start());
    json s;
    ASSERT_TRUE(unit.WaitForBackgroundStart(&s));
    // Kept from before the tap, so that the check further down can tell the old process from a
    // replacement.
    const int pid = s.at("frontend").at("pid").get<int>();
    const uint64_t mark = unit.SerialMark();

    // The reference leads into s and is good only until the next WaitFor writes s; the tap uses it
    // before that. The point tapped is the icon's middle, its corner plus half its width and
    // height.
    const json& icon = s.at("shell").at("home_icon");
    std::string target;
    ASSERT_TRUE(unit.Tap({icon.at("x").get<int>() + icon.at("w").get<int>() / 2,
                          icon.at("y").get<int>() + icon.at("h").get<int>() / 2},
                         &target));
    EXPECT_EQ(target, "launcher") << "the zero-size front end window takes no tap";

    ASSERT_TRUE(unit.WaitFor(
        "the launcher's end",
        [](const json& st) {
            // The origin "home" singles out the launcher started by this tap, and it must have
            // ended, so that its exit code can be read below.
            for (const json& p : st.at("processes")) {
                if (p.at("program") == "\\Apps\\Orvetta\\Kickstand.exe" &&
                    p.at("origin") == "home" && !p.at("running").get<bool>()) {
                    return true;
                }
            }
            return false;
        },
        &s));
    for (const json& p : s.at("processes")) {
        if (p.at("program") == "\\Apps\\Orvetta\\Kickstand.exe") {
            EXPECT_EQ(p.at("exit_code"), 1) << "the launcher always ends with 1";
        }
    }
    ASSERT_TRUE(unit.WaitFor(
        "the front end in the foreground with its main menu",
        [](const json& st) {
            // Window size, visibility, focus and menu are tested in one snapshot, so a
            // half-finished change to the foreground does not end the wait.
            const json& w = st.at("frontend").at("window");
            return WindowEnabled(st, kMainMenuWindow) && w.at("visible").get<bool>() &&
                   w.at("w") == 800 && w.at("h") == 480 && st.at("focus") == "frontend";
        },
        &s));

    // The same process came forward; the second instance only said so.
    EXPECT_EQ(s.at("frontend").at("pid"), pid);
    // The launcher starts a second instance, which must be gone again. An unchanged pid alone
    // would not show that, hence the count of running ones.
    EXPECT_EQ(RunningFrontEnds(s), 1) << s.at("processes").dump();
    EXPECT_TRUE(unit.WaitForLines("************Recorder is Running**************", 1));
    EXPECT_TRUE(unit.WaitForLines("get WM_USER_BG_TO_FG MESSAGE", 1));
    // The wait above has replaced s, so the window is looked up again in the new state.
    const json& w = s.at("frontend").at("window");
    EXPECT_EQ(w.at("x"), 0);
    EXPECT_EQ(w.at("y"), 0);
    EXPECT_TRUE(s.at("module").at("display").get<bool>()) << "the camera picture comes on";
    EXPECT_FALSE(WindowEnabled(s, kPlaybackWindow));
    EXPECT_FALSE(WindowEnabled(s, kSettingsWindow));
    const json* menuWindow = OsdWindow(s, kMainMenuWindow);
    ASSERT_NE(menuWindow, nullptr);
    EXPECT_EQ(menuWindow->at("x"), 4);
    EXPECT_EQ(menuWindow->at("y"), 408);
    EXPECT_EQ(menuWindow->at("rows"), 2);
    EXPECT_EQ(menuWindow->at("columns"), 33);

    // The menu drawn afresh: Recorder's six tiles from tile 6 and Return's
    // from tile 0, white on black.
    const json osd = unit.Osd();
    // Recorder's tiles fill two rows of three from column 3. Row 0 starts with 6 and row 1 with 9,
    // so row 1, column 5 shows 9 + 2 = 11.
    EXPECT_EQ(Tile(osd, kMainMenuWindow, 0, 3), 6);
    EXPECT_EQ(Tile(osd, kMainMenuWindow, 1, 5), 11);
    EXPECT_EQ(Tile(osd, kMainMenuWindow, 0, 27), 0);
    EXPECT_EQ(Foreground(osd, kMainMenuWindow, 0, 3), 0xFFFFFF);
    // Coming forward sends the module nothing.
    EXPECT_TRUE(Commands(unit.Serial(mark), false).empty()) << Describe(unit.Serial(mark));
    EXPECT_TRUE(s.at("module").at("recording").get<bool>());
    unit.ExpectCleanEnd();
}

TEST(FrontEndStartUp, WithNoFrontEndRunningTheLauncherStartsOneInTheForeground) {
    FrontEndUnit unit;
    ASSERT_TRUE(unit.Start());
    ASSERT_TRUE(unit.WaitForBackgroundStart());
    // The exit event ends the front end that the boot started, and WaitForExit confirms it is
    // gone. Launched any earlier, the new one would find it still running and only bring it
    // forward.
    ASSERT_TRUE(unit.SignalExit());
    json s;
    ASSERT_TRUE(unit.WaitForExit(0, &s));
    const int first = s.at("frontend").at("pid").get<int>();
    // Marked after the old process has ended, so the entries read below come from the new one.
    const uint64_t mark = unit.SerialMark();

    ASSERT_TRUE(unit.Post("/api/launch", {{"program", "Kickstand"}, {"args", ""}}));
    ASSERT_TRUE(unit.WaitFor(
        "a new front end with its main menu",
        [&](const json& st) {
            // The state keeps reporting the ended front end until another takes its place, so a
            // pid different from the first is required.
            const json& fe = st.at("frontend");
            return fe.at("running").get<bool>() && fe.at("pid") != first &&
                   WindowEnabled(st, kMainMenuWindow) && fe.at("window").at("w") == 800 &&
                   fe.at("window").at("h") == 480 && st.at("focus") == "frontend";
        },
        &s));
    EXPECT_TRUE(s.at("module").at("display").get<bool>());
    EXPECT_TRUE(unit.WaitForLines("params: manual", 1)) << "the launcher's command line";
    // The launcher's front end speaks under its own name and pid, not the
    // launcher's, also when the launcher's start is a double fork (Wine).
    const std::string own =
        "QZOrvetta.exe[" + std::to_string(s.at("frontend").at("pid").get<int>()) + "]: ";
    // CountLines compares line ends, so a text that includes the program name and pid picks out
    // the lines of this one process.
    EXPECT_EQ(unit.CountLines(own + "params: manual"), 1) << testing::PrintToString(unit.Console());
    EXPECT_TRUE(unit.WaitForLines("Is running at background", 1)) << "only the first one";
    // Zero lines cannot be waited for, so this is a plain count, made after the waits for the
    // other output.
    EXPECT_EQ(unit.CountLines("************Recorder is Running**************"), 0);
    // The same start-up sequence as in the background, the picture on.
    Entries log;
    ASSERT_TRUE(unit.WaitForEntry(mark, "RECORD_START", &log));
    // The TIME packets are kept here because they belong to the sequence; LANGUAGE and POSITION
    // are still dropped.
    EXPECT_EQ(Names(Commands(log, true)), (Strings{"TIME", "TIME", "SOUND_ON", "RECORD_START"}))
        << Describe(log);
    EXPECT_EQ(LastDvr(s, "display"), 1);
    unit.ExpectCleanEnd();
}

TEST(FrontEndStartUp, WithoutAGpsPortTheUartMessageEndsTheProgram) {
    FrontEndUnit unit;
    // The outer braces build the Options and the inner ones its args. realTimeSpeed stays 0, so
    // the clock runs as in the other tests.
    ASSERT_TRUE(unit.Start({{"--no-gps-port"}}));
    json s;
    ASSERT_TRUE(unit.WaitFor(
        "the failure box", [](const json& st) { return !st.at("message_box").is_null(); }, &s));
    const json& box = s.at("message_box");
    EXPECT_EQ(box.at("caption"), "open uart device fail.");
    EXPECT_EQ(box.at("text"), "Orvetta");
    EXPECT_EQ(box.at("type"), 0) << "an OK button only";
    // The link was tried nine times; nothing reached the module, which was
    // never powered, and the window was never shown.
    EXPECT_TRUE(unit.WaitForLines("MuxUartQZGo(FALSE);", 9));
    EXPECT_EQ(s.at("packets").at("entries"), 0);
    EXPECT_FALSE(s.at("module").at("power").get<bool>());
    // The program is still running behind the box and ends only after the box is answered.
    EXPECT_TRUE(s.at("frontend").at("running").get<bool>());
    EXPECT_FALSE(s.at("frontend").at("window").at("visible").get<bool>());
    EXPECT_EQ(s.at("gps").at("source"), "none");

    // Answering the box lets the program go on to its end, which has exit code 0 although the
    // start failed.
    ASSERT_TRUE(unit.Post("/api/messagebox", {{"button", 1}}));
    ASSERT_TRUE(unit.WaitForExit(0, &s));
    EXPECT_TRUE(s.at("message_box").is_null());
    EXPECT_TRUE(unit.WaitForLines("CloseDevice", 1));
    EXPECT_EQ(unit.CountLines("create DevicePowerMonitor"), 0);
    // Zeros are allowed and an empty history passes, so a shutdown may switch the power off
    // without failing the test.
    for (int v : DvrValues(s, "power")) {
        EXPECT_EQ(v, 0) << "the module is powered although the bring-up failed";
    }
    EXPECT_FALSE(s.at("module").at("power").get<bool>());
    unit.ExpectCleanEnd();
}

}  // namespace
}  // namespace fetest
