// A model of the camera module's overlay (OSD) engine behind the "OSD1:"
// driver: it carries out the driver's requests as the engine would and
// renders what the screen shows. Used by the simulated head unit and by the
// tests; see README.md beside this file for what the engine makes of the
// records, codes and flags.
//
// It is the device side of a protocol: every request is checked (size,
// window, ranges, reserved bytes, the memory its address fields name), and
// a bad one is refused and counted, never trusted.
#pragma once

#include <array>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "platform/portable/head_unit.h"
#include "sim/osd/frame.h"

namespace osdsim {

using Record = std::array<uint8_t, 20>;
using TilePattern = std::array<uint8_t, 32>;

// Colours and flags of an attribute record (little-endian colour words).
uint32_t RecordForeground(const Record& r);
uint32_t RecordBackground(const Record& r);
inline bool RecordTransparent(const Record& r) {
    return r[13] == 1;
}
inline bool RecordBorder(const Record& r) {
    return r[14] == 1;
}

class OsdEngine {
  public:
    // Request codes of the driver.
    static constexpr uint32_t kSetWindowEnable = 0x1001;
    static constexpr uint32_t kSetWindowSize = 0x1002;
    static constexpr uint32_t kSetWindowPosition = 0x1003;
    static constexpr uint32_t kSetWindowAttr = 0x1004;
    static constexpr uint32_t kFillWindow = 0x1007;
    static constexpr uint32_t kPutTile = 0x1008;
    static constexpr uint32_t kGetCellAttr = 0x100A;
    static constexpr uint32_t kClearRun = 0x100C;
    static constexpr uint32_t kSetBlockAttr = 0x100E;
    static constexpr uint32_t kLoadTiles = 0x1012;

    // Tiles 0-254 are loadable; 255 is the blank tile.
    static constexpr int kLoadableTiles = 255;
    static constexpr uint8_t kBlankTile = 255;
    // The one fill code the engine knows: the space, a blank fill.
    static constexpr uint8_t kFillSpace = 32;
    // SetBlockAttr's tile byte: 255 = keep the cells' tiles.
    static constexpr uint8_t kKeepTiles = 255;

    // Draw order: later windows cover earlier ones.
    static constexpr uint8_t kWindowOrder[3] = {1, 2, 4};

    struct Cell {
        uint8_t tile = kBlankTile;
        Record attr{};
    };

    struct Window {
        uint8_t id = 0;
        bool enabled = false;
        int32_t x = 0;  // screen position of the first cell
        int32_t y = 0;
        uint8_t rows = 0;
        uint8_t columns = 0;
        Record geometry{};
        Record record{};          // the window's own record (from the fill)
        std::vector<Cell> cells;  // rows * columns, reading order
        // When it was last enabled, in enables since power-on (0: never):
        // the window shown last is the one with the highest count.
        uint64_t shownAt = 0;

        int CellWidth() const { return 12 * (geometry[3] + 1); }
        int CellHeight() const { return 2 * (geometry[0] + 8 * (geometry[2] + 1)); }
        int ScaleX() const { return geometry[3] + 1; }
        int ScaleY() const { return geometry[2] + 1; }
        int MarginX() const { return geometry[8] == 1 ? geometry[17] + 1 : 0; }
        int MarginY() const { return geometry[8] == 1 ? (geometry[16] + 1) / 2 : 0; }
    };

    OsdEngine();

    // Carries out one request of the driver. Refused requests give a failed
    // reply; GetCellAttr writes the cell's record into the region its
    // address names.
    plat::host::DriverReply Execute(const plat::host::DriverRequest& request);

    // --- what the engine holds ---
    bool GetWindow(uint8_t window, Window* out) const;
    bool GetCell(uint8_t window, int row, int column, Cell* out) const;
    // "tile 6 in 0xFFFFFF on 0x000000", "blank in ...", or "no cell".
    std::string DescribeCell(uint8_t window, int row, int column) const;
    TilePattern GetTile(uint8_t index) const;
    // Every window with its cells, as text.
    std::string Dump() const;

    // The screen: the underlay (the camera picture; black when null), then
    // the enabled windows in kWindowOrder.
    Frame Render(int width, int height, const Frame* underlay = nullptr) const;
    // The visible windows painted over a frame that holds the picture below.
    void RenderOnto(Frame* frame) const;

    // --- the engine's own accounting ---
    uint64_t Requests() const;
    uint64_t Refused() const;
    // Why requests were refused since the last call ("0x1008: row 2 of 2").
    std::vector<std::string> TakeRefusals();

    // Back to power-on: empty tiles, windows disabled and 0 x 0.
    void Reset();

    // One tile pattern at (x, y), every pixel scaled sx x sy: ones in the
    // foreground, zeros in the background unless it is transparent.
    // Clipped to the frame.
    static void DrawTile(Frame* frame, int x, int y, const uint8_t* pattern, int sx, int sy,
                         uint32_t foreground, uint32_t background, bool transparent);

  private:
    bool Handle(const plat::host::DriverRequest& request, plat::host::DriverReply* reply,
                std::string* why);
    Window* FindWindow(uint8_t id);
    const Window* FindWindow(uint8_t id) const;

    mutable std::mutex mutex_;
    std::array<TilePattern, kLoadableTiles> tiles_{};
    std::array<Window, 3> windows_{};
    uint64_t requests_ = 0;
    uint64_t refused_ = 0;
    uint64_t shows_ = 0;
    std::vector<std::string> refusals_;
};

}  // namespace osdsim
