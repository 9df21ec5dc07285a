// The power and instance monitor on the real main window, against the
// recording controller, the fake head unit (power records in, window calls
// and driver requests out) and the fake serial port of the module (the
// commands). The clock is virtual: every pause is a journal entry.
//
// Each test runs the window until the monitor has ended. Its one tick step
// first makes sure the monitor waits (a second launch: once the window has
// come forward the monitor has registered for power notifications), then
// plays the case, then ends the monitor and waits for it (bounded, pumping
// the window's sent messages). The journal after that first bring-forward
// is the case.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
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
#include "tests/fakes/fake_head_unit.h"
#include "tests/fakes/fake_serial.h"
#include "tests/platform/process_child.h"
#include "tests/shell/controller_double.h"

namespace {

using Entries = std::vector<std::string>;

// A power notification record: Message, Flags, Length, the UTF-16 name and
// its terminator.
std::vector<uint8_t> Record(const std::u16string& name, uint32_t message = plat::PBT_TRANSITION,
                            bool terminated = true) {
    std::vector<uint8_t> r(12, 0);
    r[0] = static_cast<uint8_t>(message);
    const uint32_t length = static_cast<uint32_t>(name.size() + (terminated ? 1 : 0)) * 2;
    r[8] = static_cast<uint8_t>(length);
    for (char16_t c : name) {
        r.push_back(static_cast<uint8_t>(c & 0xFF));
        r.push_back(static_cast<uint8_t>(c >> 8));
    }
    if (terminated) {
        r.push_back(0);
        r.push_back(0);
    }
    return r;
}

const char* CommandName(uint8_t code) {
    switch (code) {
        case DVR_CMD_TIME:
            return "TIME";
        case DVR_CMD_RECORD_START:
            return "RECORD_START";
        case DVR_CMD_RECORD_STOP:
            return "RECORD_STOP";
        case DVR_CMD_SOUND_ON:
            return "SOUND_ON";
        case DVR_CMD_SOUND_OFF:
            return "SOUND_OFF";
        default:
            return "OTHER";
    }
}

std::vector<uint8_t> Bytes(const std::string& hex) {
    std::vector<uint8_t> out;
    for (size_t i = 0; i + 1 < hex.size(); i += 3) {
        out.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    }
    return out;
}

// One command as the module gets it, or empty when the entry is none: a
// command is six copies of its packet, 10 ms apart.
std::string Command(const Entries& in, size_t* i) {
    const std::string prefix = "COM4 write ";
    if (in[*i].compare(0, prefix.size(), prefix) != 0) {
        return std::string();
    }
    const std::string packet = in[*i];
    const Entries burst = {packet,     packet, "sleep 10", packet, "sleep 10", packet,
                           "sleep 10", packet, "sleep 10", packet, "sleep 10"};
    if (in.size() - *i < burst.size() || !std::equal(burst.begin(), burst.end(), in.begin() + *i)) {
        return std::string();
    }
    *i += burst.size();
    const std::vector<uint8_t> b = Bytes(packet.substr(prefix.size()));
    std::string text = std::string("send ") + CommandName(b.at(1));
    if (b.at(1) == DVR_CMD_TIME && b.size() == 10) {
        char when[40];
        std::snprintf(when, sizeof when, " %02u-%02u-%02u %02u:%02u:%02u", b[2], b[3], b[4], b[5],
                      b[6], b[7]);
        text += when;
    }
    return text;
}

// Driver requests in words.
std::string Request(const std::string& e) {
    const struct {
        const char* raw;
        const char* text;
    } known[] = {
        {"ioctl DVR1: 0x100003 00 00 00 00", "led off"},
        {"ioctl DVR1: 0x100003 02 00 00 00", "led on"},
        {"ioctl DVR1: 0x100001 00", "power 0"},
        {"ioctl DVR1: 0x100001 01", "power 1"},
        {"ioctl OSD1: 0x1001 01 00 00 00 00 00 00 00", "osd window 1 off"},
        {"ioctl OSD1: 0x1001 02 00 00 00 00 00 00 00", "osd window 2 off"},
        {"ioctl OSD1: 0x1001 04 00 00 00 00 00 00 00", "osd window 4 off"},
    };
    for (const auto& k : known) {
        if (e == k.raw) {
            return k.text;
        }
    }
    return e;
}

// The journal in words: commands folded, requests named; the window's own
// painting, the ticks and the monitor's start trace left out (they may
// fall anywhere).
Entries Words(const Entries& journal) {
    // The port clears its errors before every write.
    Entries in;
    for (const std::string& e : journal) {
        if (e != "COM4 clear-error") {
            in.push_back(e);
        }
    }
    Entries out;
    for (size_t i = 0; i < in.size();) {
        const std::string command = Command(in, &i);
        if (!command.empty()) {
            out.push_back(command);
            continue;
        }
        const std::string& e = in[i++];
        if (e == "controller Tick" || e == "trace create DevicePowerMonitor\n" ||
            e.compare(0, 11, "paint fill ") == 0) {
            continue;
        }
        out.push_back(Request(e));
    }
    return out;
}

// What the main window does when it is brought forward, and the page shown
// after it.
const Entries kBroughtForward = {"trace get WM_USER_BG_TO_FG MESSAGE\n",
                                 "window foreground",
                                 "window pos -1 0 0 800 480 0x4",
                                 "window show 5",
                                 "window update",
                                 "window active",
                                 "controller ShowActivePage"};
const Entries kExitSequence = {"trace Orvetta APPEXIT....\n", "trace StopPowerNotifications\n",
                               "trace Set led0\n", "led off"};
// The window's teardown, once, after the monitor's WM_DESTROY.
const Entries kTeardown = {"controller CloseDevice", "close DVR1:"};
const char kShrunk[] = "window pos -1 0 0 0 0 0x4";

Entries Join(std::initializer_list<Entries> parts) {
    Entries out;
    for (const Entries& p : parts) {
        out.insert(out.end(), p.begin(), p.end());
    }
    return out;
}

// Stands for the time command with the clock of the resume.
const char kTimeNow[] = "send TIME (now)";

const Entries kSuspendStart = {"send RECORD_STOP", "sleep 50", "send RECORD_STOP",
                               "controller EnableDvrSpk 0"};

class PowerMonitorTest : public ::testing::Test {
  protected:
    void SetUp() override {
        plat::host::SetRunDir(run_.path());
        plat::host::SetDiskRoot(disk_.path());
        plat::host::SetModuleFileName("\\Apps\\Orvetta\\QZOrvetta.exe");
        plat::host::UseVirtualClock(plat::SystemTime{2024, 5, 5, 3, 17, 12, 0, 0});
        std::filesystem::create_directories(disk_.path() + "/Apps/Orvetta");
        SettingsStore::ResetForTests();
        SetSettings(true, 3, 0, 1);

        auto handler = [this](const plat::host::DriverRequest& r) { return Driver(r); };
        unit_.AddDriver("DVR1:", handler);
        unit_.AddDriver("OSD1:", handler);
        unit_.SetScreen(800, 480);
        unit_.Install();
        // The first instance's own handle, as its start-up keeps it.
        running_ = plat::CreateEvent("__Orvetta_Running__", false, false);
        ASSERT_NE(running_, plat::kNullHandle);
        ASSERT_TRUE(OsdDriver::Open());
        Prepare();
        plat::host::CaptureTraces(true);
    }

