// Bring-up, both kinds of start, the settings re-applied at start-up, the
// teardown, the speaker routing and the click.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/portable/control.h"
#include "platform/sync.h"
#include "tests/controller/controller_rig.h"

namespace {

using controllertest::ControllerRig;
using controllertest::Lines;
using controllertest::RigOptions;
namespace at = controllertest::at;

// The nine failed link attempts of a bring-up.
Lines NineAttempts() {
    // The expected journal has two lines per attempt, a trace and a 100 ms pause. The ninth
    // attempt pauses too, so the list holds 18 lines and stands for 900 ms on the virtual clock.
    Lines out;
    for (int i = 0; i < 9; ++i) {
        out.push_back("trace MuxUartQZGo(FALSE);\n");
        out.push_back("sleep 100");
    }
    return out;
}

// Appends the parts in the order given. The journals are compared whole and in order, so moving a
// part within a call changes the order of steps the test demands.
Lines Join(std::vector<Lines> parts) {
    Lines out;
    for (const Lines& p : parts) {
        out.insert(out.end(), p.begin(), p.end());
    }
    return out;
}

// The cases pin the order DVR1:, OSD1:, link, mutex: a failure ends the bring-up there and nothing
// later is tried. Without OSD1:, for instance, the journal stops after the failed open and the
// UART is opened 0 times. Both driver failures give the same result code and trace, so only the
// "open ..." lines tell them apart.
TEST(ControllerBringUp, DriversLinkAndMutexOrTheFirstFailure) {
    struct Case {
        const char* what;
        RigOptions options;
        int32_t result;
        Lines journal;
        // Opens of COM4: over the whole bring-up, not per attempt: still 1 after nine failed
        // attempts.
        int uartOpens;
        bool mutexCreated;
    };
    RigOptions noGps;
    noGps.gpsPort = false;
    RigOptions noOsd;
    noOsd.osdDriver = false;
    RigOptions noDvr;
    noDvr.dvrDriver = false;
    const Case cases[] = {
        {"all up", RigOptions(), BRINGUP_OK, {"open DVR1: ok", "open OSD1: ok"}, 1, true},
        // The UART opens once and stays open; every attempt fails at the
        // GPS port.
        {"no GPS port", noGps, BRINGUP_LINK_FAILED,
         Join({{"open DVR1: ok", "open OSD1: ok"}, NineAttempts()}), 1, false},
        {"no OSD driver",
         noOsd,
         BRINGUP_DEVICE_FAILED,
         {"open DVR1: ok", "open OSD1: fail", "trace DVR OpenDevice fail\n"},
         0,
         false},
        {"no DVR driver",
         noDvr,
         BRINGUP_DEVICE_FAILED,
         {"open DVR1: fail", "trace DVR OpenDevice fail\n"},
         0,
         false},
    };
    for (const Case& c : cases) {
        // A new rig for each case resets the process-wide state, so a failed bring-up can't colour
        // the next case.
        ControllerRig rig(c.options);
        EXPECT_EQ(rig.c().BringUp(), c.result) << c.what;
        EXPECT_EQ(rig.Journal(), c.journal) << c.what;
        EXPECT_EQ(rig.com4().Opens(), c.uartOpens) << c.what;
        // The mutex is created only once the link is up, so after any of the three failures the
        // member is still the null handle.
        EXPECT_EQ(rig.c().dvrMutex != plat::kNullHandle, c.mutexCreated) << c.what;
    }
}

// Covers the teardown of a half-finished bring-up: DVR1: is open, OSD1: is not. Compared with the
// teardown after a full start, the page hides, the window move, the GPS stop trace and the OSD1:
// close are absent.
TEST(ControllerBringUp, ADvrDriverThatOpenedIsClosedByTheTeardown) {
    RigOptions options;
    options.osdDriver = false;
    ControllerRig rig(options);
    ASSERT_EQ(rig.c().BringUp(), BRINGUP_DEVICE_FAILED);
    // Drops the lines of the bring-up, so that the comparison below starts at CloseDevice.
    rig.Journal();
    rig.Close();
    // Pages never created and a link never opened: every step still runs.
    EXPECT_EQ(rig.Journal(), (Lines{
                                 "trace CloseDevice\n",
                                 "dvr display 0",
                                 "trace Terminate gps read thread OK!\n",
                                 "dvr power 0",
                                 "close DVR1:",
                             }));
    EXPECT_EQ(rig.unit().OpenDrivers(), 0);
}

TEST(ControllerStartUp, ForegroundAndBackgroundStarts) {
    // The main menu's Redraw: five pictures, each after its 20 ms pause.
    const Lines redraw = {"sleep 20", "osd load 0 6", "sleep 20", "osd load 12 6",
                          "sleep 20", "osd load 6 6", "sleep 20", "osd load 24 6",
                          "sleep 20", "osd load 30 6"};
    // Shared by both kinds of start. The time goes out twice, then the sound setting, then the
    // recording start, with 50 ms between bursts; the LED is set through the DVR driver after the
    // last burst. The numbers #1 and #2 show that the two time bursts use up no sequence number.
    const Lines commands = {
        "trace time: 0x18",
        "DVR TIME x6 clock 2024-05-01 03:08:12",
        "sleep 50",
        "trace time: 0x18",
        "DVR TIME x6 clock 2024-05-01 03:08:12",
        "sleep 50",
        "DVR SOUND_OFF #1 x6",
        "sleep 50",
        "DVR RECORD_START #2 x6",
        "trace Set led2\n",
        "dvr led 2",
    };
    struct Case {
        int32_t background;
        Lines journal;
        std::string visible;
    };
    const Case cases[] = {
        // Picture on 100 ms after the power, and the main menu shown before
        // the other two pages are created.
        {0,
         Join({{"dvr power 1", "sleep 100", "dvr display 1", "osd off 1"},
               redraw,
               {"osd show 1", "osd off 4", "osd off 2"},
               commands}),
         "1"},
        // No picture, no main menu; everything else the same.
        {1, Join({{"dvr power 1", "osd off 1"}, redraw, {"osd off 4", "osd off 2"}, commands}), ""},
    };
    for (const Case& c : cases) {
        ControllerRig rig;
        ASSERT_EQ(rig.c().BringUp(), BRINGUP_OK);
        // Reading the journal empties it; the open lines of BringUp would otherwise lead the one
        // compared below.
        rig.Journal();
        EXPECT_EQ(rig.c().StartUp(c.background), 1);
        EXPECT_EQ(rig.Journal(), c.journal) << c.background;
        EXPECT_EQ(rig.Visible(), c.visible) << c.background;
        // A background start also ends in main menu mode, without the hidden bit, although the
        // engine shows no window then. The mode alone therefore doesn't tell whether a page is on
        // screen.
        EXPECT_EQ(rig.c().uiMode, MODE_MAIN_MENU) << c.background;
        EXPECT_EQ(rig.c().recording, 1) << c.background;
        EXPECT_EQ(rig.c().screenWidth, 800);
        EXPECT_EQ(rig.c().screenHeight, 480);
        // The main menu is drawn either way: normal pictures, white on
        // black.
        EXPECT_EQ(rig.TilesShow(6, 6), "Recorder.bmp");
        EXPECT_EQ(rig.TilesShow(0, 6), "Return.bmp");
        // Row 0, columns 3 to 5 hold tiles 6 to 8, the first three of the six tiles that the check
        // above matched to Recorder.bmp.
        EXPECT_EQ(rig.Cells(1, 0, 3, 3),
                  (Lines{"tile 6 in 0xFFFFFF on 0x000000", "tile 7 in 0xFFFFFF on 0x000000",
                         "tile 8 in 0xFFFFFF on 0x000000"}));
        // Both settings written back; the missing anti-flicker value as 0.
        EXPECT_EQ(rig.Get("Apps/Orvetta/DvrSet.ini"),
                  "[DefaultSetting]\nLedStatus=1\nOrvettaClk=0\n");
        // The mutex is free again.
        EXPECT_EQ(plat::WaitForSingleObject(rig.c().dvrMutex, 0), plat::WAIT_OBJECT_0);
        // The wait above took the mutex for this thread, so it is given back before the rig's
        // destructor runs the teardown.
        plat::ReleaseMutex(rig.c().dvrMutex);
    }
}

// In these cases mode 0 sends SOUND_OFF and mode 1 sends SOUND_ON whatever OrvettaMute says, while
// modes 2, 3 and 7 follow it. With OrvettaMute=1, for example, mode 1 gives SOUND_ON but mode 3
// gives SOUND_OFF.
TEST(ControllerStartUp, SoundCommandAndLedFromTheSettings) {
    struct Case {
        int32_t speakerMode;
        const char* dvrSet;
        const char* sound;
        const char* led;
        const char* storedLed;
    };
    const Case cases[] = {
        {0, "", "SOUND_OFF", "dvr led 2", "LedStatus=1"},
        {0, "[DefaultSetting]\nOrvettaMute=0\n", "SOUND_OFF", "dvr led 2", "LedStatus=1"},
        {1, "[DefaultSetting]\nOrvettaMute=1\n", "SOUND_ON", "dvr led 2", "LedStatus=1"},
        // A missing mute value counts as sound on.
        {2, "", "SOUND_ON", "dvr led 2", "LedStatus=1"},
        {2, "[DefaultSetting]\nOrvettaMute=1\n", "SOUND_OFF", "dvr led 2", "LedStatus=1"},
        {3, "[DefaultSetting]\nOrvettaMute=0\n", "SOUND_ON", "dvr led 2", "LedStatus=1"},
        {3, "[DefaultSetting]\nOrvettaMute=1\n", "SOUND_OFF", "dvr led 2", "LedStatus=1"},
        {7, "[DefaultSetting]\nOrvettaMute=1\n", "SOUND_OFF", "dvr led 2", "LedStatus=1"},
        {7, "[DefaultSetting]\nOrvettaMute=0\n", "SOUND_ON", "dvr led 2", "LedStatus=1"},
        // Any non-zero LED value is on, and is written back as 1.
        {0, "[DefaultSetting]\nLedStatus=5\n", "SOUND_OFF", "dvr led 2", "LedStatus=1"},
        {0, "[DefaultSetting]\nLedStatus=0\n", "SOUND_OFF", "dvr led 0", "LedStatus=0"},
    };
    for (const Case& c : cases) {
        RigOptions options;
        options.speakerMode = c.speakerMode;
        options.dvrSet = c.dvrSet;
        ControllerRig rig(options);
        const std::string what = "mode " + std::to_string(c.speakerMode) + ", " + c.dvrSet;
        ASSERT_EQ(rig.c().BringUp(), BRINGUP_OK);
        rig.c().StartUp(0);
        const Lines view = rig.Journal();
        EXPECT_EQ(controllertest::CommandsOf(view),
                  (Lines{"TIME", "TIME", c.sound, "RECORD_START"}))
            << what;
        // Compared as a whole list, so a second LED request during the start would fail the case
        // as well.
        EXPECT_EQ(controllertest::Only(view, {"dvr led"}), (Lines{c.led})) << what;
        // A substring search, because the file holds other keys too, such as OrvettaClk.
        EXPECT_NE(rig.Get("Apps/Orvetta/DvrSet.ini").find(c.storedLed), std::string::npos) << what;
    }
}

// The two journals differ in one line: "dvr power 0" appears only when recording had been stopped,
// and it comes before both drivers are closed.
TEST(ControllerTeardown, LeavesARecordingModulePowered) {
    struct Case {
        const char* what;
        bool stopRecording;
        Lines journal;
    };
    // The steps common to both cases. The three pages are hidden and the picture is switched off
    // before the GPS thread ends, and the drivers close last.
    const Lines head = {
        "trace CloseDevice\n", "osd hide 1",
        "osd hide 2",          "osd hide 4",
        "dvr display 0",       "window pos 0 0 0 0 0 0x4",
        "trace gps stop\n",    "trace Terminate gps read thread OK!\n",
    };
    const Case cases[] = {
        {"recording", false, Join({head, {"close OSD1:", "close DVR1:"}})},
        {"not recording", true, Join({head, {"dvr power 0", "close OSD1:", "close DVR1:"}})},
    };
    for (const Case& c : cases) {
        ControllerRig rig;
        ASSERT_TRUE(rig.Start());
        if (c.stopRecording) {
            // A start leaves the module recording, so one tap on this button stops it. The
            // assertion below guards the precondition of the "not recording" case.
            rig.Tap(at::kRecorder);
            ASSERT_EQ(rig.c().recording, 0);
        }
        // The teardown runs inside a main window because its journal includes the "window pos"
        // line. The first Journal call in the body discards the start, the tap and anything
        // journalled while the window was opened.
        rig.InWindow([&] {
            rig.Journal();
            rig.Close();
            EXPECT_EQ(rig.Journal(), c.journal) << c.what;
        });
        EXPECT_EQ(rig.Visible(), "") << c.what;
        EXPECT_EQ(rig.unit().OpenDrivers(), 0) << c.what;
        EXPECT_FALSE(rig.com4().IsOpen()) << c.what;
        // Closed, not taken first; the member keeps its value.
        EXPECT_NE(rig.c().dvrMutex, plat::kNullHandle);
        // With a zero timeout a live mutex would give WAIT_OBJECT_0 or a timeout; WAIT_FAILED
        // shows that the handle itself has been closed.
        EXPECT_EQ(plat::WaitForSingleObject(rig.c().dvrMutex, 0), plat::WAIT_FAILED);
    }
}

// The match is on the exact values 1 and 3, not on a bit: 255 has the low bit set and still does
// nothing. No bring-up is needed first, since the call works on a rig that was never started.
TEST(ControllerServices, EnableDvrSpkActsForSpeakerModesOneAndThree) {
    struct Case {
        int32_t speakerMode;
        Lines on;
        Lines off;
    };
    const Case cases[] = {
        {0, {}, {}},
        {1, {"wave 521 1 0", "trace EnableDvrSpk 1\n"}, {"wave 521 0 0", "trace EnableDvrSpk 0\n"}},
        {2, {}, {}},
        {3, {"wave 521 1 0", "trace EnableDvrSpk 1\n"}, {"wave 521 0 0", "trace EnableDvrSpk 0\n"}},
        {255, {}, {}},
    };
    for (const Case& c : cases) {
        RigOptions options;
        options.speakerMode = c.speakerMode;
        ControllerRig rig(options);
        rig.c().EnableDvrSpk(1);
        EXPECT_EQ(rig.Journal(), c.on) << c.speakerMode;
        rig.c().EnableDvrSpk(0);
        // Holds only the lines of the second call, because the read above emptied the journal.
        EXPECT_EQ(rig.Journal(), c.off) << c.speakerMode;
        // The callers keep the flag.
        EXPECT_EQ(rig.c().speakerOn, 0);
    }
}

// The path is the module's folder, up to and including its last backslash, plus "button.wav". When
// that doesn't fit, the click is dropped silently: no sound line and no trace.
TEST(ControllerServices, TheClickComesFromTheProgramFolderWhenItsPathFits) {
    struct Case {
        std::string module;
        Lines journal;
    };
    // A folder of 89 characters and "button.wav" fill the 100 characters
    // with the terminator; one more does not fit.
    const std::string fits = "\\" + std::string(87, 'a') + "\\";
    const std::string tooLong = "\\" + std::string(88, 'a') + "\\";
    const Case cases[] = {
        {"\\Apps\\Orvetta\\QZOrvetta.exe", {"sound \\Apps\\Orvetta\\button.wav 0x2001"}},
        {fits + "Q.exe", {"sound " + fits + "button.wav 0x2001"}},
        {tooLong + "Q.exe", {}},
    };
    for (const Case& c : cases) {
        ControllerRig rig;
        // Set after the rig is built, because a rig starts out as \Apps\Orvetta\QZOrvetta.exe, and
        // before PlayClick, which derives the folder from this name.
        plat::host::SetModuleFileName(c.module);
        rig.c().PlayClick();
        EXPECT_EQ(rig.Journal(), c.journal) << c.module;
    }
}

}  // namespace
