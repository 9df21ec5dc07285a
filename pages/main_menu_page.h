// The main menu: a bar of five icon buttons in OSD window 1 along the
// bottom edge of the screen, over the camera picture. Left to right:
// Recorder, RePlay, PreviewLock, Setting, Return. Every button is 3 cells
// wide and 2 rows high and shows 6 consecutive tiles.
//
// The page shares the engine's tile store with the other pages (their tile
// numbers overlap), so Redraw always reloads its pictures before drawing.
#pragma once

#include <cstdint>

#include "osd/osd_page.h"
#include "osd/osd_records.h"

constexpr int32_t ITEM_RETURN = 266;
constexpr int32_t ITEM_RECORDER = 267;
constexpr int32_t ITEM_REPLAY = 268;
constexpr int32_t ITEM_PREVIEW_LOCK = 270;
constexpr int32_t ITEM_SETTING = 271;

class MainMenuPage : public OsdPage, public OsdPageMemory<MainMenuPage> {
  public:
    static constexpr uint8_t kWindow = OSD_WINDOW_MAIN_MENU;
    static constexpr uint8_t kRows = 2;
    static constexpr uint8_t kColumns = 33;
    // The program path is read into this many characters.
    static constexpr size_t kPathChars = 100;

    // Hit-test rectangles (read by the touch handling).
    OsdRect windowRect = {};
    // By slot: 0 none, 1 PreviewLock, 2 RePlay, 3 Return, 4 Setting,
    // 5 Recorder.
    OsdRect itemRects[6] = {};
    // Records the buttons are drawn with, by slot: 0 PreviewLock, 1 Return,
    // 2 Setting, 3 RePlay, 4 Recorder, 5 none.
    OsdAttrRecord itemAttrs[6] = {};
    OsdGeometryRecord geometry = {};
    OsdAttrRecord windowAttr = {};
    int32_t windowWidth = 0;
    int32_t windowHeight = 0;

    // Lays the bar out along the bottom of the screen and registers its
    // items the first time; leaves the window switched off.
    void Create(int32_t screenWidth, int32_t screenHeight);
    void RegisterItems();
    // Loads the picture of the item for the look into its tiles.
    void LoadItemBitmap(int32_t item, uint32_t look);
    void LoadBitmaps();
    // Reloads the normal pictures, sets the window up and draws every
    // button; does not show the window.
    void Redraw();
    // The look of a button under the finger: picture, memory, colours.
    void Press(uint16_t item, uint32_t look);
    // With (NO_ITEM, LOOK_RELEASE): gives the button pressed last its
    // normal look back while the bar is visible. Otherwise remembers the
    // pair.
    void ReleaseHighlight(int32_t item, uint32_t look);
    // Hides the bar and switches its window off.
    void Leave();

    // The page's items (window, cells, tiles, slots, pictures).
    static const OsdPageTable& Table();
};
