/*
 * Turns the engine's windows into named tap rectangles on the screen. A fixed table places each
 * button in the cells of one window; WindowButtons keeps the entries that fit the window's id,
 * size and tiles and converts their cells to pixels. ShownButtons does this for the enabled
 * windows and joins the results. Nothing is remembered between calls, so the answer follows the
 * windows as they are at that moment.
 */
#include "sim/headunit/osd_buttons.h"

#include <algorithm>

namespace headunit {

namespace {

// The settings page has 9 rows with its sound row, 7 without.
constexpr uint8_t kSettingsRowsWithSound = 9;
// First tiles of the two buttons that share the settings page's last row.
constexpr uint8_t kSaveTile = 14;
constexpr uint8_t kFlickerTile = 37;

}  // namespace

const std::vector<ButtonSpec>& ButtonTable() {
    // Built on the first call and kept, so the returned reference stays valid. The values follow
    // the field order of ButtonSpec: after the name come row, column, height, width (height
    // first), then the growth left, top, right and bottom in pixels.
    static const std::vector<ButtonSpec> table = {
        {1, 267, "Recorder", 0, 3, 2, 3, 0, 0, 0, 0, false, 0},
        {1, 268, "RePlay", 0, 9, 2, 3, 0, 0, 0, 0, false, 0},
        {1, 270, "PreviewLock", 0, 15, 2, 3, 0, 0, 0, 0, false, 0},
        {1, 271, "Setting", 0, 21, 2, 3, 0, 0, 0, 0, false, 0},
        {1, 266, "Return", 0, 27, 2, 3, 0, 0, 0, 0, false, 0},
        {2, 522, "NextUp", 0, 2, 2, 3, 0, 0, 0, 0, false, 0},
        {2, 524, "Play", 0, 7, 2, 3, 0, 0, 0, 0, false, 0},
        {2, 525, "PreviewStop", 0, 12, 2, 3, 0, 0, 0, 0, false, 0},
        {2, 523, "NextDown", 0, 17, 2, 3, 0, 0, 0, 0, false, 0},
        {2, 526, "PreviewLock", 0, 22, 2, 3, 0, 0, 0, 0, false, 0},
        {2, 527, "Return", 0, 28, 2, 3, 0, 0, 0, 0, false, 0},
        {4, 771, "Format", 0, 8, 1, 3, 10, 10, 10, 10, false, 0},
        {4, 774, "Auto run", 2, 7, 1, 1, 10, 10, 30, 10, false, 0},
        {4, 775, "Manual run", 2, 11, 1, 1, 10, 10, 30, 10, false, 0},
        {4, 791, "LED on", 4, 7, 1, 1, 10, 10, 30, 10, false, 0},
        {4, 792, "LED off", 4, 11, 1, 1, 10, 10, 30, 10, false, 0},
        {4, 796, "Sound on", 6, 7, 1, 1, 10, 10, 30, 10, true, 0},
        {4, 797, "Sound off", 6, 11, 1, 1, 10, 10, 30, 10, true, 0},
        {4, 783, "Save", -1, 2, 1, 3, 10, 10, 10, 10, false, kSaveTile},
        {4, 785, "50/60 Hz", -1, 2, 1, 3, 10, 10, 10, 10, false, kFlickerTile},
        {4, 784, "Quit", -1, 9, 1, 3, 10, 10, 10, 10, false, 0},
    };
    return table;
}

std::vector<OsdButton> WindowButtons(const osdsim::OsdEngine::Window& w, int screenWidth,
                                     int screenHeight) {
    std::vector<OsdButton> out;
    if (w.rows == 0 || w.columns == 0) {
        return out;
    }
    // Without its sound row the page has 7 rows, and row 6 is then the last one. The size check
    // below would let the sound buttons through there, onto the row of Save and Quit; this flag
    // keeps them out.
    const bool sound = w.id == 4 && w.rows == kSettingsRowsWithSound;
    for (const ButtonSpec& b : ButtonTable()) {
        if (b.window != w.id || (b.soundRow && !sound)) {
            continue;
        }
        // With 9 rows, -1 becomes row 8; with 7 rows, row 6.
        const int row = b.row < 0 ? w.rows - 1 : b.row;
        if (row + b.height > w.rows || b.column + b.width > w.columns) {
            continue;
        }
        if (b.firstTile != 0) {
            // Save and 50/60 Hz claim the same cells, so the tile in the first one decides which
            // is reported. Cells are stored row by row: row 8, column 2 of a window 20 columns
            // wide is index 162.
            const size_t i = static_cast<size_t>(row) * w.columns + b.column;
            if (i >= w.cells.size() || w.cells[i].tile != b.firstTile) {
                continue;
            }
        }
        // For "Auto run" (column 7, width 1, growth 10 and 30) in a window at x 0 with cells 12
        // pixels wide, left is 74 and right is 126.
        const int left = w.x + b.column * w.CellWidth() - b.growLeft;
        const int top = w.y + row * w.CellHeight() - b.growTop;
        const int right = w.x + (b.column + b.width) * w.CellWidth() + b.growRight;
        const int bottom = w.y + (row + b.height) * w.CellHeight() + b.growBottom;
        OsdButton button;
        button.window = w.id;
        button.id = b.id;
        button.name = b.name;
        button.x = std::max(0, left);
        button.y = std::max(0, top);
        // Measured from the clamped corner, so a part cut off at the left or top also shortens the
        // size. A button wholly off the screen ends at zero or less and is dropped below.
        button.w = std::min(screenWidth, right) - button.x;
        button.h = std::min(screenHeight, bottom) - button.y;
        if (button.w > 0 && button.h > 0) {
            out.push_back(button);
        }
    }
    return out;
}

std::vector<OsdButton> ShownButtons(const osdsim::OsdEngine& engine, int screenWidth,
                                    int screenHeight) {
    std::vector<OsdButton> out;
    for (uint8_t id : osdsim::OsdEngine::kWindowOrder) {
        osdsim::OsdEngine::Window w;
        if (engine.GetWindow(id, &w) && w.enabled) {
            const std::vector<OsdButton> buttons = WindowButtons(w, screenWidth, screenHeight);
            out.insert(out.end(), buttons.begin(), buttons.end());
        }
    }
    return out;
}

}  // namespace headunit
