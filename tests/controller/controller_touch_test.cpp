// The touch handling: a typical request end to end, the transitions of the
// user interface, the two ways of leaving with Return, playback and its
// speaker routing, the settings page's controls, the highlight of a finger
// that moved, and the drain of the taps that came during a release.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "platform/portable/control.h"
#include "platform/sync.h"
#include "platform/window.h"
#include "settings/settings_store.h"
#include "tests/controller/controller_rig.h"

namespace {

using controllertest::ControllerRig;
using controllertest::Lines;
using controllertest::RigOptions;
using controllertest::Tap;
namespace at = controllertest::at;

Lines Repeat(const std::string& line, int n) {
    return Lines(static_cast<size_t>(n), line);
}

Lines Join(std::vector<Lines> parts) {
    Lines out;
    for (const Lines& p : parts) {
        out.insert(out.end(), p.begin(), p.end());
    }
    return out;
}

// Cells showing count consecutive tiles in the colours.
Lines Tiles(int firstTile, int count, const char* colours) {
    Lines out;
    for (int i = 0; i < count; ++i) {
        out.push_back("tile " + std::to_string(firstTile + i) + " in " + colours);
    }
    return out;
}

// What a button of the bars shows: 2 rows of 3 cells from the first tile.
Lines Button(int firstTile, const char* colours) {
    return Tiles(firstTile, 6, colours);
}

Lines ButtonCells(ControllerRig& rig, uint8_t window, int column) {
    return Join({rig.Cells(window, 0, column, 3), rig.Cells(window, 1, column, 3)});
}

const char kWhite[] = "0xFFFFFF on 0x000000";
const char kAmber[] = "0xC58415 on 0x000000";
const char kClick[] = "sound \\Apps\\Orvetta\\button.wav 0x2001";

// A press and a release on the Recorder button while the module records,
// and the nine ticks after it.
TEST(ControllerTouch, RecorderWhileRecordingEndToEnd) {
    ControllerRig rig;
    ASSERT_TRUE(rig.Start());
    ASSERT_EQ(rig.c().recording, 1);
    EXPECT_EQ(rig.Module(), "powered recording picture led 2 sound off 50 Hz");

    rig.Press(at::kRecorder);
    EXPECT_EQ(rig.Journal(), (Lines{"sleep 20", "osd load 6 6", kClick}));
    EXPECT_EQ(rig.TilesShow(6, 6), "Recorder2.bmp");
    EXPECT_EQ(ButtonCells(rig, 1, 3), Button(6, kAmber));

    rig.Release(at::kRecorder);
    EXPECT_EQ(rig.Journal(), (Lines{"sleep 80", "DVR RECORD_STOP #3 x6",
                                    // the highlight released: normal picture, white
                                    "sleep 20", "osd load 6 6"}));
    EXPECT_EQ(rig.c().recording, 0);
    EXPECT_EQ(rig.Module(), "powered picture led 2 sound off 50 Hz");
    EXPECT_EQ(rig.TilesShow(6, 6), "Recorder.bmp");
    EXPECT_EQ(ButtonCells(rig, 1, 3), Button(6, kWhite));
    EXPECT_EQ(rig.Visible(), "1");

    // Every tick refreshes the stamp and sends a packet; the ninth hides
    // the menu.
    Lines sent;
    for (int tick = 1; tick <= 9; ++tick) {
        rig.c().Tick();
        const Lines commands = rig.Commands();
        sent.insert(sent.end(), commands.begin(), commands.end());
        EXPECT_EQ(rig.Visible(), tick < 9 ? "1" : "") << tick;
    }
    EXPECT_EQ(sent, Join({{"TIME", "LANGUAGE"}, Repeat("POSITION", 8)}));
    EXPECT_EQ(rig.c().uiMode, MODE_MAIN_MENU | MODE_HIDDEN);
    // The module took the clock of the first tick, the language and the
    // last position report (no receiver here: no fix).
    const camsim::ModuleState module = rig.module().State();
    EXPECT_TRUE(module.clockSet && module.languageSet && module.hasPosition);
    EXPECT_TRUE(module.position.noFix);
}

TEST(ControllerTouch, TransitionsOfTheUserInterface) {
    struct Case {
        const char* what;
        std::vector<Tap> before;
        Tap release;
        uint8_t mode;
        Lines commands;
        std::string visible;
        uint8_t recording;
        bool exits;
    };
    const Case cases[] = {
        {"menu: RePlay", {}, at::kRePlay, MODE_PLAYBACK, {"PLAYBACK_ENTER"}, "2", 0, false},
        {"menu: Setting", {}, at::kSetting, MODE_SETTINGS, {}, "4", 1, false},
        {"menu: Return while recording",
         {},
         at::kReturn,
         MODE_MAIN_MENU | MODE_HIDDEN,
         {"RECORD_START"},
         "",
         1,
         false},
        {"menu: Return while not recording",
         {at::kRecorder},
         at::kReturn,
         MODE_MAIN_MENU,
         {"EXIT"},
         "1",
         0,
         true},
        {"menu: Recorder while recording",
         {},
         at::kRecorder,
         MODE_MAIN_MENU,
         {"RECORD_STOP"},
         "1",
         0,
         false},
        {"menu: Recorder while not recording",
         {at::kRecorder},
         at::kRecorder,
         MODE_MAIN_MENU,
         {"RECORD_START"},
         "1",
         1,
         false},
        {"menu: PreviewLock",
         {},
         at::kPreviewLock,
         MODE_MAIN_MENU,
         {"PREVIEW_LOCK"},
         "1",
         1,
         false},
        {"menu: between two buttons", {}, at::kBetweenButtons, MODE_MAIN_MENU, {}, "1", 1, false},
        {"menu: beside the bar",
         {},
         at::kAboveTheBar,
         MODE_MAIN_MENU | MODE_HIDDEN,
         {},
         "",
         1,
         false},
        // The hidden menu's buttons only show it again.
        {"hidden menu: where Recorder is",
         {at::kAboveTheBar},
         at::kRecorder,
         MODE_MAIN_MENU,
         {},
         "1",
         1,
         false},
        {"hidden menu: beside it",
         {at::kAboveTheBar},
         at::kAboveTheBar,
         MODE_MAIN_MENU,
         {},
         "1",
         1,
         false},
        {"playback: Return",
         {at::kRePlay},
         at::kPbReturn,
         MODE_MAIN_MENU,
         {"PLAYBACK_LEAVE"},
         "1",
         0,
         false},
        {"playback: PreviewLock",
         {at::kRePlay},
         at::kPbPreviewLock,
         MODE_PLAYBACK,
         {"PREVIEW_LOCK"},
         "2",
         0,
         false},
        {"playback: beside the bar",
         {at::kRePlay},
         at::kAboveTheBar,
         MODE_PLAYBACK | MODE_HIDDEN,
         {},
         "",
         0,
         false},
        {"hidden playback: where Play is",
         {at::kRePlay, at::kAboveTheBar},
         at::kPlay,
         MODE_PLAYBACK,
         {},
         "2",
         0,
         false},
        {"settings: Save", {at::kSetting}, at::kSaveOrFlicker, MODE_MAIN_MENU, {}, "1", 1, false},
        {"settings: Quit", {at::kSetting}, at::kQuit, MODE_MAIN_MENU, {}, "1", 1, false},
        {"settings: beside the panel",
         {at::kSetting},
         at::kBesideTheSettings,
         MODE_SETTINGS,
         {},
         "4",
         1,
         false},
        {"settings: inside, on no control",
         {at::kSetting},
         at::kInsideTheSettingsLabels,
         MODE_SETTINGS,
         {},
         "4",
         1,
         false},
    };
    for (const Case& c : cases) {
        ControllerRig rig;
        ASSERT_TRUE(rig.Start()) << c.what;
        const plat::Handle exitEvent = plat::CreateEvent(nullptr, false, false);
        rig.c().exitEvent = exitEvent;
        rig.InWindow([&] {
            for (Tap t : c.before) {
                rig.Tap(t);
            }
            rig.Journal();
            rig.Tap(c.release);
            EXPECT_EQ(rig.Commands(), c.commands) << c.what;
        });
        EXPECT_EQ(rig.c().uiMode, c.mode) << c.what;
        EXPECT_EQ(rig.Visible(), c.visible) << c.what;
        EXPECT_EQ(rig.c().recording, c.recording) << c.what;
        EXPECT_EQ(plat::WaitForSingleObject(exitEvent, 0) == plat::WAIT_OBJECT_0, c.exits)
            << c.what;
        plat::CloseHandle(exitEvent);
    }
}

// Both Return paths skip the highlight release and the drain: a tap queued
// meanwhile is still there afterwards.
TEST(ControllerTouch, ReturnGoesToTheBackgroundOrExits) {
    struct Case {
        const char* what;
        bool recording;
        Lines release;
        uint8_t mode;
        std::string visible;
        bool exits;
    };
    const Case cases[] = {
        {"recording",
         true,
         {"sleep 80", "DVR RECORD_START #3 x6",
          // the Return button's normal look back
          "sleep 20", "osd load 0 6",
          // the main window hides itself inside the send
          "main got 0x40b",
          // then the page is hidden and the picture switched off
          "trace show/hide right\n", "osd hide 1", "dvr display 0"},
         MODE_MAIN_MENU | MODE_HIDDEN,
         "",
         false},
        {"not recording",
         false,
         {"sleep 80", "DVR EXIT #4 x6", "sleep 20", "osd load 0 6"},
         MODE_MAIN_MENU,
         "1",
         true},
    };
    for (const Case& c : cases) {
        ControllerRig rig;
        ASSERT_TRUE(rig.Start());
        const plat::Handle exitEvent = plat::CreateEvent(nullptr, false, false);
        rig.c().exitEvent = exitEvent;
        rig.InWindow([&] {
            if (!c.recording) {
                rig.Tap(at::kRecorder);
            }
            rig.Press(at::kReturn);
            EXPECT_EQ(rig.TilesShow(0, 6), "Return2.bmp") << c.what;
            EXPECT_EQ(ButtonCells(rig, 1, 27), Button(0, kAmber)) << c.what;
            rig.Journal();
            rig.unit().Touch(100, 440, true);
            rig.Release(at::kReturn);
            EXPECT_EQ(rig.Journal(), c.release) << c.what;
            plat::Msg msg{};
            EXPECT_TRUE(plat::PeekMessage(&msg, plat::kNullWindow, plat::WM_LBUTTONDOWN,
                                          plat::WM_LBUTTONDOWN, plat::PM_REMOVE))
                << c.what;
        });
        EXPECT_EQ(rig.TilesShow(0, 6), "Return.bmp") << c.what;
        EXPECT_EQ(ButtonCells(rig, 1, 27), Button(0, kWhite)) << c.what;
        EXPECT_EQ(rig.c().uiMode, c.mode) << c.what;
        EXPECT_EQ(rig.Visible(), c.visible) << c.what;
        EXPECT_EQ(plat::WaitForSingleObject(exitEvent, 0) == plat::WAIT_OBJECT_0, c.exits)
            << c.what;
        plat::CloseHandle(exitEvent);
    }
}

// RePlay clears the recording flag, so after playback Return exits.
TEST(ControllerTouch, RePlayReturnReturn) {
    ControllerRig rig;
    ASSERT_TRUE(rig.Start());
    const plat::Handle exitEvent = plat::CreateEvent(nullptr, false, false);
    rig.c().exitEvent = exitEvent;

    rig.Tap(at::kRePlay);
    // The playback bar's Redraw: six pictures 10 ms apart, 10 ms after the
    // window set-up and between the five draws.
    const Lines playbackRedraw = {
        "sleep 20", "osd load 24 6", "sleep 10", "sleep 20", "osd load 6 6",  "sleep 10",
        "sleep 20", "osd load 30 6", "sleep 10", "sleep 20", "osd load 18 6", "sleep 10",
        "sleep 20", "osd load 12 6", "sleep 10", "sleep 20", "osd load 0 6",  "sleep 10",
        "sleep 10", "sleep 10",      "sleep 10", "sleep 10", "sleep 10",      "sleep 10",
    };
    EXPECT_EQ(rig.Journal(),
              Join({{"sleep 20", "osd load 12 6", kClick, "sleep 80", "DVR PLAYBACK_ENTER #3 x6",
                     "osd hide 4", "osd off 4", "osd hide 1", "osd off 1"},
                    playbackRedraw,
                    {"osd show 2"}}));
    EXPECT_EQ(rig.Visible(), "2");
    EXPECT_EQ(rig.TilesShow(24, 6), "NextUp.bmp");
    EXPECT_EQ(rig.TilesShow(0, 6), "Return.bmp");
    EXPECT_EQ(ButtonCells(rig, 2, 2), Button(24, kWhite));
    EXPECT_EQ(rig.c().recording, 0);

    rig.Tap(at::kPbReturn);
    const Lines mainRedraw = {"sleep 20", "osd load 0 6", "sleep 20", "osd load 12 6",
                              "sleep 20", "osd load 6 6", "sleep 20", "osd load 24 6",
                              "sleep 20", "osd load 30 6"};
    EXPECT_EQ(rig.Journal(), Join({{"sleep 20", "osd load 0 6", kClick, "sleep 80",
                                    "DVR PLAYBACK_LEAVE #4 x6", "osd hide 2", "osd off 2"},
                                   mainRedraw,
                                   {"osd show 1",
                                    // RePlay's highlight, still remembered by the main menu,
                                    // is released now that the menu shows again.
                                    "sleep 20", "osd load 12 6"}}));
    EXPECT_EQ(rig.Visible(), "1");
    EXPECT_EQ(rig.TilesShow(6, 6), "Recorder.bmp");
    EXPECT_EQ(rig.TilesShow(12, 6), "RePlay.bmp");

    rig.Tap(at::kReturn);
    EXPECT_EQ(rig.Commands(), (Lines{"EXIT"}));
    EXPECT_EQ(plat::WaitForSingleObject(exitEvent, 0), plat::WAIT_OBJECT_0);
    plat::CloseHandle(exitEvent);
}

TEST(ControllerTouch, PlaybackSpeakerRouting) {
    struct Step {
        bool press;  // else the release
        Tap at;
    };
    struct Case {
        const char* what;
        int32_t speakerMode;
        std::vector<Step> steps;
        Lines journal;
        int32_t speakerOn;
        int32_t playbackStopped;
    };
    const Lines on = {"wave 521 1 0", "trace EnableDvrSpk 1\n"};
    const Lines off = {"wave 521 0 0", "trace EnableDvrSpk 0\n"};
    const std::vector<Step> play = {{true, at::kPlay}, {false, at::kPlay}};
    const std::vector<Step> stop = {{true, at::kPreviewStop}, {false, at::kPreviewStop}};
    const std::vector<Step> up = {{true, at::kNextUp}, {false, at::kNextUp}};
    const std::vector<Step> back = {{true, at::kPbReturn}, {false, at::kPbReturn}};
    auto steps = [](std::vector<std::vector<Step>> parts) {
        std::vector<Step> out;
        for (const auto& p : parts) {
            out.insert(out.end(), p.begin(), p.end());
        }
        return out;
    };
    const Case cases[] = {
        {"NextUp before any Play", 3, up, {"DVR NEXT_UP #4 x6"}, 0, 1},
        {"Play, PreviewStop, NextUp", 3, steps({play, stop, up}),
         Join({on, {"DVR PLAY #4 x6"}, off, {"DVR PREVIEW_STOP #5 x6"}, on, {"DVR NEXT_UP #6 x6"}}),
         1, 0},
        // Return pressed with the speaker on: the sound is cut and playback
        // counts as stopped, so only the leave command follows.
        {"Play, Return", 3, steps({play, back}),
         Join({on, {"DVR PLAY #4 x6"}, off, {"DVR PLAYBACK_LEAVE #5 x6"}}), 0, 1},
        {"Play, PreviewStop, Return", 3, steps({play, stop, back}),
         Join({on,
               {"DVR PLAY #4 x6"},
               off,
               {"DVR PREVIEW_STOP #5 x6", "DVR PREVIEW_STOP #6 x6", "sleep 50",
                "DVR PLAYBACK_LEAVE #7 x6"}}),
         0, 1},
        // Without routing the flags still follow the calls.
        {"Play on a unit without the speaker routing", 0, play, {"DVR PLAY #4 x6"}, 1, 0},
    };
    for (const Case& c : cases) {
        RigOptions options;
        options.speakerMode = c.speakerMode;
        ControllerRig rig(options);
        ASSERT_TRUE(rig.Start());
        rig.Tap(at::kRePlay);
        rig.Journal();
        for (const Step& s : c.steps) {
            if (s.press) {
                rig.Press(s.at);
            } else {
                rig.Release(s.at);
            }
        }
        EXPECT_EQ(
            controllertest::Only(rig.Journal(), {"wave", "trace EnableDvrSpk", "DVR", "sleep 50"}),
            c.journal)
            << c.what;
        EXPECT_EQ(rig.c().speakerOn, c.speakerOn) << c.what;
        EXPECT_EQ(rig.c().playbackStopped, c.playbackStopped) << c.what;
    }
}

TEST(ControllerTouch, SettingsPageControls) {
    struct Case {
        const char* what;
        int32_t speakerMode;
        const char* dvrSet;
        Tap control;
        Lines journal;
        uint8_t mode;
    };
    const char kFlicker50[] = "[DefaultSetting]\nOrvettaClk=50\n";
    const Case cases[] = {
        {"Format", 0, "", at::kFormat, {"DVR FORMAT #3 x6", "sleep 3000"}, MODE_SETTINGS},
        {"sound on",
         3,
         "",
         at::kSoundOn,
         {"trace SetDvrMute 0\n", "DVR SOUND_ON #3 x6"},
         MODE_SETTINGS},
        {"sound off",
         3,
         "",
         at::kSoundOff,
         {"trace SetDvrMute 1\n", "DVR SOUND_OFF #3 x6"},
         MODE_SETTINGS},
        {"50/60 Hz showing 50",
         0,
         kFlicker50,
         at::kSaveOrFlicker,
         {"trace clk=60hz\n", "osd load 37 3", "DVR FLICKER_60HZ #3 x6"},
         MODE_SETTINGS},
        {"manual radio", 0, "", at::kManualRadio, {}, MODE_SETTINGS},
        {"LED off radio", 0, "", at::kLedOff, {}, MODE_SETTINGS},
        // Save stores the pending choices, which sets the LED again.
        {"Save", 0, "", at::kSaveOrFlicker, {"trace Set led2\n", "osd show 1"}, MODE_MAIN_MENU},
        {"Save below the sound row",
         3,
         "",
         at::kSaveWithSoundRow,
         {"trace Set led2\n", "osd show 1"},
         MODE_MAIN_MENU},
        {"Quit", 0, "", at::kQuit, {"osd show 1"}, MODE_MAIN_MENU},
    };
    for (const Case& c : cases) {
        RigOptions options;
        options.speakerMode = c.speakerMode;
        options.dvrSet = c.dvrSet;
        ControllerRig rig(options);
        ASSERT_TRUE(rig.Start()) << c.what;
        rig.Tap(at::kSetting);
        rig.Journal();
        // What the format label shows during the wait.
        std::string duringTheWait;
        rig.OnNextTileLoad([&] { duringTheWait = rig.TilesShow(0, 6); });
        rig.Tap(c.control);
        EXPECT_EQ(controllertest::Only(rig.Journal(),
                                       {"DVR", "trace", "sleep 3000", "osd load 37", "osd show"}),
                  c.journal)
            << c.what;
        EXPECT_EQ(rig.c().uiMode, c.mode) << c.what;
        if (c.control.x == at::kFormat.x && c.control.y == at::kFormat.y) {
            EXPECT_EQ(duringTheWait, "Language_0\\PleaseWaitStatic.bmp");
            EXPECT_EQ(rig.TilesShow(0, 6), "Language_0\\FormatSdStatic.bmp");
        }
    }
}

// The pressed look belongs to the button under the press; the action to
// the one under the release; the common end restores the first one.
TEST(ControllerTouch, AFingerThatMovesKeepsTheActionOfTheRelease) {
    ControllerRig rig;
    ASSERT_TRUE(rig.Start());
    rig.Press(at::kPreviewLock);
    EXPECT_EQ(ButtonCells(rig, 1, 15), Button(24, kAmber));
    rig.Journal();
    rig.Release(at::kRecorder);
    EXPECT_EQ(rig.Journal(),
              (Lines{"sleep 80", "DVR RECORD_STOP #3 x6", "sleep 20", "osd load 24 6"}));
    EXPECT_EQ(rig.TilesShow(24, 6), "PreviewLock.bmp");
    EXPECT_EQ(ButtonCells(rig, 1, 15), Button(24, kWhite));
}

TEST(ControllerTouch, APressOnNothingOnlyClicks) {
    struct Case {
        const char* what;
        std::vector<Tap> before;
        Tap press;
    };
    const Case cases[] = {
        {"beside the menu", {}, at::kAboveTheBar},
        {"between two buttons", {}, at::kBetweenButtons},
        {"a hidden menu's button", {at::kAboveTheBar}, at::kRecorder},
        // Radios are remembered without a look; LED radios not even that.
        {"settings: auto radio", {at::kSetting}, at::kAutoRadio},
        {"settings: LED radio", {at::kSetting}, at::kLedOn},
    };
    for (const Case& c : cases) {
        ControllerRig rig;
        ASSERT_TRUE(rig.Start());
        for (Tap t : c.before) {
            rig.Tap(t);
        }
        const std::string visible = rig.Visible();
        rig.Journal();
        rig.Press(c.press);
        EXPECT_EQ(rig.Journal(), (Lines{kClick})) << c.what;
        EXPECT_EQ(rig.Visible(), visible) << c.what;
    }
}

// The one place a bit test chooses the page: a press on the hidden settings
// page still gives its button the pressed look; the release, tested
// exactly, chooses no page and does nothing.
TEST(ControllerTouch, AHiddenSettingsPageTakesPressesButNoReleases) {
    ControllerRig rig;
    ASSERT_TRUE(rig.Start());
    rig.Tap(at::kSetting);
    rig.c().HideActivePage();
    ASSERT_EQ(rig.c().uiMode, MODE_SETTINGS | MODE_HIDDEN);
    const Lines normal = rig.Cells(4, 0, 8, 3);
    rig.Journal();
    rig.Press(at::kFormat);
    EXPECT_EQ(rig.Cells(4, 0, 8, 3), Tiles(24, 3, "0xFFFFFF on 0xC58415"));
    rig.Release(at::kFormat);
    EXPECT_EQ(rig.Journal(), (Lines{kClick, "sleep 80"}));
    EXPECT_EQ(rig.c().uiMode, MODE_SETTINGS | MODE_HIDDEN);
    EXPECT_EQ(rig.Visible(), "");
    EXPECT_EQ(normal, Tiles(24, 3, "0x0000FF on 0xFFFFFF"));
}

// Taps and timer ticks made while a release is handled are thrown away;
// every other message, the monitor's WM_DESTROY above all, stays queued.
TEST(ControllerTouch, TheDrainKeepsTheExit) {
    ControllerRig rig;
    ASSERT_TRUE(rig.Start());
    rig.Tap(at::kSetting);
    rig.InWindow([&] {
        const plat::Hwnd window = rig.window();
        ASSERT_EQ(plat::SetTimer(window, 1, 1000), 1u);
        // During the three seconds of format feedback: two taps, another
        // program's message, and the exit sequence's WM_DESTROY from the
        // monitor's thread.
        rig.OnNextTileLoad([&] {
            rig.unit().Touch(100, 440, true);
            rig.unit().Touch(100, 440, false);
            plat::PostMessage(window, plat::WM_USER + 100, 0, 0);
            std::thread monitor([window] { plat::PostMessage(window, plat::WM_DESTROY, 0, 0); });
            monitor.join();
            rig.unit().Touch(250, 440, true);
            rig.unit().Touch(250, 440, false);
        });
        rig.Journal();
        rig.Tap(at::kFormat);
        EXPECT_EQ(rig.Commands(), (Lines{"FORMAT"}));
        // The timer came due during the 3 s: its tick went with the taps.
        std::vector<uint32_t> left;
        plat::Msg msg{};
        while (plat::PeekMessage(&msg, plat::kNullWindow, 0, 0, plat::PM_REMOVE)) {
            left.push_back(msg.message);
        }
        EXPECT_EQ(left, (std::vector<uint32_t>{plat::WM_USER + 100, plat::WM_DESTROY}));
        plat::KillTimer(window, 1);
    });
    // The drained taps were never pressed: no click, nothing else.
    EXPECT_EQ(rig.Journal(), (Lines{}));
    EXPECT_EQ(rig.c().uiMode, MODE_SETTINGS);
}

}  // namespace

