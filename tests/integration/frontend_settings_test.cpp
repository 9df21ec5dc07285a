// The settings page of the real front end: a choice made with the radio
// buttons is stored by Save and shown when the page is opened again.
#include <gtest/gtest.h>

#include <string>

#include "tests/integration/frontend_unit.h"

namespace fetest {
namespace {

// A missing file, section or key makes at() throw, so the entry has to exist even with auto-run
// off; Save then leaves a single space in it.
std::string AutoRunValue(const json& state) {
    return state.at("settings").at("index.ini").at("Run").at("Orvetta").get<std::string>();
}

// Both tiles are compared, so two selected or two cleared radios fail. Tile gives -1 for a cell it
// cannot find, which equals neither 12 nor 13, and the pair is then false.
bool RadioPair(const json& osd, int selectedColumn, int otherColumn) {
    return Tile(osd, kSettingsWindow, settings::kAutoRunRow, selectedColumn) ==
               settings::kRadioOnTile &&
           Tile(osd, kSettingsWindow, settings::kAutoRunRow, otherColumn) ==
               settings::kRadioOffTile;
}

TEST(FrontEndSettings, SaveStoresAManualStartAndTheReopenedPageShowsIt) {
    FrontEndUnit unit;
    ASSERT_TRUE(unit.Start());
    ASSERT_TRUE(unit.WaitForBackgroundStart());
    ASSERT_TRUE(unit.BringForward());
    json s = unit.State();
    ASSERT_EQ(AutoRunValue(s), kAutoRunEntry);
    // The tap positions hold for this layout only. kSave, three cells wide in row 8, has its
    // middle at x = 232 + 2 * 24 + 3 * 24 / 2 = 316 and y = 112 + 8 * 32 + 16 = 384.
    ASSERT_EQ(s.at("registry").at("HKEY_LOCAL_MACHINE\\Drivers\\BuiltIn\\DVR").at("UseSpeaker"), 3)
        << "the page below is laid out with the sound row";
    const uint64_t mark = unit.SerialMark();

    ASSERT_TRUE(unit.Tap(menu::kSetting));
    ASSERT_TRUE(unit.WaitFor(
        "the settings page",
        [](const json& st) {
            return WindowEnabled(st, kSettingsWindow) && !WindowEnabled(st, kMainMenuWindow);
        },
        &s));
    // The pointer leads into s, so it must not be used once a later WaitFor has overwritten s.
    const json* panel = OsdWindow(s, kSettingsWindow);
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(panel->at("x"), settings::kCellsX);
    EXPECT_EQ(panel->at("y"), settings::kCellsY);
    EXPECT_EQ(panel->at("rows"), settings::kRows);
    EXPECT_EQ(panel->at("columns"), settings::kColumns);
    EXPECT_TRUE(RadioPair(unit.Osd(), settings::kAutoColumn, settings::kManualColumn))
        << "the stored auto-run shown: " << unit.Osd().dump();
    ASSERT_TRUE(unit.WaitForUiThread());

    // Manual chosen: the radios follow, nothing is stored yet.
    ASSERT_TRUE(unit.Tap(settings::kManual));
    // The polled state is ignored: each round fetches the OSD anew, because Tile needs the cells
    // of that answer.
    ASSERT_TRUE(unit.WaitFor("the manual radio selected", [&](const json&) {
        return RadioPair(unit.Osd(), settings::kManualColumn, settings::kAutoColumn);
    }));
    EXPECT_EQ(AutoRunValue(unit.State()), kAutoRunEntry) << "stored before Save";
    ASSERT_TRUE(unit.WaitForUiThread());

    ASSERT_TRUE(unit.Tap(settings::kSave));
    ASSERT_TRUE(unit.WaitFor(
        "the choice stored and the main menu back",
        [](const json& st) {
            // All three conditions must hold in one snapshot, so the LED check below reads the
            // same state in which the choice was found stored.
            return AutoRunValue(st) == " " && WindowEnabled(st, kMainMenuWindow) &&
                   !WindowEnabled(st, kSettingsWindow);
        },
        &s));
    EXPECT_EQ(s.at("settings").at("DvrSet.ini").at("DefaultSetting").at("LedStatus"), "1")
        << "the LED choice was left alone";
    ASSERT_TRUE(unit.WaitForUiThread());

    // Opened again, the page shows what is stored.
    ASSERT_TRUE(unit.Tap(menu::kSetting));
    ASSERT_TRUE(unit.WaitFor("the settings page again",
                             [](const json& st) { return WindowEnabled(st, kSettingsWindow); }));
    EXPECT_TRUE(RadioPair(unit.Osd(), settings::kManualColumn, settings::kAutoColumn))
        << unit.Osd().dump();
    ASSERT_TRUE(unit.WaitForUiThread());
    ASSERT_TRUE(unit.Tap(settings::kQuit));
    ASSERT_TRUE(unit.WaitFor(
        "the main menu after Quit",
        [](const json& st) {
            return WindowEnabled(st, kMainMenuWindow) && !WindowEnabled(st, kSettingsWindow);
        },
        &s));
    EXPECT_EQ(AutoRunValue(s), " ");
    // The page's choices send the module nothing.
    EXPECT_TRUE(Commands(unit.Serial(mark), false).empty()) << Describe(unit.Serial(mark));
    unit.ExpectCleanEnd();
}

}  // namespace
}  // namespace fetest
