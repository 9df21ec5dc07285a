// The power and instance monitor: the state names of its records, suspend
// and resume, second launches and the exit request (the rig is in
// power_monitor_fixture.h).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "controller/recorder_controller.h"
#include "osd/osd_driver.h"
#include "platform/portable/control.h"
#include "platform/power.h"
#include "platform/sync.h"
#include "platform/thread.h"
#include "platform/window.h"
#include "settings/settings_testing.h"
#include "shell/power_monitor.h"
#include "shell/recorder_dialog.h"
#include "tests/shell/power_monitor_fixture.h"

namespace {

using namespace powertest;

TEST(PowerStateNameTest, ComparedWithoutCaseWithinTheBytesRead) {
    struct Case {
        std::vector<uint8_t> record;
        bool suspend;
        bool resuming;
    };
    std::vector<uint8_t> fullUnterminated = Record(u"suspendsuspendsu", 1, false);
    std::vector<uint8_t> exactlySuspend = Record(u"suspend", 1, false);
    std::vector<uint8_t> oddTail = Record(u"suspend", 1, false);
    oddTail.push_back('x');
    const Case cases[] = {
        {Record(u"suspend"), true, false},
        {Record(u"SUSPEND"), true, false},
        {Record(u"sUsPeNd"), true, false},
        {Record(u"resuming"), false, true},
        {Record(u"ResumING"), false, true},
        {Record(u"suspended"), false, false},
        {Record(u"suspen"), false, false},
        {Record(u"resume"), false, false},
        {Record(u" suspend"), false, false},
        {Record(u""), false, false},
        {Record(u"\u017Fuspend"), false, false},  // a long s, no ASCII letter
        // The name ends at its terminator, whatever follows.
        {Record(std::u16string(u"suspend\0junk", 12)), true, false},
        {Record(std::u16string(u"su\0spend", 9)), false, false},
        {fullUnterminated, false, false},
        // The end of what was read ends the name.
        {exactlySuspend, true, false},
        {oddTail, true, false},
        {std::vector<uint8_t>(exactlySuspend.begin(), exactlySuspend.end() - 2), false, false},
        {std::vector<uint8_t>(12, 0), false, false},
        {std::vector<uint8_t>(4, 1), false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(fakes::Hex(c.record));
        // Exactly the bytes read, so that a look beyond them is caught.
        auto* bytes = new uint8_t[c.record.size()];
        std::copy(c.record.begin(), c.record.end(), bytes);
        const auto n = static_cast<uint32_t>(c.record.size());
        EXPECT_EQ(PowerStateNameIs(bytes, n, "suspend"), c.suspend);
        EXPECT_EQ(PowerStateNameIs(bytes, n, "resuming"), c.resuming);
        delete[] bytes;
    }
    EXPECT_EQ(fullUnterminated.size(), plat::kPowerBroadcastRecordSize);
    EXPECT_FALSE(PowerStateNameIs(nullptr, 0, "suspend"));
}

// Suspend and resume with auto-run on and off.
TEST_F(PowerMonitorTest, SuspendAndResumeFollowTheAutoRunSetting) {
    const Entries kResume = {"osd window 1 off", "osd window 2 off", "osd window 4 off",
                             "dvr power 1", "sleep 300"};
    struct Case {
        const char* what;
        bool autoRun;
        std::u16string state;
        Entries journal;
        uint8_t recording;
        int32_t speakerOn;
        const char* module;  // what the camera module is at the end
    };
    const Case cases[] = {
        // The module is powered down and the program runs on: the exit
        // request ends it here.
        {"suspend, auto-run on", true, u"suspend",
         Join({kSuspendStart,
               {"trace Set led0\n", "dvr led 0", "sleep 50", "dvr power 0", kShrunk},
               kExitSequence,
               kTeardown}),
         0, 0, "off"},
        // The program ends instead of sleeping with the device.
        {"suspend, auto-run off", false, u"suspend",
         Join({kSuspendStart, {kShrunk}, kExitSequence, kTeardown}), 0, 0, "powered"},
        {"resuming, auto-run on", true, u"resuming",
         Join({kResume,
               {"trace time: 0x18", kTimeNow, "sleep 50", "trace time: 0x18", kTimeNow, "sleep 50",
                "send SOUND_ON", "trace Set led2\n", "dvr led 2"},
               kExitSequence,
               kTeardown}),
         1, 1, "powered recording clock"},
        // No placement, straight to the end.
        {"resuming, auto-run off", false, u"resuming", Join({kExitSequence, kTeardown}), 0, 1,
         "powered recording"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetSettings(c.autoRun, 3, 0, 1);
        Prepare();
        TakeLocks();
        RecorderController& controller = TheController();
        controller.recording = c.state == u"resuming" ? 0 : 1;
        int32_t focusAfter = -1;
        const Entries journal = Run([&] {
            Handshake();
            unit_.Power(Record(c.state));
            if (c.autoRun) {
                // A second launch after the handling: the program still runs
                // and gets its focus changes again.
                plat::SetEvent(running_);
                ASSERT_TRUE(WaitBroughtForward());
                focusAfter = dialog_->focusEventsEnabled.load();
                EndMonitor();
            } else {
                ASSERT_TRUE(MonitorEnded());
            }
        });
        Entries expected = c.journal;
        if (c.autoRun) {
            // The second launch comes before the exit sequence.
            expected.insert(expected.end() - static_cast<long>(kExitSequence.size() + 2),
                            kBroughtForward.begin(), kBroughtForward.end());
            EXPECT_EQ(focusAfter, 1);
        }
        // The time packets carry the clock after the 300 ms.
        const plat::SystemTime t = plat::host::MsToCivil(plat::host::CivilToMs(powerOnTime_) + 300);
        char now[96];
        std::snprintf(now, sizeof now, "send TIME clock %04u-%02u-%02u %02u:%02u:%02u", t.year,
                      t.month, t.day, t.hour, t.minute, t.second);
        std::replace(expected.begin(), expected.end(), std::string(kTimeNow), std::string(now));
        EXPECT_EQ(journal, expected);
        EXPECT_EQ(focusAtEnd_, 0);
        EXPECT_EQ(controller.recording.load(), c.recording);
        EXPECT_EQ(controller.speakerOn.load(), c.speakerOn);
        const camsim::ModuleState module = module_->State();
        const std::string is = std::string(module.powered ? "powered" : "off") +
                               (module.recording ? " recording" : "") +
                               (module.clockSet ? " clock" : "");
        EXPECT_EQ(is, c.module);
        EXPECT_EQ(module_->Led(), 0u);
        if (c.autoRun && c.state == u"resuming") {
            EXPECT_EQ(controller.dvrLink.second, t.second);
            EXPECT_EQ(controller.uiMode.load(), MODE_MAIN_MENU | MODE_HIDDEN);
            EXPECT_EQ(controller.mainMenu.visibleMask | controller.playbackBar.visibleMask |
                          controller.settingsPage.visibleMask,
                      0);
            // The resume holds the DVR mutex throughout and lets it go.
            EXPECT_EQ(TakeLocks(), (Entries{"osd window 1 off held", "osd window 2 off held",
                                            "osd window 4 off held", "dvr power 1 held",
                                            "dvr led 2 held", "dvr led 0 free"}));
            EXPECT_EQ(plat::WaitForSingleObject(controller.dvrMutex, 0), plat::WAIT_OBJECT_0);
            plat::ReleaseMutex(controller.dvrMutex);
        } else {
            // Nothing else takes it.
            for (const std::string& l : TakeLocks()) {
                EXPECT_EQ(l.substr(l.size() - 4), "free") << l;
            }
        }
    }
}

// The sound command follows the start-up's rule; the LED setting is
// applied as stored; nothing pauses after the sound command.
TEST_F(PowerMonitorTest, ResumeSendsTheStartUpSoundCommandAndReappliesTheLed) {
    struct Case {
        int speakerMode;
        int mute;
        int led;
        const char* sound;
        const char* ledRequest;
    };
    const Case cases[] = {
        {0, 0, 1, "send SOUND_OFF", "dvr led 2"}, {1, 1, 0, "send SOUND_ON", "dvr led 0"},
        {2, 1, 1, "send SOUND_OFF", "dvr led 2"}, {2, 0, 0, "send SOUND_ON", "dvr led 0"},
        {3, 1, 1, "send SOUND_OFF", "dvr led 2"}, {-1, 0, 1, "send SOUND_OFF", "dvr led 2"},
    };
    const auto ledTrace = [](const char* request) {
        return std::string(request) == "dvr led 2" ? "trace Set led2\n" : "trace Set led0\n";
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "speaker " << c.speakerMode << " mute " << c.mute << " led " << c.led);
        SetSettings(true, c.speakerMode, c.mute, c.led);
        SettingsStore::ResetForTests();
        Prepare();
        const Entries journal = Run([&] {
            Handshake();
            unit_.Power(Record(u"resuming"));
            EndMonitor();
        });
        ASSERT_EQ(journal.size(), 20u) << testing::PrintToString(journal);
        EXPECT_EQ(
            Entries(journal.begin() + 11, journal.end()),
            Join({{c.sound, ledTrace(c.ledRequest), c.ledRequest}, kExitSequence, kTeardown}));
        EXPECT_NE(testutil::ReadAll(disk_.path() + "/Apps/Orvetta/DvrSet.ini")
                      .find("LedStatus=" + std::to_string(c.led)),
                  std::string::npos);
    }
}

// Other letter case is the same state; any other record changes nothing.
TEST_F(PowerMonitorTest, StateNamesInOtherCaseAreHandledAndOtherRecordsIgnored) {
    std::vector<uint8_t> fourBytes = {1, 0, 0, 0};
    const std::vector<std::vector<uint8_t>> ignored = {
        Record(u"suspended"),
        Record(u"resume"),
        Record(u"on"),
        Record(u""),
        Record(u"\u017Fuspend"),
        Record(u"suspend", 2),
        Record(u"resuming", 0),
        Record(u"suspendsuspendsu", 1, false),  // the whole record, no terminator
        fourBytes,
    };
    const Entries journal = Run([&] {
        Handshake();
        for (const auto& r : ignored) {
            unit_.Power(r);
        }
        unit_.Power(Record(u"SUSPEND"));
        unit_.Power(Record(u"ReSuMiNg"));
        EndMonitor();
    });
    ASSERT_GE(journal.size(), 14u);
    EXPECT_EQ(Entries(journal.begin(), journal.begin() + 9),
              Join({kSuspendStart,
                    {"trace Set led0\n", "dvr led 0", "sleep 50", "dvr power 0", kShrunk}}));
    EXPECT_EQ(Entries(journal.begin() + 9, journal.begin() + 14),
              (Entries{"osd window 1 off", "osd window 2 off", "osd window 4 off", "dvr power 1",
                       "sleep 300"}));
    EXPECT_EQ(journal.size(), 9u + 14u + kExitSequence.size() + kTeardown.size())
        << testing::PrintToString(journal);
}

// Handled in the order of the wait list: the power notification, then the
// second launch, then the exit request.
TEST_F(PowerMonitorTest, SeveralSignalledAtOnceAreHandledPowerThenLaunchThenExit) {
    const Entries journal = Run([&] {
        Handshake();
        // While the suspend handling switches the power off, all three
        // arrive.
        hook_ = [this](const std::string& request) {
            if (request == "dvr power 0") {
                const plat::Handle exitEvent = plat::CreateEvent("__Orvetta_exit__", false, false);
                plat::SetEvent(exitEvent);
                plat::CloseHandle(exitEvent);
                plat::SetEvent(running_);
                unit_.Power(Record(u"resuming"));
            }
        };
        unit_.Power(Record(u"suspend"));
        ASSERT_TRUE(MonitorEnded());
        hook_ = nullptr;
    });
    const auto at = [&](const std::string& e) {
        return std::find(journal.begin(), journal.end(), e) - journal.begin();
    };
    EXPECT_LT(at(kShrunk), at("osd window 1 off"));
    EXPECT_LT(at("send SOUND_ON"), at("trace get WM_USER_BG_TO_FG MESSAGE\n"));
    EXPECT_LT(at("controller ShowActivePage"), at("trace Orvetta APPEXIT....\n"));
    EXPECT_EQ(Entries(journal.end() - 6, journal.end()), Join({kExitSequence, kTeardown}));
}

// Second launches are real processes of the program; the ones made before
// the monitor waits count as one.
TEST_F(PowerMonitorTest, SecondLaunchBringsTheWindowForwardThenShowsTheActivePage) {
    const auto launch = [this] {
        const std::string out = run_.path() + "/launch" + std::to_string(launches_++);
        testutil::Child child(testutil::ProgramDir() + "/../bin/QZOrvetta", {"-c manual"},
                              {{"HEADUNIT_RUN", run_.path()},
                               {"HEADUNIT_DISK", disk_.path()},
                               {"HEADUNIT_SOCKET", run_.path() + "/no-unit.sock"},
                               {"HEADUNIT_MODULE", ""},
                               {"HEADUNIT_CLOCK", ""}},
                              out);
        EXPECT_EQ(child.Wait(), 0);
        EXPECT_NE(testutil::ReadAll(out).find("************Recorder is Running**************\n"),
                  std::string::npos);
    };
    for (int i = 0; i < 3; ++i) {
        launch();
    }
    plat::host::JournalOn(true);
    script_->tickSteps = {[&] {
        // The three before the monitor waited: one bring-forward.
        ASSERT_TRUE(WaitBroughtForward());
        launch();
        ASSERT_TRUE(WaitBroughtForward());
        EndMonitor();
    }};
    RecorderDialog dialog(1);
    dialog_ = &dialog;
    dialog.SetAsMainWindow();
    dialog.DoModal();
    dialog_ = nullptr;
    Entries journal = Words(plat::host::TakeJournal());
    const auto first = std::find(journal.begin(), journal.end(), "trace DVR firt SetFocus\r\n");
    ASSERT_NE(first, journal.end());
    journal.erase(journal.begin(), first + 1);
    EXPECT_EQ(journal, Join({kBroughtForward, kBroughtForward, kExitSequence, kTeardown}));
    // No lock is taken around the sends (the double's page show takes none).
    for (const std::string& l : TakeLocks()) {
        EXPECT_EQ(l, "dvr led 0 free");
    }
}

// Any process may ask for the end: the exit sequence runs once, the window
// tears down once, and the thread ends with 0.
TEST_F(PowerMonitorTest, ExitRequestOfAnotherProcessEndsTheProgramInOrder) {
    uint32_t code = 1;
    int destroys = -1;
    std::string traces;
    const Entries journal = Run([&] {
        Handshake();
        plat::host::TakeTraces();
        const std::string ready = run_.path() + "/exit-ready";
        testutil::Child other(testutil::ProgramDir() + "/process_helper", {},
                              {{"HELPER_MODE", "hold-event"},
                               {"HELPER_NAME", "__Orvetta_exit__"},
                               {"HELPER_OUT", ready},
                               {"HEADUNIT_RUN", run_.path()}});
        ASSERT_TRUE(testutil::WaitForFile(ready));
        ASSERT_TRUE(MonitorEnded());
        other.Kill();
        EXPECT_TRUE(plat::GetExitCodeThread(dialog_->monitorThread, &code));
        traces = plat::host::TakeTraces();
        // Exactly one WM_DESTROY waits; it goes back for the window to run.
        destroys = 0;
        plat::Msg m{};
        while (plat::PeekMessage(&m, 0, plat::WM_DESTROY, plat::WM_DESTROY, plat::PM_REMOVE)) {
            ++destroys;
        }
        plat::PostMessage(plat::GetMainWindow(), plat::WM_DESTROY, 0, 0);
    });
    EXPECT_EQ(journal, Join({kExitSequence, kTeardown}));
    EXPECT_EQ(traces, "Orvetta APPEXIT....\nStopPowerNotifications\nSet led0\n");
    EXPECT_EQ(destroys, 1);
    EXPECT_EQ(code, 0u);
    EXPECT_EQ(focusAtEnd_, 0);
    EXPECT_EQ(TakeLocks(), (Entries{"dvr led 0 free"}));
}

// A wait that fails is tried again after about 100 ms, for as long as it
// fails. The monitor cannot be ended then, so this runs in a child.
TEST_F(PowerMonitorTest, FailedWaitBacksOffInsteadOfSpinning) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            Run([&] {
                Handshake();
                // The exit event's handle goes away under the monitor; an
                // ignored record wakes it into a wait that fails.
                plat::CloseHandle(TheController().exitEvent.load());
                plat::host::TakePauses();
                unit_.Power(Record(u"other"));
                std::vector<uint32_t> pauses;
                PumpUntil([&] {
                    for (uint32_t p : plat::host::TakePauses()) {
                        pauses.push_back(p);
                    }
                    return pauses.size() >= 3;
                });
                std::string text = "pauses";
                for (size_t i = 0; i < 3 && i < pauses.size(); ++i) {
                    text += " " + std::to_string(pauses[i]);
                }
                text += "\n";
                ssize_t ignored = write(STDERR_FILENO, text.data(), text.size());
                (void)ignored;
                // No destructor runs after this: the folders go first.
                std::error_code error;
                std::filesystem::remove_all(run_.path(), error);
                std::filesystem::remove_all(disk_.path(), error);
                std::_Exit(0);
            });
            std::_Exit(3);
        },
        ::testing::ExitedWithCode(0), "pauses 100 100 100\n");
}

