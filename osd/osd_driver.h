// The client of the "OSD1:" stream driver, the camera module's overlay
// engine. One handle for the whole process, shared by every page.
//
// Every command packs its arguments into the command's input buffer
// (little-endian, reserved bytes 0) and sends it with no output buffer.
// While the driver is closed every command sends nothing and returns false,
// so pages may be driven before bring-up or after teardown. The results are
// the driver's; callers are free to ignore them.
//
// Address fields carry a reference to the caller's record (or tile buffer)
// that the driver resolves for that one request; a null record is sent
// as 0.
#pragma once

#include <cstdint>

#include "osd/osd_records.h"

constexpr uint32_t IOCTL_OSD_SET_WINDOW_ENABLE = 0x1001;
constexpr uint32_t IOCTL_OSD_SET_WINDOW_SIZE = 0x1002;
constexpr uint32_t IOCTL_OSD_SET_WINDOW_POSITION = 0x1003;
constexpr uint32_t IOCTL_OSD_SET_WINDOW_ATTR = 0x1004;
constexpr uint32_t IOCTL_OSD_FILL_WINDOW = 0x1007;
constexpr uint32_t IOCTL_OSD_PUT_TILE = 0x1008;
constexpr uint32_t IOCTL_OSD_GET_CELL_ATTR = 0x100A;
constexpr uint32_t IOCTL_OSD_CLEAR_RUN = 0x100C;
constexpr uint32_t IOCTL_OSD_SET_BLOCK_ATTR = 0x100E;
constexpr uint32_t IOCTL_OSD_LOAD_TILES = 0x1012;

// The fill code the front end fills windows with (a blank fill).
constexpr uint8_t OSD_FILL_BLANK = 32;
// The blank tile.
constexpr uint8_t OSD_TILE_BLANK = 255;
// Bytes of one tile pattern (12 x 16 pixels, two 6-bit groups a row).
constexpr uint32_t OSD_TILE_BYTES = 32;
// The pause before every tile upload.
constexpr uint32_t OSD_LOAD_TILES_PAUSE_MS = 20;

class OsdDriver {
  public:
    // Opens "OSD1:" unless a handle is held. True when a handle is held
    // afterwards.
    static bool Open();
    // Closes and forgets the handle; false when none was held.
    static bool Close();
    static bool IsOpen();

    static bool SetWindowEnable(uint8_t window, uint32_t on);
    // 0 rows and 0 columns collapse the window.
    static bool SetWindowSize(uint8_t window, uint8_t rows, uint8_t columns);
    static bool SetWindowPosition(uint8_t window, int32_t x, int32_t y);
    static bool SetWindowAttr(uint8_t window, const OsdGeometryRecord& geometry);
    static bool FillWindow(uint8_t window, uint8_t rows, uint8_t columns, uint8_t code,
                           const OsdAttrRecord* record);
    // record may be null.
    static bool PutTile(uint8_t window, uint8_t row, uint8_t column, uint8_t tile,
                        const OsdAttrRecord* record);
    // The driver copies the cell's record into *record; it is filled when
    // the call returns true.
    static bool GetCellAttr(uint8_t window, uint8_t row, uint8_t column, OsdAttrRecord* record);
    // record may be null.
    static bool ClearRun(uint8_t window, uint8_t row, uint8_t column, uint8_t count,
                         const OsdAttrRecord* record);
    static bool SetBlockAttr(uint8_t window, uint32_t column, uint32_t row, uint32_t width,
                             uint32_t height, uint8_t windowColumns, uint8_t windowRows,
                             const OsdAttrRecord* record);
    // Waits 20 ms (also while closed), then uploads count tiles from the
    // buffer (tileBytes long) into the tile store from tile first on.
    static bool LoadTiles(const uint8_t* tiles, uint32_t tileBytes, uint8_t first, uint8_t count);
};
