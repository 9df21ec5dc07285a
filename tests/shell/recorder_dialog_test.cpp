// The main window against the recording controller and the fake head unit:
// placement of both kinds of start, the first focus, later focus changes,
// taps, the private messages, painting, the destroy handler and the failure
// boxes. Each one-second tick runs one step of a test; the journal between
// two ticks is what that step caused.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "platform/portable/control.h"
#include "platform/sync.h"
#include "platform/thread.h"
#include "platform/window.h"
#include "shell/recorder_dialog.h"
#include "tests/fakes/fake_head_unit.h"
#include "tests/platform/process_child.h"
#include "tests/shell/controller_double.h"

namespace {

using Entries = std::vector<std::string>;

class RecorderDialogTest : public ::testing::Test {
  protected:
    void SetUp() override {
        plat::host::SetRunDir(dir_.path());
        plat::host::SetDiskRoot(dir_.path());
        plat::host::SetModuleFileName("\\Apps\\Orvetta\\QZOrvetta.exe");
        plat::host::UseVirtualClock(plat::SystemTime{2024, 5, 3, 17, 12, 0, 0, 0});
        unit_.AddDriver("DVR1:");
        unit_.AddTopLevel("HHTaskBar");
        unit_.AddTopLevel("SipWndClass");
        unit_.SetScreen(800, 480);
        unit_.Install();
        firstFocusPending = 1;
        destroyHandled = 0;
        script_ = &shelltest::ResetController();
        plat::host::CaptureTraces(true);
        plat::host::JournalOn(true);
    }
    void TearDown() override {
        plat::host::JournalOn(false);
        plat::host::CaptureTraces(false);
        plat::SetMainWindow(plat::kNullWindow);
    }

    // Runs the window to its end. Returns the journal split at the ticks:
    // [0] up to the first tick, [i] what the i-th tick caused.
    std::vector<Entries> Run(int32_t background) {
        RecorderDialog dialog(background);
        dialog_ = &dialog;
        dialog.SetAsMainWindow();
        dialog.DoModal();
        dialog_ = nullptr;
        WaitForMonitorObjects();
        std::vector<Entries> parts(1);
        for (const std::string& e : plat::host::TakeJournal()) {
            if (e == "controller Tick") {
                parts.emplace_back();
            } else if (e != "trace create DevicePowerMonitor\n") {
                parts.back().push_back(e);
            }
        }
        return parts;
    }