// Without its named objects the monitor reports it and ends at once; the
// program runs on without it.
TEST_F(PowerMonitorTest, MissingNamedObjectsEndTheMonitorAtOnce) {
    // A private folder that others can reach is refused, and with it every
    // named object.
    testutil::TempDir open;
    chmod(open.path().c_str(), 0755);
    plat::host::SetRunDir(open.path());
    plat::host::JournalOn(true);
    RecorderDialog dialog(1);
    const plat::Handle thread = plat::CreateThread(&DevicePowerMonitor, &dialog, false);
    ASSERT_NE(thread, plat::kNullHandle);
    ASSERT_TRUE(
        PumpUntil([&] { return plat::WaitForSingleObject(thread, 0) == plat::WAIT_OBJECT_0; }));
    uint32_t code = 1;
    EXPECT_TRUE(plat::GetExitCodeThread(thread, &code));
    EXPECT_EQ(code, 0u);
    plat::CloseHandle(thread);
    EXPECT_EQ(plat::host::TakeTraces(),
              "create DevicePowerMonitor\nCould not create power message queue or "
              "__Orvetta_exit__\n");
    EXPECT_EQ(TheController().exitEvent.load(), plat::kNullHandle);
    // Nothing else: no request, no window call, no pause.
    EXPECT_EQ(Words(plat::host::TakeJournal()),
              (Entries{"trace Could not create power message queue or __Orvetta_exit__\n"}));
    EXPECT_EQ(dialog.focusEventsEnabled.load(), 1);
}

}  // namespace
