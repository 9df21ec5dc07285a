// The power and instance monitor on the real main window, against the
// recording controller double, the fake head unit (power records in, window
// calls and driver requests out) and the camera module's models behind the
// fake serial port and "DVR1:" (the commands, the power and the LED). The
// clock is virtual: every pause is a journal entry.
//
// Each test runs the window until the monitor has ended. Its one tick step
// first makes sure the monitor waits (a second launch: once the window has
// come forward the monitor has registered for power notifications), then
// plays the case, then ends the monitor and waits for it (bounded, pumping
// the window's sent messages). The journal after that first bring-forward
// is the case, in words:
//   "send RECORD_STOP", "send TIME clock 2024-05-05 03:17:12": a burst the
//   module took without fault ("send RECORD_STOP ! 5 copies" otherwise);
//   "dvr power 1", "dvr led 0": what the "DVR1:" model was switched to;
//   "osd window 1 off": an OSD window hidden;
//   "controller ShowActivePage": a call of the controller double.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/handle.h"
#include "platform/power.h"
#include "shell/recorder_dialog.h"
#include "tests/fakes/camera_module.h"
#include "tests/fakes/fake_head_unit.h"
#include "tests/fakes/fake_serial.h"
#include "tests/platform/process_child.h"
#include "tests/shell/controller_double.h"

namespace powertest {

using Entries = std::vector<std::string>;

// A power notification record: Message, Flags, Length, the UTF-16 name and
// its terminator.
std::vector<uint8_t> Record(const std::u16string& name, uint32_t message = plat::PBT_TRANSITION,
                            bool terminated = true);

Entries Join(std::initializer_list<Entries> parts);

// What the main window does when it is brought forward, and the page shown
// after it.
extern const Entries kBroughtForward;
extern const Entries kExitSequence;
// The window's teardown, once, after the monitor's WM_DESTROY.
extern const Entries kTeardown;
extern const char kShrunk[];
// Stands for the time command with the clock of the resume.
extern const char kTimeNow[];
extern const Entries kSuspendStart;

class PowerMonitorTest : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;

    // A fresh window state and controller: the module's link open (and the
    // module powered), the DVR mutex made, recording with the settings page
    // shown.
    void Prepare();
    // The settings the monitor reads: auto-run in the start list, the
    // speaker mode in the registry (-1: none), mute and LED beside the
    // program.
    void SetSettings(bool autoRun, int speakerMode, int mute, int led);
    // Both drivers answer every request; each request notes whether
    // "__DVR_MUTEX__" was held meanwhile (seen from another thread), and
    // the test's hook sees it.
    plat::host::DriverReply Driver(const plat::host::DriverRequest& r);
    // Pumps the window's sent messages (in real time, at most about twenty
    // seconds) until the condition holds.
    static bool PumpUntil(const std::function<bool()>& holds);
    // Until the window has come forward once more.
    bool WaitBroughtForward();
    // A second launch, answered: from now on the monitor waits with its
    // notifications requested.
    void Handshake();
    bool MonitorEnded();
    // Ends the monitor through its exit request and waits for it.
    void EndMonitor();
    // Runs the window (background start) with the one step; returns the
    // journal in words after the first bring-forward.
    Entries Run(const std::function<void()>& step);
    // The journal in words (see above), with the bursts the module closed
    // meanwhile; the window's own painting, the ticks and the monitor's
    // start trace left out (they may fall anywhere).
    Entries Words(const Entries& journal);
    Entries TakeLocks();

    testutil::TempDir run_;
    testutil::TempDir disk_;
    fakes::FakeHeadUnit unit_;
    fakes::FakeSerialPort com4_{"COM4:"};
    std::optional<fakes::CameraModule> module_;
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

}  // namespace powertest