    void TearDown() override {
        plat::host::JournalOn(false);
        plat::host::CaptureTraces(false);
        OsdDriver::Close();
        TheController().dvrLink.port.Close();
        plat::CloseHandle(TheController().dvrMutex);
        plat::CloseHandle(running_);
        plat::SetMainWindow(plat::kNullWindow);
    }

    // A fresh window state and controller: the module's link open, the
    // DVR mutex made, recording with the settings page shown.
    void Prepare() {
        firstFocusPending = 1;
        destroyHandled = 0;
        if (script_ != nullptr) {
            TheController().dvrLink.port.Close();
            plat::CloseHandle(TheController().dvrMutex);
        }
        script_ = &shelltest::ResetController();
        RecorderController& c = TheController();
        c.dvrMutex = plat::CreateMutex("__DVR_MUTEX__", false);
        ASSERT_NE(c.dvrMutex, plat::kNullHandle);
        com4_.JournalCalls(false);
        ASSERT_TRUE(c.dvrLink.port.Open(&c.dvrLink, nullptr, 4, 9600, 0, 8, 0));
        com4_.JournalCalls(true);
        c.uiMode = MODE_SETTINGS;
        c.recording = 1;
        c.speakerOn = 1;
        c.mainMenu.visibleMask = 1;
        c.playbackBar.visibleMask = 2;
        c.settingsPage.visibleMask = 4;
    }

