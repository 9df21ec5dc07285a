/*
 * Runs the real window and its monitor thread against fakes and turns what they did into a list of
 * words to compare. SetUp lays out folders, clock, drivers and settings once per test, and Prepare
 * renews the controller and module for each case. Run plays a step inside the window's tick, where
 * PumpUntil keeps sent messages moving while the monitor works. Requests to the drivers pass
 * through Driver, which notes the mutex state under a lock of its own, and Words condenses the
 * journal at the end.
 */
#include "tests/shell/power_monitor_fixture.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>

#include "base/byte_order.h"
#include "controller/recorder_controller.h"
#include "osd/osd_driver.h"
#include "platform/portable/control.h"
#include "platform/power.h"
#include "platform/sync.h"
#include "platform/window.h"
#include "settings/settings_testing.h"

namespace powertest {

// The length at offset 8 counts bytes, not characters, and includes the terminator if there is
// one. For "suspend" that is (7 + 1) * 2 = 16 in a record of 28 bytes; unterminated it is 14 in
// 26. Message and length are stored as one byte, so both must stay below 256.
std::vector<uint8_t> Record(const std::u16string& name, uint32_t message, bool terminated) {
    std::vector<uint8_t> r(12, 0);
    r[0] = static_cast<uint8_t>(message);
    const uint32_t length = static_cast<uint32_t>(name.size() + (terminated ? 1 : 0)) * 2;
    r[8] = static_cast<uint8_t>(length);
    for (char16_t c : name) {
        uint8_t unit[2];
        base::PutLe16(unit, c);
        r.insert(r.end(), unit, unit + 2);
    }
    if (terminated) {
        r.push_back(0);
        r.push_back(0);
    }
    return r;
}

Entries Join(std::initializer_list<Entries> parts) {
    Entries out;
    for (const Entries& p : parts) {
        out.insert(out.end(), p.begin(), p.end());
    }
    return out;
}

const Entries kBroughtForward = {"trace get WM_USER_BG_TO_FG MESSAGE\n",
                                 "window foreground",
                                 "window pos -1 0 0 800 480 0x4",
                                 "window show 5",
                                 "window update",
                                 "window active",
                                 "controller ShowActivePage"};
const Entries kExitSequence = {"trace Orvetta APPEXIT....\n", "trace StopPowerNotifications\n",
                               "trace Set led0\n", "dvr led 0"};
const Entries kTeardown = {"controller CloseDevice", "close DVR1:"};
// The same placement as in kBroughtForward, but with width and height 0 instead of 800 and 480.
const char kShrunk[] = "window pos -1 0 0 0 0 0x4";
const char kTimeNow[] = "send TIME (now)";
const Entries kSuspendStart = {"send RECORD_STOP", "sleep 50", "send RECORD_STOP",
                               "controller EnableDvrSpk 0"};

namespace {

// The OSD requests the monitor's sequences make: windows hidden.
std::string OsdRequest(const std::string& hex) {
    // Only a request with all other bytes zero counts as hiding: "02 00 00 00 00 00 00 00" becomes
    // "osd window 2 off", and anything else keeps its hex.
    for (const char* window : {"01", "02", "04"}) {
        if (hex == std::string(window) + " 00 00 00 00 00 00 00") {
            return std::string("osd window ") + window[1] + " off";
        }
    }
    return "osd " + hex;
}

// A burst in words: its command, the clock a time packet set, and the
// module's faults, if any.
std::string Sent(const camsim::Burst& b) {
    std::string line = "send " + (b.command >= 0 ? b.name : "garbage");
    if (b.command == camsim::TIME) {
        line += " " + b.note;
    }
    if (!b.ok) {
        line += " ! " + b.problem;
    }
    return line;
}

}  // namespace

void PowerMonitorTest::SetUp() {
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
    // Switched on last, so that traces of the set-up stay out of what a test takes.
    plat::host::CaptureTraces(true);
}

void PowerMonitorTest::TearDown() {
    plat::host::JournalOn(false);
    plat::host::CaptureTraces(false);
    OsdDriver::Close();
    TheController().dvrLink.port.Close();
    plat::CloseHandle(TheController().dvrMutex);
    plat::CloseHandle(running_);
    plat::SetMainWindow(plat::kNullWindow);
    module_.reset();
}

void PowerMonitorTest::Prepare() {
    // These two are globals that outlast a dialog, so each case has to set them back.
    firstFocusPending = 1;
    destroyHandled = 0;
    // From the second call on, the old controller still holds an open port and a mutex handle,
    // which must be closed before the reset discards it.
    if (script_ != nullptr) {
        TheController().dvrLink.port.Close();
        plat::CloseHandle(TheController().dvrMutex);
    }
    script_ = &shelltest::ResetController();
    // The program has powered the module and it records.
    module_.reset();
    module_.emplace(com4_, true);
    RecorderController& c = TheController();
    c.dvrMutex = plat::CreateMutex("__DVR_MUTEX__", false);
    ASSERT_NE(c.dvrMutex, plat::kNullHandle);
    // Opening the port is preparation, so its calls are kept out of the journal.
    com4_.JournalCalls(false);
    ASSERT_TRUE(c.dvrLink.port.Open(&c.dvrLink, nullptr, 4, 9600, 0, 8, 0));
    com4_.JournalCalls(true);
    c.uiMode = MODE_SETTINGS;
    c.recording = 1;
    c.speakerOn = 1;
    // Each page gets a bit of its own (1, 2, 4), so one left visible shows when a test ORs the
    // masks.
    c.mainMenu.visibleMask = 1;
    c.playbackBar.visibleMask = 2;
    c.settingsPage.visibleMask = 4;
}

void PowerMonitorTest::SetSettings(bool autoRun, int speakerMode, int mute, int led) {
    const std::string& d = disk_.path();
    std::ofstream(d + "/Apps/index.ini")
        << "[Run]\r\nOrvetta=" << (autoRun ? "Orvetta\\QZOrvetta.exe" : " ") << "\r\n";
    std::ofstream(d + "/Apps/Orvetta/DvrSet.ini")
        << "[DefaultSetting]\r\nLedStatus=" << led << "\r\nOrvettaMute=" << mute << "\r\n";
    // Opened even for a negative mode: that empties the file and removes the value of an earlier
    // case.
    std::ofstream registry(d + "/Registry.ini");
    if (speakerMode >= 0) {
        registry << "[HKEY_LOCAL_MACHINE\\Drivers\\BuiltIn\\DVR]\r\nUseSpeaker=dword:"
                 << speakerMode << "\r\n";
    }
}

plat::host::DriverReply PowerMonitorTest::Driver(const plat::host::DriverRequest& r) {
    const plat::Handle mutex = TheController().dvrMutex;
    uint32_t seen = 0;
    // The probe needs its own thread, as a Win32-style mutex lets its owner in again and would
    // look free. It waits 0 ms, so a held mutex cannot block the request.
    std::thread other([&] {
        seen = plat::WaitForSingleObject(mutex, 0);
        if (seen == plat::WAIT_OBJECT_0) {
            plat::ReleaseMutex(mutex);
        }
    });
    other.join();
    std::string request;
    plat::host::DriverReply reply;
    // Both drivers share this handler, so the request code alone decides which model answers.
    if (r.code >= 0x100000) {
        reply = module_->Dvr(r, true, &request);
    } else {
        request = OsdRequest(fakes::Hex(r.in));
        reply.ok = true;
        reply.out.assign(r.outSize, 0);
        reply.bytesReturned = r.outSize;
    }
    if (request == "dvr power 1") {
        // The resume pauses 300 ms after this request, so the tests expect time packets with this
        // clock plus 300 ms.
        powerOnTime_ = plat::GetLocalTime();
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        locks_.push_back(request + (seen == plat::WAIT_OBJECT_0 ? " free" : " held"));
    }
    if (hook_) {
        // Runs with mutex_ released, so a hook may call TakeLocks, and before the reply, so
        // whatever it signals is pending when the requester goes on.
        hook_(request);
    }
    return reply;
}

bool PowerMonitorTest::PumpUntil(const std::function<bool()>& holds) {
    for (int i = 0; i < 20000; ++i) {
        plat::Msg m{};
        // PM_NOREMOVE delivers sent messages but leaves posted ones queued, so a WM_DESTROY stays
        // for the window's own loop.
        plat::PeekMessage(&m, 0, 0, 0, plat::PM_NOREMOVE);
        if (holds()) {
            // Once more, so that what the monitor did is seen here.
            plat::PeekMessage(&m, 0, 0, 0, plat::PM_NOREMOVE);
            return true;
        }
        // A real sleep, since a pause on the virtual clock would add an entry to the journal.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

bool PowerMonitorTest::WaitBroughtForward() {
    return PumpUntil([this] {
        // Taking the calls uses them up, so the next wait needs a new bring-forward; two found in
        // one batch count as one.
        for (const std::string& call : unit_.TakeWindowCalls()) {
            if (call == "active") {
                return true;
            }
        }
        return false;
    });
}

void PowerMonitorTest::Handshake() {
    plat::SetEvent(running_);
    ASSERT_TRUE(WaitBroughtForward());
}

bool PowerMonitorTest::MonitorEnded() {
    return PumpUntil([this] {
        // Polls with 0 ms, because a blocking wait here would stall the messages the monitor sends
        // to this thread. It needs dialog_, which is set only while the window runs.
        return plat::WaitForSingleObject(dialog_->monitorThread, 0) == plat::WAIT_OBJECT_0;
    });
}

void PowerMonitorTest::EndMonitor() {
    // The name leads to the monitor's own event, whose handle keeps the signal alive after this
    // one is closed. The monitor must therefore have created it already, which Handshake ensures.
    const plat::Handle exitEvent = plat::CreateEvent("__Orvetta_exit__", false, false);
    plat::SetEvent(exitEvent);
    plat::CloseHandle(exitEvent);
    ASSERT_TRUE(MonitorEnded());
}

Entries PowerMonitorTest::Run(const std::function<void()>& step) {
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
    // Everything up to the first page show belongs to the start and the handshake, so a step has
    // to begin with Handshake; otherwise the test fails and gets the whole journal.
    for (size_t i = 0; i < all.size(); ++i) {
        if (all[i] == "controller ShowActivePage") {
            return Entries(all.begin() + static_cast<long>(i) + 1, all.end());
        }
    }
    ADD_FAILURE() << "never brought forward";
    return all;
}

Entries PowerMonitorTest::Words(const Entries& journal) {
    // The port clears its errors before every write; the driver model
    // journals what the requests to "DVR1:" changed.
    Entries in;
    for (const std::string& e : journal) {
        if (e != "COM4 clear-error" && e.compare(0, 12, "ioctl DVR1: ") != 0) {
            in.push_back(e);
        }
    }
    Entries out;
    // TakeLog empties the module's log, so each journal can be put into words only once.
    for (const std::string& e : fakes::FoldBursts(in, "COM4 write ", module_->TakeLog(), Sent)) {
        if (e == "controller Tick" || e == "trace create DevicePowerMonitor\n" ||
            e.compare(0, 11, "paint fill ") == 0) {
            continue;
        }
        if (e.compare(0, 12, "ioctl OSD1: ") == 0) {
            // The search starts behind the 12-character prefix and finds the space after the
            // request code; the hex bytes follow it.
            const size_t hex = e.find(' ', 12);
            out.push_back(OsdRequest(hex == std::string::npos ? "" : e.substr(hex + 1)));
            continue;
        }
        out.push_back(e);
    }
    return out;
}

Entries PowerMonitorTest::TakeLocks() {
    std::lock_guard<std::mutex> lock(mutex_);
    Entries out;
    // Swapping empties the list, so a call before a case drops the requests of earlier ones.
    out.swap(locks_);
    return out;
}

}  // namespace powertest