// What each radio stores on its release: at once in flicker mode, only at
// Save in save mode; the LED follows the stored LED setting.
TEST(ControllerTouch, RadiosStoreTheirChoiceAtReleaseOrAtSave) {
    struct Case {
        const char* what;
        bool flickerMode;
        bool autoRunBefore;
        int ledBefore;
        Tap radio;
        int32_t autoRun;  // stored afterwards
        int32_t led;      // stored afterwards
        uint32_t ledSet;  // the LED afterwards
    };
    const Case cases[] = {
        {"flicker: auto", true, false, 1, at::kAutoRadio, 1, 1, 2},
        {"flicker: manual", true, true, 1, at::kManualRadio, 0, 1, 2},
        {"flicker: LED on", true, false, 0, at::kLedOn, 0, 1, 2},
        {"flicker: LED off", true, false, 1, at::kLedOff, 0, 0, 0},
        {"save: auto", false, false, 1, at::kAutoRadio, 1, 1, 2},
        {"save: manual", false, true, 1, at::kManualRadio, 0, 1, 2},
        {"save: LED on", false, false, 0, at::kLedOn, 0, 1, 2},
        {"save: LED off", false, false, 1, at::kLedOff, 0, 0, 0},
    };
    for (const Case& c : cases) {
        RigOptions options;
        options.dvrSet = std::string("[DefaultSetting]\nLedStatus=") + std::to_string(c.ledBefore) +
                         (c.flickerMode ? "\nOrvettaClk=50\n" : "\n");
        ControllerRig rig(options);
        rig.Put("Apps/index.ini", std::string("[Run]\nOrvetta=") +
                                      (c.autoRunBefore ? "Orvetta\\QZOrvetta.exe" : " ") + "\n");
        ASSERT_TRUE(rig.Start()) << c.what;
        rig.Tap(at::kSetting);
        rig.Tap(c.radio);
        if (!c.flickerMode) {
            // Only the choice shows; nothing is stored or switched yet.
            EXPECT_EQ(SettingsStore::GetAutoRun(), c.autoRunBefore ? 1 : 0) << c.what;
            EXPECT_EQ(SettingsStore::GetLedStatus(), c.ledBefore) << c.what;
            EXPECT_EQ(rig.module().Led(), c.ledBefore != 0 ? 2u : 0u) << c.what;
            rig.Tap(at::kSaveOrFlicker);
            EXPECT_EQ(rig.c().uiMode, MODE_MAIN_MENU) << c.what;
        }
        EXPECT_EQ(SettingsStore::GetAutoRun(), c.autoRun) << c.what;
        EXPECT_EQ(SettingsStore::GetLedStatus(), c.led) << c.what;
        EXPECT_EQ(rig.module().Led(), c.ledSet) << c.what;
    }
}

// Setting leaves the main menu, waits 20 ms, then draws the settings page
// (whose first picture upload waits its own 20 ms).
TEST(ControllerTouch, SettingWaitsBetweenTheMenuAndTheSettingsPage) {
    ControllerRig rig;
    ASSERT_TRUE(rig.Start());
    rig.Press(at::kSetting);
    rig.Journal();
    rig.Release(at::kSetting);
    const Lines journal = rig.Journal();
    const auto left = std::find(journal.begin(), journal.end(), "osd off 1");
    ASSERT_GE(std::distance(left, journal.end()), 4);
    EXPECT_EQ(Lines(left + 1, left + 4), (Lines{"sleep 20", "sleep 20", "osd load 6 6"}));
    EXPECT_EQ(rig.Visible(), "4");
}