    // The monitor thread waits on after the window has gone (until the
    // process ends). It must have made its named objects while this test's
    // folder and controller are still there: then it touches neither again.
    static void WaitForMonitorObjects() {
        for (int i = 0; i < 2000; ++i) {
            const plat::Handle probe = plat::CreateEvent("__Orvetta_Running__", false, false);
            const bool existed = plat::GetLastError() == plat::ERROR_ALREADY_EXISTS;
            plat::CloseHandle(probe);
            if (existed) {
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        ADD_FAILURE() << "the monitor did not make its objects";
    }

    // A step that waits (bounded) for the monitor thread to have started.
    // The monitor runs on until the program ends; its own tests are in
    // power_monitor_test.cpp.
    std::function<void()> JoinMonitor() {
        return [this] {
            ASSERT_NE(dialog_->monitorThread, plat::kNullHandle);
            EXPECT_EQ(plat::GetThreadPriority(dialog_->monitorThread),
                      plat::THREAD_PRIORITY_HIGHEST);
            std::string traces;
            for (int i = 0;
                 i < 2000 && traces.find("create DevicePowerMonitor\n") == std::string::npos; ++i) {
                traces += plat::host::TakeTraces();
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            EXPECT_NE(traces.find("create DevicePowerMonitor\n"), std::string::npos);
        };
    }

    testutil::TempDir dir_;
    fakes::FakeHeadUnit unit_;
    shelltest::ControllerScript* script_ = nullptr;
    RecorderDialog* dialog_ = nullptr;
};

const std::regex kVersionLine(
    R"(trace \n\*{15}THE DVR VIRSION:[A-Z][a-z]{2} [ 0-9]\d \d{4} \d\d:\d\d:\d\d\*{12}\n)");

// The start up to the first tick, with the version line checked and
// replaced by "version".
Entries Start(const std::vector<Entries>& parts) {
    Entries start = parts.at(0);
    for (std::string& e : start) {
        if (std::regex_match(e, kVersionLine)) {
            e = "version";
        }
    }
    return start;
}

TEST_F(RecorderDialogTest, BackgroundStartHidesAndShrinksYetTakesTheFirstFocus) {
    script_->tickSteps = {JoinMonitor()};
    const auto parts = Run(1);
    EXPECT_EQ(Start(parts), (Entries{
                                "version",
                                "controller BringUp",
                                "open DVR1: 0x20000000 ok",
                                "trace Is running at background\n",
                                "window show 0",
                                "window pos -1 0 0 0 0 0x4",
                                // the modal run: shown as it is, then the focus
                                "window show 1",
                                "controller StartUp 1",
                                "window SipWndClass show 0",
                                "window HHTaskBar show 0",
                                "trace DVR firt SetFocus\r\n",
                            }));
    ASSERT_EQ(parts.size(), 3u);
    // Tick 2 had no step left: the destroy tears down once.
    EXPECT_EQ(parts[2], (Entries{"controller CloseDevice", "close DVR1:"}));
}

// The tick comes once a second of the unit's clock.
TEST_F(RecorderDialogTest, TheTickComesEverySecond) {
    std::vector<uint64_t> at;
    const auto note = [&at] { at.push_back(plat::GetTickCount()); };
    script_->tickSteps = {note, note, note, JoinMonitor()};
    Run(1);
    ASSERT_EQ(at.size(), 3u);
    EXPECT_EQ(at[1] - at[0], 1000u);
    EXPECT_EQ(at[2] - at[1], 1000u);
}

TEST_F(RecorderDialogTest, ForegroundStartCoversTheScreenAndPaintsItBlack) {
    unit_.SetScreen(1024, 600);
    const auto parts = Run(0);
    EXPECT_EQ(Start(parts), (Entries{
                                "version",
                                "controller BringUp",
                                "open DVR1: 0x20000000 ok",
                                "window pos 1 0 0 1024 600 0x4",
                                "window show 5",
                                "controller StartUp 0",
                                "window SipWndClass show 0",
                                "window HHTaskBar show 0",
                                "trace DVR firt SetFocus\r\n",
                                "paint fill 0 0 1024 600 0x000000",
                            }));
}

TEST_F(RecorderDialogTest, FocusSwitchesPictureAndSpeakerUnlessFocusEventsAreDisabled) {
    script_->tickSteps = {
        [this] {
            TheController().speakerOn = 1;
            unit_.Focus(false);
        },
        [this] { unit_.Focus(true); },
        [this] {
            dialog_->focusEventsEnabled = 0;
            unit_.Focus(false);
            unit_.Focus(true);
        },
        [this] {
            dialog_->focusEventsEnabled = 1;
            TheController().speakerOn = 0;
            unit_.Focus(false);
        },
    };
    const auto parts = Run(0);
    ASSERT_EQ(parts.size(), 6u);
    EXPECT_EQ(parts[1], (Entries{"trace DVR KillFocus\r\n", "controller EnableDvrSpk 0",
                                 "controller PlayClick", "ioctl DVR1: 0x100002 00"}));
    EXPECT_EQ(parts[2], (Entries{"trace DVR SetFocus\r\n", "controller EnableDvrSpk 1",
                                 "ioctl DVR1: 0x100002 01"}));
    EXPECT_EQ(parts[3],
              (Entries{"trace OnKillFocus!!!!!!!!!!!\r\n", "trace OnSetFocus!!!!!!!!!!!\r\n"}));
    EXPECT_EQ(parts[4], (Entries{"trace DVR KillFocus\r\n", "ioctl DVR1: 0x100002 00"}));
    // The speaker setting itself is left as it was.
    EXPECT_EQ(TheController().speakerOn, 0);
}

TEST_F(RecorderDialogTest, TapReachesTheControllerAsOnePackedPoint) {
    script_->tickSteps = {[this] {
        unit_.Touch(5, 7, true);
        unit_.Touch(5, 7, false);
    }};
    const auto parts = Run(0);
    ASSERT_GE(parts.size(), 2u);
    EXPECT_EQ(parts[1], (Entries{"controller TouchPress main 0 0 0x00070005",
                                 "controller TouchRelease main 0 0 0x00070005"}));
}

TEST_F(RecorderDialogTest, PrivateMessagesBringTheWindowForwardAndSendItBack) {
    plat::LResult forward = -1;
    plat::LResult back = -1;
    script_->tickSteps = {
        // From another thread, as the monitor sends it: the window's thread
        // runs it (here while it looks at its queue) before the send returns.
        [&] {
            std::atomic<bool> returned{false};
            std::thread monitor([&] {
                forward = plat::SendMessage(plat::GetMainWindow(), WM_USER_BG_TO_FG, 0, 0);
                returned = true;
            });
            plat::Msg m{};
            while (!returned) {
                plat::PeekMessage(&m, 0, 0, 0, plat::PM_NOREMOVE);
            }
            monitor.join();
        },
        [&] { back = plat::SendMessage(plat::GetMainWindow(), WM_USER_FG_TO_BG, 0, 0); },
    };
    const auto parts = Run(1);
    ASSERT_EQ(parts.size(), 4u);
    EXPECT_EQ(forward, 0);
    EXPECT_EQ(back, 0);
    EXPECT_EQ(parts[1], (Entries{"trace get WM_USER_BG_TO_FG MESSAGE\n", "window foreground",
                                 "window pos -1 0 0 800 480 0x4", "window show 5", "window update",
                                 "paint fill 0 0 800 480 0x000000", "window active"}));
    EXPECT_EQ(parts[2], (Entries{"trace get WM_USER_FG_TO_BG MESSAGE\n", "window show 0",
                                 "window pos -1 0 0 0 0 0x4", "window update"}));
}

TEST_F(RecorderDialogTest, DestroyHandlerRunsOnceAndEndsTheModalLoop) {
    script_->tickSteps = {[] {
        plat::PostMessage(plat::GetMainWindow(), plat::WM_DESTROY, 0, 0);
        plat::PostMessage(plat::GetMainWindow(), plat::WM_DESTROY, 0, 0);
    }};
    const auto parts = Run(0);
    // No tick after the destroy; the second message and the real destroy
    // of the window do nothing.
    ASSERT_EQ(parts.size(), 2u);
    EXPECT_EQ(parts[1], (Entries{"controller CloseDevice", "close DVR1:"}));
    EXPECT_EQ(plat::GetMainWindow(), plat::kNullWindow);
    EXPECT_EQ(destroyHandled, 1);
}

// A failed bring-up shows its box, tears down and ends the process with 0.
TEST(RecorderDialogDeathTest, FailedBringUpShowsItsBoxAndExitsWithZero) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Case {
        int32_t result;
        const char* box;
    };
    for (const Case& c : {Case{BRINGUP_LINK_FAILED, "open uart device fail\\."},
                          Case{BRINGUP_DEVICE_FAILED, "open dvr device fail\\."}}) {
        SCOPED_TRACE(c.box);
        EXPECT_EXIT(
            {
                plat::host::SetRunDir(testutil::ProgramDir() + "/shell-test-run");
                plat::host::SetHeadUnit(nullptr);  // no head unit: the box goes to stderr
                auto& script = shelltest::ResetController();
                script.bringUpResult = c.result;
                script.teardownToStderr = true;
                RecorderDialog dialog(1);
                dialog.SetAsMainWindow();
                dialog.DoModal();
                std::_Exit(3);  // never reached
            },
            ::testing::ExitedWithCode(0),
            std::string("\\[message box\\] ") + c.box +
                " \\| Orvetta \\| OK\ncontroller CloseDevice");
    }
}

}  // namespace
