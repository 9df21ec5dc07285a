// A head unit for the controller: a fresh device disk with the program at
// \Apps\Orvetta\QZOrvetta.exe and the shipped artwork, "DVR1:" recorded,
// "OSD1:" routed to the engine model, the module's UART "COM4:" and the GPS
// port "Com1:" as recording fakes, the virtual clock, captured traces and the
// journal on. Every process-wide state the controller and its parts keep is
// reset, so each rig starts like a new process.
//
// The journal is read back as readable lines, in order:
//   "sleep 100", "trace CloseDevice\n", "window pos 0 0 0 0 0 0x4",
//   "sound \Apps\Orvetta\button.wav 0x2001", "wave 521 1 0",
//   "dvr power 1" / "dvr display 0" / "dvr led 2", "open DVR1: ok",
//   "close OSD1:",
//   "osd show 1" / "osd hide 2" / "osd off 4" (window switched off) /
//   "osd load 6 6" (first tile, count); other OSD requests are left out (the
//   screen is checked through the engine instead),
//   "DVR RECORD_STOP #3 x6": one burst on the UART as the camera module
//   model decoded it (its copies, 10 ms apart, and its verdict: see
//   fakes::BurstLine), "DVR TIME x6 clock 2024-05-01 03:08:12",
//   "DVR LANGUAGE x6 language 0", "DVR POSITION x1 N 0.000000 ..."; writes
//   that are not the module's next burst stay as raw "COM4 write ..." lines.
//   "dvr power 1" and the like come from the "DVR1:" driver model.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "controller/recorder_controller.h"
#include "platform/window.h"
#include "sim/osd/osd_engine.h"
#include "tests/fakes/camera_module.h"
#include "tests/fakes/fake_head_unit.h"
#include "tests/fakes/fake_serial.h"

namespace controllertest {

using Lines = std::vector<std::string>;

struct RigOptions {
    int32_t speakerMode = 0;  // the "UseSpeaker" registry value
    std::string dvrSet;       // DvrSet.ini's text; empty: no file
    bool gpsPort = true;      // "Com1:" present
    bool osdDriver = true;    // "OSD1:" present
    bool dvrDriver = true;    // "DVR1:" present
    bool clickSound = true;   // button.wav on the disk
};

// Points on an 800 x 480 screen.
struct Tap {
    int32_t x;
    int32_t y;
};
namespace at {
// Main menu (window 1, bottom of the screen).
constexpr Tap kRecorder{100, 440};
constexpr Tap kRePlay{250, 440};
constexpr Tap kPreviewLock{400, 440};
constexpr Tap kSetting{540, 440};
constexpr Tap kReturn{680, 440};
constexpr Tap kBetweenButtons{150, 440};
constexpr Tap kAboveTheBar{400, 60};
// Playback bar (window 2, the same place).
constexpr Tap kNextUp{80, 440};
constexpr Tap kPlay{200, 440};
constexpr Tap kPreviewStop{320, 440};
constexpr Tap kNextDown{450, 440};
constexpr Tap kPbPreviewLock{560, 440};
constexpr Tap kPbReturn{700, 440};
// Settings page without the sound row (window 4 at 224,136, 352 x 240).
constexpr Tap kFormat{460, 160};
constexpr Tap kAutoRadio{400, 220};
constexpr Tap kManualRadio{520, 220};
constexpr Tap kLedOn{400, 285};
constexpr Tap kLedOff{520, 285};
constexpr Tap kSaveOrFlicker{300, 350};
constexpr Tap kQuit{480, 350};
constexpr Tap kInsideTheSettingsLabels{240, 300};
constexpr Tap kBesideTheSettings{100, 100};
// With the sound row (speaker mode 2 or 3: window 4 at 224,104, 352 x 304).
constexpr Tap kSoundOn{400, 320};
constexpr Tap kSoundOff{520, 320};
constexpr Tap kSaveWithSoundRow{300, 384};
}  // namespace at

inline uint32_t Pack(Tap t) {
    return static_cast<uint32_t>(static_cast<uint16_t>(t.x)) |
           (static_cast<uint32_t>(static_cast<uint16_t>(t.y)) << 16);
}

class ControllerRig {
  public:
    explicit ControllerRig(const RigOptions& options = RigOptions());
    ~ControllerRig();
    ControllerRig(const ControllerRig&) = delete;
    ControllerRig& operator=(const ControllerRig&) = delete;

