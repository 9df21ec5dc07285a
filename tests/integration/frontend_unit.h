// The real front end and launcher on headunit-sim, for the integration
// tests: a unit booted from a fresh disk with the build's programs, the
// screen positions of the buttons, and the readings the tests assert on
// (the decoded serial log, the OSD windows, the programs' output), all
// through the simulator's API and with bounded waits on conditions.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "tests/integration/sim_harness.h"

namespace fetest {

using nlohmann::json;

struct Point {
    int x;
    int y;
};

// The main menu along the bottom of the 800 x 480 screen (y 408-472).
namespace menu {
constexpr Point kRecorder{112, 440};
constexpr Point kRePlay{256, 440};
constexpr Point kPreviewLock{400, 440};
constexpr Point kSetting{544, 440};
constexpr Point kReturn{688, 440};
}  // namespace menu

// The playback bar in the same place.
namespace bar {
constexpr Point kNextUp{88, 440};
constexpr Point kPlay{208, 440};
constexpr Point kPreviewStop{328, 440};
constexpr Point kNextDown{448, 440};
constexpr Point kPreviewLock{568, 440};
constexpr Point kReturn{712, 440};
}  // namespace bar

// The settings panel with the sound row (UseSpeaker 2 or 3, as the shipped
// registry has it): 14 x 9 cells of 24 x 32 pixels whose first cell is at
// (232, 112).
namespace settings {
constexpr int kCellsX = 232;
constexpr int kCellsY = 112;
constexpr int kRows = 9;
constexpr int kColumns = 14;
constexpr int kCellW = 24;
constexpr int kCellH = 32;
// The middle of an item of the given width in cells.
constexpr Point Item(int row, int column, int width) {
    return {kCellsX + column * kCellW + width * kCellW / 2, kCellsY + row * kCellH + kCellH / 2};
}
constexpr int kAutoRunRow = 2;
constexpr int kAutoColumn = 7;
constexpr int kManualColumn = 11;
constexpr int kLastRow = 8;
constexpr Point kAuto = Item(kAutoRunRow, kAutoColumn, 1);
constexpr Point kManual = Item(kAutoRunRow, kManualColumn, 1);
constexpr Point kSave = Item(kLastRow, 2, 3);
constexpr Point kQuit = Item(kLastRow, 9, 3);
// A radio button shows this tile when selected, the next when not.
constexpr int kRadioOnTile = 12;
constexpr int kRadioOffTile = 13;
}  // namespace settings

constexpr int kMainMenuWindow = 1;
constexpr int kPlaybackWindow = 2;
constexpr int kSettingsWindow = 4;

constexpr uint32_t kLedOn = 2;
constexpr uint32_t kLedOff = 0;

// The run-list entry of the front end when auto-run is on.
constexpr char kAutoRunEntry[] = "Orvetta\\QZOrvetta.exe";
constexpr char kProgram[] = "\\Apps\\Orvetta\\QZOrvetta.exe";

// Readings of a state answer.
bool WindowEnabled(const json& state, int id);
const json* OsdWindow(const json& state, int id);
bool NoWindowEnabled(const json& state);
// The newest "led" / "power" / "display" value the "DVR1:" history holds,
// -1 when there is none.
int LastDvr(const json& state, const char* what);
// The history's values of one kind, oldest first.
std::vector<int> DvrValues(const json& state, const char* what);

// A cell of an enabled window in an /api/osd answer: its tile, or -1 when
// the window is not enabled or has no such cell.
int Tile(const json& osd, int window, int row, int column);
// The cell's foreground colour, -1 as above.
int64_t Foreground(const json& osd, int window, int row, int column);

// Entries of the decoded serial log.
using Entries = std::vector<json>;
// Only the entries whose name is not one of the periodic stamp packets
// (POSITION, LANGUAGE, and TIME unless keepTime).
Entries Commands(const Entries& entries, bool keepTime);
std::vector<std::string> Names(const Entries& entries);
// Entries the module actually received (not those it ignored unpowered).
Entries Received(const Entries& entries);
std::string Describe(const Entries& entries);

class FrontEndUnit {
  public:
    struct Options {
        std::vector<std::string> args;  // more simulator options
        // The unit's clock runs in real time at this speed (0: lockstep
        // unless QZ_INTEG_REALTIME says otherwise, at Speed()).
        double realTimeSpeed = 0;
    };

    FrontEndUnit() = default;
    ~FrontEndUnit();
    FrontEndUnit(const FrontEndUnit&) = delete;
    FrontEndUnit& operator=(const FrontEndUnit&) = delete;

    // A fresh disk laid out from the assets with the build's QZOrvetta and
    // Kickstand; the start list boots the front end in the background.
    testing::AssertionResult Start(const Options& options);
    testing::AssertionResult Start() { return Start(Options{}); }
    // The unit's clock runs in lockstep unless QZ_INTEG_REALTIME is set (to
    // anything but 0): then it runs at Speed (QZ_INTEG_SPEED, else 2).
    static bool Lockstep();
    static double Speed();

    simtest::Sim& Sim() { return sim_; }
    std::string Root() const { return sim_.Root(); }
    json State();
    json Osd();
    // Polls the state until holds is true; the failure names what was
    // awaited and shows the last state.
    testing::AssertionResult WaitFor(const std::string& what,
                                     const std::function<bool(const json&)>& holds,
                                     json* last = nullptr);

    // The decoded serial log after entry n (0: all of it).
    Entries Serial(uint64_t after = 0);
    // The number of log entries so far: a mark for Serial(after).
    uint64_t SerialMark();
    // Waits until the log after the mark holds an entry that matches.
    testing::AssertionResult WaitForEntry(uint64_t after, const std::string& name,
                                          Entries* entries = nullptr);

    // The user-interface thread is done with what it was doing: two ticks
    // (they run on it, one a second) have sent their packets since. A tap
    // made while a release is still being handled would be discarded by
    // the release's drain of the message queue, so a tap that follows
    // another waits for this. Only where the ticks send (not while the
    // playback bar is shown).
    testing::AssertionResult WaitForUiThread();

    // The programs' output lines kept by the unit, oldest first.
    std::vector<std::string> Console();
    // How many lines end with the text (a line is "Program.exe[pid]: text").
    int CountLines(const std::string& text);
    // Waits until n such lines have come (the output reaches the unit on a
    // path of its own), then fails if there are more.
    testing::AssertionResult WaitForLines(const std::string& text, int n);

    testing::AssertionResult Tap(Point p, std::string* target = nullptr);
    testing::AssertionResult Post(const std::string& path, const json& body,
                                  json* answer = nullptr);

    // The boot's background start completed (module powered, recording
    // started, LED set from the settings) and the first tick sent its time
    // and language packets.
    testing::AssertionResult WaitForBackgroundStart(json* last = nullptr);
    // Kickstand through the shell: the running front end comes forward
    // with its main menu (which also shows that its monitor thread waits).
    testing::AssertionResult BringForward(json* last = nullptr);
    // Sets "__Orvetta_exit__" once some program holds it.
    testing::AssertionResult SignalExit();
    // The front end process ended with this exit code.
    testing::AssertionResult WaitForExit(int code, json* last = nullptr);

    // What every test ends with: no bad packet on the module's line, no
    // sanitizer report from the simulator or any of its programs, and the
    // simulator ends cleanly.
    void ExpectCleanEnd();

  private:
    simtest::Sim sim_;
};

}  // namespace fetest
