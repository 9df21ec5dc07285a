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
#include "platform/portable/control.h"
#include "tests/osd/osd_fixtures.h"
#include "tests/pages/golden.h"

namespace {

namespace fs = std::filesystem;

TEST(MainMenuGolden, BarOverBlackMatchesTheStoredPicture) {
    const fs::path assets = fs::path(pagestest::SourceDir()) / "assets" / "OSDBMP";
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

    pagestest::ExpectGolden(frame, "main_menu_800x480");
}

}  // namespace