    RecorderController& c() { return *controller_; }

    // BringUp and StartUp of a start of that kind; the journal up to here
    // is dropped. False when the bring-up failed.
    bool Start(bool background = false);
    // CloseDevice, once (the destructor runs it when no test did).
    void Close();

    // A tap: press, then release; or one half.
    void Tap(controllertest::Tap t);
    void Press(controllertest::Tap t);
    void Release(controllertest::Tap t);
    void Ticks(int n);

    // The journal since the last call, as readable lines.
    Lines Journal();
    // Only the commands on the UART ("RECORD_STOP", "TIME", ...), in order.
    Lines Commands();
    // What the camera module now is, as its models have it: "powered
    // recording picture led 2 sound on 50 Hz" (the words of what is off are
    // left out: "led 0", "sound off", "playback").
    std::string Module();
    // The OSD windows the engine shows ("1", "2", "4"; empty for none).
    std::string Visible() const;
    // "tile 6 in 0xC58415 on 0x000000" for each cell of the window's run.
    Lines Cells(uint8_t window, int row, int column, int count) const;
    // The picture whose tiles the engine holds from tile first on (count
    // tiles): "Recorder2.bmp", "Language_0\Format.bmp", or "unknown tiles".
    std::string TilesShow(uint8_t first, uint8_t count) const;

    // Runs body inside a modal main window of this thread, as the main
    // window's handlers do: taps and ticks reach the controller with that
    // window's handle, and sends to it run its procedure. The window
    // procedure journals the messages it gets ("main got 0x40b"); a WM_PAINT
    // is answered by the default handling.
    void InWindow(const std::function<void()>& body);
    plat::Hwnd window() const { return hwnd_; }
    // Runs once, right after the engine has carried out the next OSD
    // request with that code (inside the controller's call); the next tile
    // upload by default.
    void OnNextOsdRequest(std::function<void()> hook,
                          uint32_t code = osdsim::OsdEngine::kLoadTiles);
    void OnNextTileLoad(std::function<void()> hook) { OnNextOsdRequest(std::move(hook)); }

    // Writes a file at a disk-relative path ("Apps/Orvetta/DvrSet.ini").
    void Put(const std::string& relative, const std::string& text) const;
    std::string Get(const std::string& relative) const;
    fakes::FakeHeadUnit& unit() { return unit_; }
    fakes::FakeSerialPort& com4() { return *com4_; }
    // The camera module behind "COM4" and "DVR1:".
    fakes::CameraModule& module() { return *module_; }
    osdsim::OsdEngine& engine() { return engine_; }
    const std::string& root() const { return root_; }

  private:
    // The journal and the module's log up to here, dropped.
    void DropJournal();
    plat::host::DriverReply Osd(const plat::host::DriverRequest& request);
    static plat::LResult WindowProc(void* self, plat::Hwnd hwnd, uint32_t message,
                                    plat::WParam wParam, plat::LParam lParam);

    std::string root_;
    fakes::FakeHeadUnit unit_;
    mutable std::mutex engineMutex_;
    osdsim::OsdEngine engine_;
    std::function<void()> hook_;
    uint32_t hookCode_ = 0;
    std::optional<fakes::FakeSerialPort> com4_;
    std::optional<fakes::CameraModule> module_;
    std::optional<fakes::FakeSerialPort> com1_;
    std::unique_ptr<RecorderController> controller_;
    plat::Hwnd hwnd_ = plat::kNullWindow;
    const std::function<void()>* body_ = nullptr;
    bool closed_ = false;
};

// The journal view of a journal (see above), with the bursts the module
// closed meanwhile.
Lines View(const std::vector<std::string>& journal, const std::vector<camsim::Burst>& bursts);

// The names of the commands in view lines.
Lines CommandsOf(const Lines& view);

// Lines of view whose text starts with one of the prefixes.
Lines Only(const Lines& view, const std::vector<std::string>& prefixes);

}  // namespace controllertest
