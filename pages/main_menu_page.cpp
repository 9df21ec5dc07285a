#include "pages/main_menu_page.h"

#include "osd/osd_page.h"

namespace {

// Left to right; this is also the order of registration.
// Cells in rows and columns of the window; tile: the picture's first tile;
// rect, attr: slots of the hit rectangle and of the drawing record;
// pictures for the normal and the pressed look.
// clang-format off
const OsdPageItem kItems[] = {
    // id               row column height width tile rect attr pictures
    {ITEM_RECORDER,     0,  3,     2,     3,    6,   5,   4,   {{LOOK_RECORD, "OSDBMP\\Recorder.bmp"}, {LOOK_RECORD_PRESSED, "OSDBMP\\Recorder2.bmp"}}},
    {ITEM_REPLAY,       0,  9,     2,     3,    12,  2,   3,   {{LOOK_NORMAL, "OSDBMP\\RePlay.bmp"}, {LOOK_PRESSED, "OSDBMP\\RePlay2.bmp"}}},
    {ITEM_PREVIEW_LOCK, 0,  15,    2,     3,    24,  1,   0,   {{LOOK_NORMAL, "OSDBMP\\PreviewLock.bmp"}, {LOOK_PRESSED, "OSDBMP\\PreviewLock2.bmp"}}},
    {ITEM_SETTING,      0,  21,    2,     3,    30,  4,   2,   {{LOOK_NORMAL, "OSDBMP\\Setting.bmp"}, {LOOK_PRESSED, "OSDBMP\\Setting2.bmp"}}},
    {ITEM_RETURN,       0,  27,    2,     3,    0,   3,   1,   {{LOOK_NORMAL, "OSDBMP\\Return.bmp"}, {LOOK_PRESSED, "OSDBMP\\Return2.bmp"}}},
};
// clang-format on

const OsdPageTable kTable{MainMenuPage::kWindow, kItems, sizeof kItems / sizeof kItems[0]};

struct Load {
    int32_t item;
    uint32_t look;
};
const Load kLoadOrder[] = {{ITEM_RETURN, LOOK_NORMAL},
                           {ITEM_REPLAY, LOOK_NORMAL},
                           {ITEM_RECORDER, LOOK_RECORD},
                           {ITEM_PREVIEW_LOCK, LOOK_NORMAL},
                           {ITEM_SETTING, LOOK_NORMAL}};

const int32_t kDrawOrder[] = {ITEM_RETURN, ITEM_RECORDER, ITEM_REPLAY, ITEM_PREVIEW_LOCK,
                              ITEM_SETTING};

// Index byte of the item records, by attribute slot.
const uint8_t kAttrIndex[6] = {1, 3, 5, 2, 4, 6};

}  // namespace

const OsdPageTable& MainMenuPage::Table() {
    return kTable;
}

void MainMenuPage::Create(int32_t screenWidth, int32_t screenHeight) {
    (void)screenWidth;  // the bar spans the screen from its left edge
    if (created == 0) {
        geometry = PageGeometry(0x03, 60);
        for (size_t i = 0; i < 6; ++i) {
            itemAttrs[i] = PageRecord(kAttrIndex[i], COLOUR_WHITE, COLOUR_BLACK, 1, 0, 1);
        }
        windowAttr = PageRecord(0, COLOUR_HIGHLIGHT, COLOUR_BLACK, 1, 1, 0);
    }
    windowAttr.SetFlagC(0);
    geometry.SetBorderOn(1);
    PlaceBar(kWindow, kRows, kColumns, geometry, screenHeight, &windowWidth, &windowHeight);
    FinishBarCreate(kTable, &windowRect, itemRects, 6, &created);
}

void MainMenuPage::RegisterItems() {
    RegisterTable(kTable, &windowRect, itemRects, 6);
}

void MainMenuPage::LoadItemBitmap(int32_t item, uint32_t look) {
    LoadTablePicture(kTable, item, look, kPathChars);
}

void MainMenuPage::LoadBitmaps() {
    for (const Load& l : kLoadOrder) {
        LoadItemBitmap(l.item, l.look);
    }
}

void MainMenuPage::Redraw() {
    LoadBitmaps();
    SetUpWindow(kWindow, geometry, &windowAttr);
    DrawTable(kTable, kDrawOrder, sizeof kDrawOrder / sizeof kDrawOrder[0], itemAttrs);
}

void MainMenuPage::Press(uint16_t item, uint32_t look) {
    const int32_t id = item;
    LoadItemBitmap(id, look);
    ReleaseHighlight(id, look);
    bool known = false;
    uint32_t foreground = COLOUR_WHITE;
    if (id == ITEM_RETURN) {
        known = look == LOOK_PRESSED || look == LOOK_NORMAL;
        foreground = look == LOOK_PRESSED ? COLOUR_HIGHLIGHT : COLOUR_WHITE;
    } else if (id == ITEM_RECORDER) {
        known = look == LOOK_RECORD || look == LOOK_RECORD_PRESSED;
        foreground = look == LOOK_RECORD_PRESSED ? COLOUR_HIGHLIGHT : COLOUR_WHITE;
    } else if (id == ITEM_REPLAY || id == ITEM_PREVIEW_LOCK || id == ITEM_SETTING) {
        // Only the low byte decides for these three.
        const uint32_t low = look & 0xFF;
        known = low == LOOK_PRESSED || low == LOOK_NORMAL;
        foreground = low == LOOK_PRESSED ? COLOUR_HIGHLIGHT : COLOUR_WHITE;
    }
    if (known) {
        SetItemColours(id, OSD_COLOUR_BOTH, foreground, COLOUR_BLACK);
    }
}

void MainMenuPage::ReleaseHighlight(int32_t item, uint32_t look) {
    ReleaseBarHighlight(kTable, item, look, kPathChars, &lastItem, &lastLook);
}

void MainMenuPage::Leave() {
    HideWindow(kWindow);
}
