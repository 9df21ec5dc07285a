// The playback bar: six icon buttons in OSD window 2 along the bottom edge
// of the screen, in the main menu's place and size, shown while the camera
// module plays its recordings back. Left to right: NextUp, Play,
// PreviewStop, NextDown, PreviewLock and Return. Every button is 3 cells
// wide and 2 rows high and shows 6 consecutive tiles.
//
// Its tiles 0-35 are the main menu's tile numbers too, so each bar is
// redrawn before it is shown after the other one.
#pragma once

#include <cstddef>
#include <cstdint>

#include "osd/osd_page.h"
#include "osd/osd_records.h"

constexpr int32_t ITEM_NEXT_UP = 522;
constexpr int32_t ITEM_NEXT_DOWN = 523;
constexpr int32_t ITEM_PLAY = 524;
constexpr int32_t ITEM_PREVIEW_STOP = 525;
constexpr int32_t ITEM_PB_PREVIEW_LOCK = 526;
constexpr int32_t ITEM_PB_RETURN = 527;

class PlaybackBar : public OsdPage, public OsdPageMemory<PlaybackBar> {
  public:
    static constexpr uint8_t kWindow = OSD_WINDOW_PLAYBACK;
    static constexpr uint8_t kRows = 2;
    static constexpr uint8_t kColumns = 33;
    // The program path is read into this many characters.
    static constexpr size_t kPathChars = 100;
    // Pause between the drawing steps of Redraw (ms).
    static constexpr uint32_t kStepPauseMs = 10;

    // Hit-test rectangles (read by the touch handling).
    OsdRect windowRect = {};
    // By slot: 0 NextUp, 1 NextDown, 2 PreviewStop, 3 Play, 4 PreviewLock,
    // 5 Return.
    OsdRect itemRects[6] = {};
    // Records the buttons are drawn with, by the same slots.
    OsdAttrRecord itemAttrs[6] = {};
    OsdGeometryRecord geometry = {};
    OsdAttrRecord windowAttr = {};
    int32_t windowWidth = 0;
    int32_t windowHeight = 0;

    // Lays the bar out along the bottom of the screen (the first time also
    // its records and items); leaves the window switched off.
    void Create(int32_t screenWidth, int32_t screenHeight);
    void RegisterItems();
    // Loads the item's picture for the look (1 normal, 2 pressed) into its
    // tiles; any other look or item loads nothing.
    void LoadItemBitmap(int32_t item, uint32_t look);
    // The six normal pictures, 10 ms apart.
    void LoadBitmaps();
    // Reloads the pictures, sets the window up and draws every button,
    // 10 ms between the steps; does not show the window.
    void Redraw();
    // The look of a button under the finger: picture, memory, colours.
    void Press(uint16_t item, uint32_t look);
    // With (NO_ITEM, LOOK_RELEASE): gives the button pressed last its
    // normal look back while the bar is visible. Otherwise remembers the
    // pair.
    void ReleaseHighlight(int32_t item, uint32_t look);
    // Hides the bar and switches its window off.
    void Leave();

    // The bar's items (window, cells, tiles, slots, pictures).
    static const OsdPageTable& Table();
};
