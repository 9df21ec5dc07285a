// The common base of the OSD pages: per-window layout (cell size, margins,
// grid, origin), the page's own visible-window mask, the window and item
// operations on top of OsdDriver and OsdItemTable, and the machinery every
// page shares: its items as a table, loading a picture into tiles, and the
// memory of the pressed item.
//
// Every per-window member has three slots, for window 1, 2 and 4 in that
// order. A layout or window operation (other than SetVisible) called with
// another window id does nothing, and leaves its outputs untouched.
//
// Rectangles are half-open: right and bottom lie just outside.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

#include "osd/osd_records.h"

// The OSD windows; the same value is the window's bit in visibleMask.
constexpr uint8_t OSD_WINDOW_MAIN_MENU = 1;
constexpr uint8_t OSD_WINDOW_PLAYBACK = 2;
constexpr uint8_t OSD_WINDOW_SETTINGS = 4;

// Looks of a button (ItemLook): low byte 1 normal, 2 pressed; the high byte
// picks a picture variant.
constexpr uint32_t LOOK_NORMAL = 1;
constexpr uint32_t LOOK_PRESSED = 2;
constexpr uint32_t LOOK_RELEASE = 8;
constexpr uint32_t LOOK_RECORD = 257;
constexpr uint32_t LOOK_RECORD_PRESSED = 258;
// With LOOK_RELEASE: release the item pressed last.
constexpr int32_t NO_ITEM = -1;

// Colours (0xRRGGBB).
constexpr uint32_t COLOUR_WHITE = 0xFFFFFF;
constexpr uint32_t COLOUR_BLACK = 0x000000;
constexpr uint32_t COLOUR_HIGHLIGHT = 0xC58415;
constexpr uint32_t COLOUR_BLUE = 0x0000FF;

// The which argument of SetItemColours.
constexpr uint32_t OSD_COLOUR_BACKGROUND = 1;
constexpr uint32_t OSD_COLOUR_FOREGROUND = 2;
constexpr uint32_t OSD_COLOUR_BOTH = 3;

struct OsdPoint {
    int32_t x;
    int32_t y;
};

struct OsdSize {
    int32_t width;
    int32_t height;
};

struct OsdRect {
    int32_t left;
    int32_t top;
    int32_t right;
    int32_t bottom;

    bool Contains(int32_t x, int32_t y) const {
        return x >= left && x < right && y >= top && y < bottom;
    }
};

// A picture for every look of its item (for items whose look picks no
// picture of its own).
constexpr uint32_t OSD_ANY_LOOK = 0;

// One picture of an item: the file (relative to the folder the page loads
// from) shown for a look, or for any look.
struct OsdPicture {
    uint32_t look;
    const char* file;  // null: no picture for this slot
};

// One row of a page's item table.
struct OsdPageItem {
    int32_t id;
    uint8_t row;
    uint8_t column;
    uint8_t height;
    uint8_t width;
    uint8_t firstTile;  // where the item's picture goes in the tile store
    int8_t rectSlot;    // slot of the hit rectangle, -1 for none
    int8_t attrSlot;    // slot of the record the item is drawn with
    OsdPicture pictures[2];
};

// A page's items, all in one window, in the order they are registered.
struct OsdPageTable {
    uint8_t window;
    const OsdPageItem* items;
    size_t count;

    const OsdPageItem* Find(int32_t id) const;
    // The picture of the item for the look (an exact match, or a picture
    // for OSD_ANY_LOOK), or null.
    const char* Picture(int32_t id, uint32_t look, uint8_t* firstTile) const;
};

class OsdPage {
  public:
    // --- layout state, per window slot (1, 2, 4) ---
    OsdPoint origin[3] = {};
    OsdSize cellSize[3] = {};
    OsdSize margin[3] = {};  // horizontal (width), vertical (height)
    uint8_t rows[3] = {};
    uint8_t columns[3] = {};
    // Windows this page made visible: bit value = window id. A press reads
    // it without the shared mutex while another thread may show or hide the
    // page under it.
    class WindowMask {
      public:
        WindowMask() = default;
        WindowMask(const WindowMask& o) : bits_(o.bits_.load(std::memory_order_relaxed)) {}
        WindowMask& operator=(const WindowMask& o) {
            return *this = o.bits_.load(std::memory_order_relaxed);
        }
        WindowMask& operator=(uint8_t v) {
            bits_.store(v, std::memory_order_relaxed);
            return *this;
        }
        operator uint8_t() const { return bits_.load(std::memory_order_relaxed); }
        void Set(uint8_t window) { bits_.fetch_or(window, std::memory_order_relaxed); }
        void Clear(uint8_t window) {
            bits_.fetch_and(static_cast<uint8_t>(~window), std::memory_order_relaxed);
        }

      private:
        std::atomic<uint8_t> bits_{0};
    };
    WindowMask visibleMask;

    // Cell size and margins from the geometry record, and the grid.
    void SetWindowLayout(uint8_t window, uint8_t rowCount, uint8_t columnCount,
                         OsdGeometryRecord geometry);
    bool GetWindowSize(uint8_t window, int32_t* width, int32_t* height) const;
    // The origin is the requested position plus the margins.
    void PlaceWindow(uint8_t window, int32_t x, int32_t y);
    bool GetOrigin(uint8_t window, int32_t* x, int32_t* y) const;
    bool GetCellSize(uint8_t window, int32_t* width, int32_t* height) const;
    // From the origin over the window's full size (so one border beyond the
    // far edges).
    bool GetWindowRect(uint8_t window, OsdRect* rect) const;
    // The item's cells on screen; an all-zero rectangle and false when the
    // table does not hold the item.
    bool GetItemRect(int32_t id, OsdRect* rect) const;

