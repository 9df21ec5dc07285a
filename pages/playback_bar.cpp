#include "pages/playback_bar.h"

#include "osd/osd_page.h"
#include "platform/clock.h"

namespace {

// Left to right; this is also the order of registration and of drawing.
// Cells in rows and columns of the window; tile: the picture's first tile;
// rect, attr: slots of the hit rectangle and of the drawing record;
// pictures for the normal and the pressed look.
// clang-format off
const OsdPageItem kItems[] = {
    // id                  row column height width tile rect attr pictures
    {ITEM_NEXT_UP,         0,  2,     2,     3,    24,  0,   0,   {{LOOK_NORMAL, "OSDBMP\\NextUp.bmp"}, {LOOK_PRESSED, "OSDBMP\\NextUp2.bmp"}}},
    {ITEM_PLAY,            0,  7,     2,     3,    6,   3,   3,   {{LOOK_NORMAL, "OSDBMP\\Play.bmp"}, {LOOK_PRESSED, "OSDBMP\\Play2.bmp"}}},
    {ITEM_PREVIEW_STOP,    0,  12,    2,     3,    30,  2,   2,   {{LOOK_NORMAL, "OSDBMP\\PreviewStop.bmp"}, {LOOK_PRESSED, "OSDBMP\\PreviewStop2.bmp"}}},
    {ITEM_NEXT_DOWN,       0,  17,    2,     3,    18,  1,   1,   {{LOOK_NORMAL, "OSDBMP\\NextDown.bmp"}, {LOOK_PRESSED, "OSDBMP\\NextDown2.bmp"}}},
    {ITEM_PB_PREVIEW_LOCK, 0,  22,    2,     3,    12,  4,   4,   {{LOOK_NORMAL, "OSDBMP\\PreviewLock.bmp"}, {LOOK_PRESSED, "OSDBMP\\PreviewLock2.bmp"}}},
    {ITEM_PB_RETURN,       0,  28,    2,     3,    0,   5,   5,   {{LOOK_NORMAL, "OSDBMP\\Return.bmp"}, {LOOK_PRESSED, "OSDBMP\\Return2.bmp"}}},
};
// clang-format on
constexpr size_t kItemCount = sizeof kItems / sizeof kItems[0];

const OsdPageTable kTable{PlaybackBar::kWindow, kItems, kItemCount};

// Index byte of the button records, by record slot.
const uint8_t kAttrIndex[6] = {7, 8, 9, 10, 11, 12};

bool IsBarItem(int32_t id) {
    return id >= ITEM_NEXT_UP && id <= ITEM_PB_RETURN;
}

}  // namespace

const OsdPageTable& PlaybackBar::Table() {
    return kTable;
}

void PlaybackBar::Create(int32_t screenWidth, int32_t screenHeight) {
    (void)screenWidth;  // the bar spans the screen from its left edge
    if (created == 0) {
        geometry = PageGeometry(0x03, 60);
        for (size_t i = 0; i < 6; ++i) {
            itemAttrs[i] = PageRecord(kAttrIndex[i], COLOUR_WHITE, COLOUR_BLACK, 1, 0, 1);
        }
        windowAttr = PageRecord(6, COLOUR_HIGHLIGHT, COLOUR_BLACK, 1, 1, 0);
    }
    PlaceBar(kWindow, kRows, kColumns, geometry, screenHeight, &windowWidth, &windowHeight);
    FinishBarCreate(kTable, &windowRect, itemRects, 6, &created);
}

void PlaybackBar::RegisterItems() {
    RegisterTable(kTable, &windowRect, itemRects, 6);
}

void PlaybackBar::LoadItemBitmap(int32_t item, uint32_t look) {
    LoadTablePicture(kTable, item, look, kPathChars);
}

void PlaybackBar::LoadBitmaps() {
    for (size_t i = 0; i < kItemCount; ++i) {
        if (i > 0) {
            plat::Sleep(kStepPauseMs);
        }
        LoadItemBitmap(kItems[i].id, LOOK_NORMAL);
    }
}

void PlaybackBar::Redraw() {
    LoadBitmaps();
    plat::Sleep(kStepPauseMs);
    SetUpWindow(kWindow, geometry, &windowAttr);
    plat::Sleep(kStepPauseMs);
    for (size_t i = 0; i < kItemCount; ++i) {
        if (i > 0) {
            plat::Sleep(kStepPauseMs);
        }
        DrawTable(kTable, &kItems[i].id, 1, itemAttrs);
    }
}

void PlaybackBar::Press(uint16_t item, uint32_t look) {
    const int32_t id = item;
    LoadItemBitmap(id, look);
    ReleaseHighlight(id, look);
    if (!IsBarItem(id)) {
        return;
    }
    if (look == LOOK_PRESSED) {
        SetItemColours(id, OSD_COLOUR_BOTH, COLOUR_HIGHLIGHT, COLOUR_BLACK);
    } else if (look == LOOK_NORMAL) {
        SetItemColours(id, OSD_COLOUR_BOTH, COLOUR_WHITE, COLOUR_BLACK);
    }
}

void PlaybackBar::ReleaseHighlight(int32_t item, uint32_t look) {
    ReleaseBarHighlight(kTable, item, look, kPathChars, &lastItem, &lastLook);
}

void PlaybackBar::Leave() {
    HideWindow(kWindow);
}