    // The settings the monitor reads: auto-run in the start list, the
    // speaker mode in the registry (-1: none), mute and LED beside the
    // program.
    void SetSettings(bool autoRun, int speakerMode, int mute, int led) {
        const std::string& d = disk_.path();
        std::ofstream(d + "/Apps/index.ini")
            << "[Run]\r\nOrvetta=" << (autoRun ? "Orvetta\\QZOrvetta.exe" : " ") << "\r\n";
        std::ofstream(d + "/Apps/Orvetta/DvrSet.ini")
            << "[DefaultSetting]\r\nLedStatus=" << led << "\r\nOrvettaMute=" << mute << "\r\n";
        std::ofstream registry(d + "/Registry.ini");
        if (speakerMode >= 0) {
            registry << "[HKEY_LOCAL_MACHINE\\Drivers\\BuiltIn\\DVR]\r\nUseSpeaker=dword:"
                     << speakerMode << "\r\n";
        }
    }

    // Both drivers answer every request; each request notes whether
    // "__DVR_MUTEX__" was held meanwhile (seen from another thread), and
    // the test's hook sees it.
    plat::host::DriverReply Driver(const plat::host::DriverRequest& r) {
        const plat::Handle mutex = TheController().dvrMutex;
        uint32_t seen = 0;
        std::thread other([&] {
            seen = plat::WaitForSingleObject(mutex, 0);
            if (seen == plat::WAIT_OBJECT_0) {
                plat::ReleaseMutex(mutex);
            }
        });
        other.join();
        char head[64];
        std::snprintf(head, sizeof head, "ioctl %s 0x%x ",
                      r.code >= 0x100000 ? "DVR1:" : "OSD1:", r.code);
        const std::string request = Request(head + fakes::Hex(r.in));
        if (request == "power 1") {
            powerOnTime_ = plat::GetLocalTime();
        }
        {
            std::lock_guard<std::mutex> lock(mutex_);
            locks_.push_back(request + (seen == plat::WAIT_OBJECT_0 ? " free" : " held"));
        }
        if (hook_) {
            hook_(request);
        }
        plat::host::DriverReply reply;
        reply.ok = true;
        reply.out.assign(r.outSize, 0);
        reply.bytesReturned = r.outSize;
        return reply;
    }