    // Geometry, grid, position and a blank fill with the window's record.
    void SetUpWindow(uint8_t window, OsdGeometryRecord geometry, const OsdAttrRecord* windowAttr);
    // Collapses the window's grid to 0 x 0.
    void SwitchOffWindow(uint8_t window);
    // Any window value: updates visibleMask and shows or hides the window.
    void SetVisible(uint8_t window, uint32_t on);
    // Block mode (record with block drawing 1): consecutive tiles from
    // firstTile in reading order, wrapping modulo 256; 255 blanks every
    // cell. Otherwise one tile in the item's first row (centred in a wider
    // item) or, for 255, a blank run.
    void DrawItem(uint8_t firstTile, int32_t id, const OsdAttrRecord* record);
    // Rewrites the colours of the item's cells from the record of its
    // top-left cell (which: OSD_COLOUR_FOREGROUND | OSD_COLOUR_BACKGROUND).
    void SetItemColours(int32_t id, uint32_t which, uint32_t foreground, uint32_t background);

    // --- machinery the pages share ---

    // Registers the table's items in table order, then computes the window
    // rectangle and each item's hit rectangle into its slot.
    void RegisterTable(const OsdPageTable& table, OsdRect* windowRect, OsdRect* itemRects,
                       size_t rectSlots);
    // Draws the listed items, each with its first tile and its record.
    void DrawTable(const OsdPageTable& table, const int32_t* ids, size_t count,
                   const OsdAttrRecord* records);

    // The folder that holds the program file, ending in a backslash, as a
    // path buffer of pathChars characters gives it (a longer module name is
    // cut first, as the system cuts it).
    static std::string ProgramFolder(size_t pathChars);
    // Loads the picture at the target path into tiles from firstTile on:
    // header, buffer of width x height / 192 tiles, conversion, upload with
    // the count as one byte, buffer freed. A path longer than a buffer of
    // pathChars characters holds is treated as a file that is not there.
    // A refused or missing picture uploads nothing.
    static void LoadPicture(const std::string& path, size_t pathChars, uint8_t firstTile);
    // The table's picture for the item and look, from the program folder.
    static void LoadTablePicture(const OsdPageTable& table, int32_t id, uint32_t look,
                                 size_t pathChars);

    // The release half of the press memory. A release (NO_ITEM) while a
    // pressed look (value 2 set) is remembered forgets the item; when the
    // page is visible it also gives the look back its normal low byte and
    // returns true with the item to restore in *restore. Any other call
    // remembers the pair and returns false.
    static bool TakeHighlight(int32_t item, uint32_t look, bool visible, int32_t* lastItem,
                              uint32_t* lastLook, int32_t* restore);

    // The geometry record of the pages: 24 x 32-pixel cells (both scales
    // 1), engine flag 1, a border of (15 + 1) / 2 lines above and below and
    // borderWidth + 1 pixels either side; the engine value as given.
    static OsdGeometryRecord PageGeometry(uint8_t borderWidth, uint8_t engineValue);
    // An attribute record with these fields; every other byte 0.
    static OsdAttrRecord PageRecord(uint8_t index, uint32_t foreground, uint32_t background,
                                    uint8_t flagA, uint8_t flagB, uint8_t blockDrawing);
    // Leaving a page: hides the window, then switches it off.
    void HideWindow(uint8_t window);

    // --- the steps the two bars (main menu, playback bar) share ---

    // Lays the bar's window out and places it at the screen's left edge,
    // its bottom on the screen's; its size goes to width and height.
    void PlaceBar(uint8_t window, uint8_t rowCount, uint8_t columnCount, OsdGeometryRecord geometry,
                  int32_t screenHeight, int32_t* width, int32_t* height);
    // The end of a bar's Create: the first time (*created 0) its items are
    // registered and *created becomes 1; the window is left switched off.
    void FinishBarCreate(const OsdPageTable& table, OsdRect* windowRect, OsdRect* itemRects,
                         size_t rectSlots, uint32_t* created);
    // A bar's ReleaseHighlight: with (NO_ITEM, LOOK_RELEASE) while the bar
    // is visible, the button pressed last gets its remembered picture and
    // white on black back. Otherwise remembers the pair.
    void ReleaseBarHighlight(const OsdPageTable& table, int32_t item, uint32_t look,
                             size_t pathChars, int32_t* lastItem, uint32_t* lastLook);

  protected:
    // Slot of window 1, 2, 4; -1 for any other value.
    static int Slot(uint8_t window);
};

// The process-wide state each page class keeps for itself, apart from the
// other pages': whether its first-time set-up has run, and the item and
// look it last pressed.
template <typename Page>
class OsdPageMemory {
  public:
    static inline uint32_t created = 0;
    static inline int32_t lastItem = 0;
    static inline uint32_t lastLook = LOOK_NORMAL;

    static void ResetMemory() {
        created = 0;
        lastItem = 0;
        lastLook = LOOK_NORMAL;
    }
};
