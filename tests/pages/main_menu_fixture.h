// The main menu on a test disk: \Apps\Orvetta\QZOrvetta.exe with small
// pictures of its own for every button look, each one distinct so the
// tiles in the engine tell which file they came from.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "osd/osd_item_table.h"
#include "pages/main_menu_page.h"
#include "platform/portable/control.h"
#include "tests/osd/osd_fixtures.h"

namespace mainmenutest {

struct Picture {
    const char* name;  // under OSDBMP
    uint32_t seed;
};

inline const std::vector<Picture>& Pictures() {
    static const std::vector<Picture> pictures = {
        {"Recorder.bmp", 10}, {"Recorder2.bmp", 20},   {"RePlay.bmp", 30},
        {"RePlay2.bmp", 40},  {"PreviewLock.bmp", 50}, {"PreviewLock2.bmp", 60},
        {"Setting.bmp", 70},  {"Setting2.bmp", 80},    {"Return.bmp", 90},
        {"Return2.bmp", 100},
    };
    return pictures;
}

class MainMenuFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        OsdItemTable::Clear();
        MainMenuPage::ResetMemory();
        plat::host::SetModuleFileName("\\Apps\\Orvetta\\QZOrvetta.exe");
        for (const Picture& p : Pictures()) {
            const auto ink = osdtest::NumberedInk(p.seed, 36);
            // Half the pictures 1-bit, half 24-bit.
            disk_.Write(std::string("Apps\\Orvetta\\OSDBMP\\") + p.name,
                        osdtest::MakeBmp(36, 32, p.seed % 20 == 0 ? 1 : 24, ink));
            byTiles_[osdtest::ExpectedTiles(36, 32, ink)] = p.name;
        }
        plat::host::TakeTraces();
    }
    void TearDown() override {
        OsdItemTable::Clear();
        MainMenuPage::ResetMemory();
    }

    // The picture whose tiles the engine holds from tile first on (6 tiles).
    std::string TilesShow(uint8_t first) const {
        std::vector<uint8_t> tiles;
        for (int t = 0; t < 6; ++t) {
            const auto pattern = rig_.engine.GetTile(static_cast<uint8_t>(first + t));
            tiles.insert(tiles.end(), pattern.begin(), pattern.end());
        }
        auto it = byTiles_.find(tiles);
        return it == byTiles_.end() ? std::string("unknown tiles") : it->second;
    }

    // The file a load request carried.
    std::string Uploaded(const fakes::FakeHeadUnit::Request& r) const {
        if (r.regions.empty()) {
            return "no region";
        }
        auto it = byTiles_.find(r.regions[0].bytes);
        return it == byTiles_.end() ? std::string("unknown tiles") : it->second;
    }

    // What the engine shows in the cells of a button at column: 2 rows of
    // 3, "tile N in FG on BG" for each.
    std::vector<std::string> ButtonCells(int column) const {
        std::vector<std::string> out;
        for (int r = 0; r < 2; ++r) {
            for (int c = 0; c < 3; ++c) {
                out.push_back(rig_.engine.DescribeCell(1, r, column + c));
            }
        }
        return out;
    }

    static std::vector<std::string> Shows(int firstTile, const char* colours) {
        std::vector<std::string> out;
        for (int i = 0; i < 6; ++i) {
            out.push_back("tile " + std::to_string(firstTile + i) + " in " + colours);
        }
        return out;
    }

    osdtest::TempDisk disk_;
    osdtest::OsdRig rig_;
    std::map<std::vector<uint8_t>, std::string> byTiles_;
    MainMenuPage page_;
};

}  // namespace mainmenutest