    // Pumps the window's sent messages (in real time, at most about twenty
    // seconds) until the condition holds.
    static bool PumpUntil(const std::function<bool()>& holds) {
        for (int i = 0; i < 20000; ++i) {
            plat::Msg m{};
            plat::PeekMessage(&m, 0, 0, 0, plat::PM_NOREMOVE);
            if (holds()) {
                // Once more, so that what the monitor did is seen here.
                plat::PeekMessage(&m, 0, 0, 0, plat::PM_NOREMOVE);
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }

    // Until the window has come forward once more.
    bool WaitBroughtForward() {
        return PumpUntil([this] {
            for (const std::string& call : unit_.TakeWindowCalls()) {
                if (call == "active") {
                    return true;
                }
            }
            return false;
        });
    }

    // A second launch, answered: from now on the monitor waits with its
    // notifications requested.
    void Handshake() {
        plat::SetEvent(running_);
        ASSERT_TRUE(WaitBroughtForward());
    }

    bool MonitorEnded() {
        return PumpUntil([this] {
            return plat::WaitForSingleObject(dialog_->monitorThread, 0) == plat::WAIT_OBJECT_0;
        });
    }

    // Ends the monitor through its exit request and waits for it.
    void EndMonitor() {
        const plat::Handle exitEvent = plat::CreateEvent("__Orvetta_exit__", false, false);
        plat::SetEvent(exitEvent);
        plat::CloseHandle(exitEvent);
        ASSERT_TRUE(MonitorEnded());
    }

    // Runs the window (background start) with the one step; returns the
    // journal in words after the first bring-forward.
    Entries Run(const std::function<void()>& step) {
        script_->tickSteps = {step};
        plat::host::JournalOn(true);
        RecorderDialog dialog(1);
        dialog_ = &dialog;
        dialog.SetAsMainWindow();
        dialog.DoModal();
        focusAtEnd_ = dialog.focusEventsEnabled.load();
        dialog_ = nullptr;
        const Entries all = Words(plat::host::TakeJournal());
        plat::host::JournalOn(false);
        for (size_t i = 0; i < all.size(); ++i) {
            if (all[i] == "controller ShowActivePage") {
                return Entries(all.begin() + static_cast<long>(i) + 1, all.end());
            }
        }
        ADD_FAILURE() << "never brought forward";
        return all;
    }

    Entries TakeLocks() {
        std::lock_guard<std::mutex> lock(mutex_);
        Entries out;
        out.swap(locks_);
        return out;
    }

    testutil::TempDir run_;
    testutil::TempDir disk_;
    fakes::FakeHeadUnit unit_;
    fakes::FakeSerialPort com4_{"COM4:"};
    shelltest::ControllerScript* script_ = nullptr;
    RecorderDialog* dialog_ = nullptr;
    plat::Handle running_ = plat::kNullHandle;
    int32_t focusAtEnd_ = -1;
    int launches_ = 0;
    std::function<void(const std::string&)> hook_;
    plat::SystemTime powerOnTime_{};
    std::mutex mutex_;
    Entries locks_;
};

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
    const Entries kResume = {"osd window 1 off", "osd window 2 off", "osd window 4 off", "power 1",
                             "sleep 300"};
    struct Case {
        const char* what;
        bool autoRun;
        std::u16string state;
        Entries journal;
        uint8_t recording;
        int32_t speakerOn;
    };
    const Case cases[] = {
        // The module is powered down and the program runs on: the exit
        // request ends it here.
        {"suspend, auto-run on", true, u"suspend",
         Join({kSuspendStart,
               {"trace Set led0\n", "led off", "sleep 50", "power 0", kShrunk},
               kExitSequence,
               kTeardown}),
         0, 0},
        // The program ends instead of sleeping with the device.
        {"suspend, auto-run off", false, u"suspend",
         Join({kSuspendStart, {kShrunk}, kExitSequence, kTeardown}), 0, 0},
        {"resuming, auto-run on", true, u"resuming",
         Join({kResume,
               {"trace time: 0x18", kTimeNow, "sleep 50", "trace time: 0x18", kTimeNow, "sleep 50",
                "send SOUND_ON", "trace Set led2\n", "led on"},
               kExitSequence,
               kTeardown}),
         1, 1},
        // No placement, straight to the end.
        {"resuming, auto-run off", false, u"resuming", Join({kExitSequence, kTeardown}), 0, 1},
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
        char now[48];
        std::snprintf(now, sizeof now, "send TIME %02u-%02u-%02u %02u:%02u:%02u", t.year % 100,
                      t.month, t.day, t.hour, t.minute, t.second);
        std::replace(expected.begin(), expected.end(), std::string(kTimeNow), std::string(now));
        EXPECT_EQ(journal, expected);
        EXPECT_EQ(focusAtEnd_, 0);
        EXPECT_EQ(controller.recording.load(), c.recording);
        EXPECT_EQ(controller.speakerOn.load(), c.speakerOn);
        if (c.autoRun && c.state == u"resuming") {
            EXPECT_EQ(controller.dvrLink.second, t.second);
            EXPECT_EQ(controller.uiMode.load(), MODE_MAIN_MENU | MODE_HIDDEN);
            EXPECT_EQ(controller.mainMenu.visibleMask | controller.playbackBar.visibleMask |
                          controller.settingsPage.visibleMask,
                      0);
            // The resume holds the DVR mutex throughout and lets it go.
            EXPECT_EQ(TakeLocks(), (Entries{"osd window 1 off held", "osd window 2 off held",
                                            "osd window 4 off held", "power 1 held", "led on held",
                                            "led off free"}));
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
        {0, 0, 1, "send SOUND_OFF", "led on"}, {1, 1, 0, "send SOUND_ON", "led off"},
        {2, 1, 1, "send SOUND_OFF", "led on"}, {2, 0, 0, "send SOUND_ON", "led off"},
        {3, 1, 1, "send SOUND_OFF", "led on"}, {-1, 0, 1, "send SOUND_OFF", "led on"},
    };
    const auto ledTrace = [](const char* request) {
        return std::string(request) == "led on" ? "trace Set led2\n" : "trace Set led0\n";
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
    EXPECT_EQ(
        Entries(journal.begin(), journal.begin() + 9),
        Join({kSuspendStart, {"trace Set led0\n", "led off", "sleep 50", "power 0", kShrunk}}));
    EXPECT_EQ(Entries(journal.begin() + 9, journal.begin() + 14),
              (Entries{"osd window 1 off", "osd window 2 off", "osd window 4 off", "power 1",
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
            if (request == "power 0") {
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
        EXPECT_EQ(l, "led off free");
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
    EXPECT_EQ(TakeLocks(), (Entries{"led off free"}));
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
