// The main menu as the user sees it: the real artwork drawn on an
// 800 x 480 screen over a black camera picture, compared pixel by pixel
// with the stored picture. QZ_UPDATE_GOLDEN=1 rewrites the stored picture.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include "osd/osd_item_table.h"
#include "pages/main_menu_page.h"
#include "platform/host/control.h"
#include "sim/osd/png_io.h"
#include "tests/osd/osd_fixtures.h"

namespace {

namespace fs = std::filesystem;

std::string SourceDir() {
    const char* dir = std::getenv("QZ_SOURCE_DIR");
    return dir != nullptr ? dir : QZ_DEFAULT_SOURCE_DIR;
}

TEST(MainMenuGolden, BarOverBlackMatchesTheStoredPicture) {
    const fs::path assets = fs::path(SourceDir()) / "assets" / "OSDBMP";
    const fs::path golden =
        fs::path(SourceDir()) / "tests" / "pages" / "golden" / "main_menu_800x480.png";
    for (const char* name :
         {"Recorder.bmp", "RePlay.bmp", "PreviewLock.bmp", "Setting.bmp", "Return.bmp"}) {
        if (!fs::exists(assets / name)) {
            GTEST_SKIP() << "the artwork is missing (" << (assets / name).string()
                         << "): generate assets/OSDBMP first";
        }
    }
    osdtest::TempDisk disk;
    std::error_code error;
    const fs::path program = fs::path(disk.root()) / "Apps" / "Orvetta";
    fs::create_directories(program, error);
    ASSERT_FALSE(error) << error.message();
    // Copies, not links: the disk refuses links.
    fs::copy(assets, program / "OSDBMP", fs::copy_options::recursive, error);
    ASSERT_FALSE(error) << error.message();
    plat::host::SetModuleFileName("\\Apps\\Orvetta\\QZOrvetta.exe");

    OsdItemTable::Clear();
    MainMenuPage::ResetMemory();
    osdtest::OsdRig rig;
    MainMenuPage page;
    page.Create(800, 480);
    page.Redraw();
    page.SetVisible(MainMenuPage::kWindow, 1);
    EXPECT_EQ(plat::host::TakeTraces(), "");
    EXPECT_EQ(rig.engine.Refused(), 0u);
    const osdsim::Frame black(800, 480, 0x000000);
    const osdsim::Frame frame = rig.engine.Render(800, 480, &black);
    OsdItemTable::Clear();
    MainMenuPage::ResetMemory();

    const char* update = std::getenv("QZ_UPDATE_GOLDEN");
    if (update != nullptr && std::string(update) == "1") {
        fs::create_directories(golden.parent_path(), error);
        std::string why;
        ASSERT_TRUE(osdsim::WritePng(golden.string(), frame, &why)) << why;
        GTEST_SKIP() << "rewrote " << golden.string();
    }
    osdsim::Frame stored;
    std::string why;
    ASSERT_TRUE(osdsim::ReadPng(golden.string(), &stored, &why))
        << golden.string() << ": " << why << " (run with QZ_UPDATE_GOLDEN=1 to create it)";
    ASSERT_EQ(stored.width, frame.width);
    ASSERT_EQ(stored.height, frame.height);
    int differing = 0;
    int firstX = -1;
    int firstY = -1;
    for (int y = 0; y < frame.height; ++y) {
        for (int x = 0; x < frame.width; ++x) {
            if (stored.At(x, y) != frame.At(x, y)) {
                if (differing++ == 0) {
                    firstX = x;
                    firstY = y;
                }
            }
        }
    }
    if (differing != 0) {
        const char* bin = std::getenv("QZ_BINARY_DIR");
        const std::string actual =
            std::string(bin != nullptr ? bin : "/tmp") + "/main_menu_800x480.actual.png";
        osdsim::WritePng(actual, frame);
        ADD_FAILURE() << differing << " pixels differ, the first at (" << firstX << ", " << firstY
                      << "); this run's picture: " << actual;
    }
}

}  // namespace
