// The buttons the front end's pages put on the OSD, as the unit sees them:
// a name for each (what the page shows there) and the screen rectangle
// where a tap reaches it, derived from the engine's windows and cells. The
// page's overlay draws them; nothing of the front end is asked.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sim/osd/osd_engine.h"

namespace headunit {

// One button of a page: its cells in the window and how far its hit
// rectangle reaches beyond them (fingers are wide on the settings page).
struct ButtonSpec {
    uint8_t window;  // 1 main menu, 2 playback bar, 4 settings page
    int32_t id;      // the front end's item id
    const char* name;
    int8_t row;  // -1: the window's last row
    uint8_t column;
    uint8_t height;
    uint8_t width;
    int8_t growLeft, growTop, growRight, growBottom;
    bool soundRow;      // only while the settings page has its sound row
    uint8_t firstTile;  // not 0: only while the button's first cell shows it
};

// Every button of the three pages.
const std::vector<ButtonSpec>& ButtonTable();

struct OsdButton {
    uint8_t window = 0;
    int32_t id = 0;
    std::string name;
    int32_t x = 0;  // screen pixels, clamped to the screen
    int32_t y = 0;
    int32_t w = 0;
    int32_t h = 0;
};

// The buttons of one window as it stands now (enabled or not).
std::vector<OsdButton> WindowButtons(const osdsim::OsdEngine::Window& window, int screenWidth,
                                     int screenHeight);
// The buttons of the windows shown now, bottom window first.
std::vector<OsdButton> ShownButtons(const osdsim::OsdEngine& engine, int screenWidth,
                                    int screenHeight);

}  // namespace headunit
