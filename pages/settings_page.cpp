/*
 * Builds, draws and operates a panel of push buttons and radio pairs from one constant item table.
 * Create has to run first: it fixes flickerMode, sizes and places the window and has RegisterItems
 * fill the hit rectangles. Redraw then loads pictures into the tiles, draws the items that fit the
 * configuration and copies the stored settings into autoRunChoice and ledChoice. The radio setters
 * change those two members, and flickerMode decides whether a setter also writes to SettingsStore
 * or leaves that to Save. Button feedback goes through Press and ReleaseHighlight, which change
 * colours only.
 */
#include "pages/settings_page.h"

#include <cstdio>
#include <string>

#include "dvrlink/dvr_driver.h"
#include "osd/osd_page.h"
#include "platform/clock.h"
#include "platform/trace.h"
#include "platform/window.h"
#include "settings/settings_store.h"

namespace {

// A radio button shows tile 12 when selected and tile 13 when not.
constexpr uint8_t kTileSelected = 12;
// Both radio tiles are filled whatever is selected, because the auto radio's picture goes to tile
// 12 and the manual radio's to tile 13. The LED and sound radios have no pictures of their own and
// depend on these two.
constexpr uint8_t kTileUnselected = 13;
// The last row in the item table; with the sound row it moves down two rows.
constexpr uint8_t kLastRow = 6;
// Both values are the bottom row of the window: kRows - 1 = 6 and kRowsWithSound - 1 = 8. They
// have to change together with those heights.
constexpr uint8_t kLastRowWithSound = 8;

// The look of the 50/60 Hz button is the frequency itself, so flickerHz can be passed straight to
// LoadItemBitmap.
constexpr uint32_t kLookFlicker50 = 50;
constexpr uint32_t kLookFlicker60 = 60;

// Every item the page can have, in the order they are registered. Cells in
// rows and columns of the window; tile: the picture's first tile; rect, attr:
// slots of the hit rectangle (-1 none) and of the drawing record.
// Names beginning with a backslash are in the language folder, those
// beginning with OSDBMP in the program folder.
// clang-format off
const OsdPageItem kItems[] = {
    // id                   row       column height width tile             rect                         attr                            pictures
    {ITEM_FORMAT_LABEL,     0,        0,     1,     6,    0,               -1,                          SettingsPage::kAttrLabel,       {{LOOK_NORMAL, "\\FormatSdStatic.bmp"}, {LOOK_PRESSED, "\\PleaseWaitStatic.bmp"}}},
    {ITEM_FORMAT,           0,        8,     1,     3,    24,              SettingsPage::kSlotFormat,   SettingsPage::kAttrFormat,      {{OSD_ANY_LOOK, "\\Format.bmp"}, {}}},
    {ITEM_RUN_DVR_LABEL,    2,        0,     1,     6,    6,               -1,                          SettingsPage::kAttrLabel,       {{OSD_ANY_LOOK, "\\RunDvrStatic.bmp"}, {}}},
    {ITEM_AUTO_RADIO,       2,        7,     1,     1,    kTileSelected,   SettingsPage::kSlotAuto,     SettingsPage::kAttrRadioFirst,  {{OSD_ANY_LOOK, "OSDBMP\\RadioYes.bmp"}, {}}},
    {ITEM_AUTO_LABEL,       2,        8,     1,     2,    20,              -1,                          SettingsPage::kAttrLabel,       {{OSD_ANY_LOOK, "\\AutoStatic.bmp"}, {}}},
    {ITEM_MANUAL_RADIO,     2,        11,    1,     1,    kTileUnselected, SettingsPage::kSlotManual,   SettingsPage::kAttrRadioSecond, {{OSD_ANY_LOOK, "OSDBMP\\RadioNo.bmp"}, {}}},
    {ITEM_MANUAL_LABEL,     2,        12,    1,     2,    22,              -1,                          SettingsPage::kAttrLabel,       {{OSD_ANY_LOOK, "\\ManualStatic.bmp"}, {}}},
    {ITEM_LED_LABEL,        4,        0,     1,     6,    27,              -1,                          SettingsPage::kAttrLabel,       {{OSD_ANY_LOOK, "\\LedStatic.bmp"}, {}}},
    {ITEM_LED_ON_RADIO,     4,        7,     1,     1,    kTileSelected,   SettingsPage::kSlotLedOn,    SettingsPage::kAttrRadioFirst,  {}},
    {ITEM_LED_ON_LABEL,     4,        8,     1,     2,    33,              -1,                          SettingsPage::kAttrLabel,       {{OSD_ANY_LOOK, "\\LedOn.bmp"}, {}}},
    {ITEM_LED_OFF_RADIO,    4,        11,    1,     1,    kTileSelected,   SettingsPage::kSlotLedOff,   SettingsPage::kAttrRadioFirst,  {}},
    {ITEM_LED_OFF_LABEL,    4,        12,    1,     2,    35,              -1,                          SettingsPage::kAttrLabel,       {{OSD_ANY_LOOK, "\\LedOff.bmp"}, {}}},
    // The sound row; its On and Off labels show the LED row's tiles.
    {ITEM_VOLUME_LABEL,     6,        0,     1,     6,    40,              -1,                          SettingsPage::kAttrLabel,       {{OSD_ANY_LOOK, "\\VolumeStatic.bmp"}, {}}},
    {ITEM_VOLUME_ON_RADIO,  6,        7,     1,     1,    kTileSelected,   SettingsPage::kSlotSoundOn,  SettingsPage::kAttrRadioFirst,  {}},
    {ITEM_VOLUME_ON_LABEL,  6,        8,     1,     2,    33,              -1,                          SettingsPage::kAttrLabel,       {}},
    {ITEM_VOLUME_OFF_RADIO, 6,        11,    1,     1,    kTileSelected,   SettingsPage::kSlotSoundOff, SettingsPage::kAttrRadioFirst,  {}},
    {ITEM_VOLUME_OFF_LABEL, 6,        12,    1,     2,    35,              -1,                          SettingsPage::kAttrLabel,       {}},
    // The last row: 50/60 Hz (flicker mode) or Save (save mode) in the same
    // cells, then Quit.
    {ITEM_FLICKER,          kLastRow, 2,     1,     3,    37,              SettingsPage::kSlotFlicker,  SettingsPage::kAttrFlicker,     {{kLookFlicker50, "OSDBMP\\50HZ.bmp"}, {kLookFlicker60, "OSDBMP\\60HZ.bmp"}}},
    {ITEM_SAVE,             kLastRow, 2,     1,     3,    14,              SettingsPage::kSlotSave,     SettingsPage::kAttrSave,        {{OSD_ANY_LOOK, "\\Save.bmp"}, {}}},
    {ITEM_QUIT,             kLastRow, 9,     1,     3,    17,              SettingsPage::kSlotQuit,     SettingsPage::kAttrQuit,        {{OSD_ANY_LOOK, "\\Quit.bmp"}, {}}},
};
// clang-format on
constexpr size_t kItemCount = sizeof kItems / sizeof kItems[0];

// Holds the whole set, including Save and 50/60 Hz, which share cells. Picture lookup and drawing
// use this table, while registration gets a filtered copy.
const OsdPageTable kTable{SettingsPage::kWindow, kItems, kItemCount};

// A range test that relies on the five sound ids being consecutive, 793 to 797. An unrelated id
// placed inside that range would vanish from units without the sound row.
bool IsSoundRowItem(int32_t id) {
    return id >= ITEM_VOLUME_LABEL && id <= ITEM_VOLUME_OFF_RADIO;
}

bool IsLastRowItem(int32_t id) {
    return id == ITEM_SAVE || id == ITEM_QUIT || id == ITEM_FLICKER;
}

// The push buttons: the only items with a pressed look.
bool IsPushButton(int32_t id) {
    return id == ITEM_FORMAT || id == ITEM_SAVE || id == ITEM_QUIT || id == ITEM_FLICKER;
}

// Pictures that do not depend on the language.
bool InProgramFolder(int32_t id) {
    // Has to agree with the file names in kItems: these ids have names starting with OSDBMP. If
    // one were missing here, its name would be appended to the language folder and the path would
    // be wrong.
    return id == ITEM_AUTO_RADIO || id == ITEM_MANUAL_RADIO || id == ITEM_FLICKER;
}

// The pictures needed in every configuration except Quit, which LoadBitmaps adds last. The LED
// radios are absent because they reuse tiles 12 and 13.
const int32_t kLoadOrder[] = {
    ITEM_RUN_DVR_LABEL, ITEM_AUTO_RADIO, ITEM_MANUAL_RADIO, ITEM_MANUAL_LABEL, ITEM_AUTO_LABEL,
    ITEM_FORMAT_LABEL,  ITEM_FORMAT,     ITEM_LED_LABEL,    ITEM_LED_ON_LABEL, ITEM_LED_OFF_LABEL};

// The two auto-run radios are left out because their tile depends on the stored setting; Redraw
// draws them itself.
const int32_t kDrawTop[] = {ITEM_FORMAT_LABEL, ITEM_FORMAT, ITEM_RUN_DVR_LABEL, ITEM_AUTO_LABEL,
                            ITEM_MANUAL_LABEL};
const int32_t kDrawLedLabel[] = {ITEM_LED_LABEL};
const int32_t kDrawLedChoices[] = {ITEM_LED_ON_LABEL, ITEM_LED_OFF_LABEL};
const int32_t kDrawSoundLabels[] = {ITEM_VOLUME_LABEL, ITEM_VOLUME_ON_LABEL, ITEM_VOLUME_OFF_LABEL};
const int32_t kDrawFlicker[] = {ITEM_FLICKER, ITEM_QUIT};
const int32_t kDrawSave[] = {ITEM_SAVE, ITEM_QUIT};

// The LED setting stored, and the LED switched to follow it.
void StoreLedSetting(int32_t on) {
    SettingsStore::SetLedStatus(on);
    DvrDriver::SetLedFromSetting(on);
}

// Deduces the length from the array type, so the count passed to DrawTable follows the list when
// ids are added. A plain pointer does not compile here.
template <size_t N>
constexpr size_t Count(const int32_t (&)[N]) {
    return N;
}

}  // namespace

const OsdPageTable& SettingsPage::Table() {
    return kTable;
}

// Reads the store at each call. Create, RegisterItems, LoadBitmaps and Redraw each ask separately,
// so the speaker mode has to stay the same between them for the window height, the registered
// items and the drawing to match.
bool SettingsPage::HasSoundRow() {
    const int32_t mode = SettingsStore::GetSpeakerMode();
    return mode == 2 || mode == 3;
}

// May be called again: the layout and position are worked out each time, while the records, the
// mode, the registration and the first choices are done only while created is 0.
void SettingsPage::Create(int32_t screenWidth, int32_t screenHeight) {
    if (created == 0) {
        geometry = PageGeometry(0x07, 40);
        itemAttrs[kAttrFlicker] = PageRecord(9, COLOUR_BLUE, COLOUR_WHITE, 0, 0, 1);
        itemAttrs[kAttrSave] = PageRecord(7, COLOUR_BLUE, COLOUR_WHITE, 0, 0, 1);
        itemAttrs[kAttrQuit] = PageRecord(8, COLOUR_BLUE, COLOUR_WHITE, 0, 0, 1);
        itemAttrs[kAttrRadioFirst] = PageRecord(1, COLOUR_BLUE, COLOUR_BLACK, 1, 0, 1);
        itemAttrs[kAttrRadioSecond] = PageRecord(2, COLOUR_BLUE, COLOUR_BLACK, 1, 0, 1);
        itemAttrs[kAttrFormat] = PageRecord(6, COLOUR_BLUE, COLOUR_WHITE, 0, 0, 1);
        itemAttrs[kAttrLabel] = PageRecord(10, COLOUR_HIGHLIGHT, COLOUR_BLACK, 1, 0, 1);
        windowAttr = PageRecord(0, COLOUR_HIGHLIGHT, COLOUR_BLACK, 1, 0, 0);
        // Has to be read before RegisterItems runs below, which uses it to choose between the Save
        // and the 50/60 Hz button.
        flickerMode = SettingsStore::GetFlicker();
    }
    // The layout comes before the size query, because the row count decides the height that the
    // centring below works with.
    SetWindowLayout(kWindow, HasSoundRow() ? kRowsWithSound : kRows, kColumns, geometry);
    GetWindowSize(kWindow, &windowWidth, &windowHeight);
    // Centred, 16 pixels below the middle; each half is a logical shift of
    // the 32-bit difference.
    const uint32_t spareX = static_cast<uint32_t>(screenWidth) - static_cast<uint32_t>(windowWidth);
    // For example, a screen 480 high and a window 224 high leave 256 spare, so the top edge is at
    // 128 + 16 = 144.
    const uint32_t spareY =
        static_cast<uint32_t>(screenHeight) - static_cast<uint32_t>(windowHeight);
    PlaceWindow(kWindow, static_cast<int32_t>(spareX >> 1),
                static_cast<int32_t>((spareY >> 1) + 16));
    SwitchOffWindow(kWindow);
    // The same flag is tested a second time so that registration follows the placing of the
    // window. It is set only at the end, when everything done once is complete.
    if (created == 0) {
        RegisterItems();
        autoRunChoice = SettingsStore::GetAutoRun();
        ledChoice = static_cast<uint8_t>(SettingsStore::GetLedStatus());
        created = 1;
    }
}

// Filters kItems into a local array, registers that, then enlarges the hit rectangles. The array
// ends with this call, so the table built on it must not be used afterwards.
void SettingsPage::RegisterItems() {
    const bool sound = HasSoundRow();
    // The items of this configuration, in table order, the last row moved
    // below the sound row when there is one.
    OsdPageItem items[kItemCount];
    size_t count = 0;
    for (const OsdPageItem& it : kItems) {
        // Exactly one of 50/60 Hz and Save passes this test, since both occupy the same cells of
        // the last row.
        if ((IsSoundRowItem(it.id) && !sound) || (it.id == ITEM_FLICKER && flickerMode == 0) ||
            (it.id == ITEM_SAVE && flickerMode != 0)) {
            continue;
        }
        items[count] = it;
        if (IsLastRowItem(it.id)) {
            // Only the copy is changed; kItems is constant and keeps row 6.
            items[count].row = sound ? kLastRowWithSound : kLastRow;
        }
        ++count;
    }
    // Slots of items left out above have to end up all zero, so that they hold no area that can be
    // tapped.
    for (OsdRect& r : itemRects) {
        r = OsdRect{0, 0, 0, 0};
    }
    RegisterTable(OsdPageTable{kWindow, items, count}, &windowRect, itemRects, kRectSlots);

    // Fingers are wide: the push buttons take taps 10 pixels around them,
    // the radios also on the first 30 pixels of their labels.
    GrowHitRect(&itemRects[kSlotFormat], 10, 10, 10, 10);
    for (size_t slot : {kSlotAuto, kSlotManual, kSlotLedOn, kSlotLedOff}) {
        GrowHitRect(&itemRects[slot], 10, 10, 30, 10);
    }
    // Only slots that were registered may be grown. Growing an all-zero rectangle by 10 would give
    // 0, 0, 10, 10, a live area in the corner of the screen.
    if (sound) {
        GrowHitRect(&itemRects[kSlotSoundOn], 10, 10, 30, 10);
        GrowHitRect(&itemRects[kSlotSoundOff], 10, 10, 30, 10);
    }
    GrowHitRect(&itemRects[flickerMode != 0 ? kSlotFlicker : kSlotSave], 10, 10, 10, 10);
    GrowHitRect(&itemRects[kSlotQuit], 10, 10, 10, 10);
}

// The left and top amounts are subtracted and the right and bottom amounts added. On an 800 x 480
// screen, 5, 200, 60, 232 grown by 10, 10, 30, 10 becomes 0, 190, 90, 242, with the left edge
// stopped at 0.
void SettingsPage::GrowHitRect(OsdRect* rect, int32_t left, int32_t top, int8_t right,
                               int8_t bottom) {
    // The sums are made in 64 bits so that they cannot overflow before being clamped.
    const int64_t l = static_cast<int64_t>(rect->left) - left;
    const int64_t t = static_cast<int64_t>(rect->top) - top;
    const int64_t r = static_cast<int64_t>(rect->right) + right;
    const int64_t b = static_cast<int64_t>(rect->bottom) + bottom;
    const int64_t screenWidth = plat::GetSystemMetrics(plat::SM_CXSCREEN);
    const int64_t screenHeight = plat::GetSystemMetrics(plat::SM_CYSCREEN);
    rect->left = static_cast<int32_t>(l < 0 ? 0 : l);
    rect->top = static_cast<int32_t>(t < 0 ? 0 : t);
    rect->right = static_cast<int32_t>(r > screenWidth ? screenWidth : r);
    rect->bottom = static_cast<int32_t>(b > screenHeight ? screenHeight : b);
}

// Builds the full path from folder and table name. With language folder 1, Save becomes the
// program folder followed by OSDBMP\Language_1\Save.bmp.
void SettingsPage::LoadItemBitmap(int32_t item, uint32_t look) {
    std::string folder = ProgramFolder(kPathChars);
    if (!InProgramFolder(item)) {
        // Large enough for the underscore, the longest 32-bit number with its sign (11 characters)
        // and the terminator.
        char suffix[16];
        std::snprintf(suffix, sizeof suffix, "_%d",
                      static_cast<int>(SettingsStore::GetLanguageFolder()));
        folder += "OSDBMP\\Language";
        folder += suffix;
    }
    // The 50/60 Hz pictures belong to flicker mode only.
    if (item == ITEM_FLICKER && flickerMode == 0) {
        return;
    }
    uint8_t firstTile = 0;
    const char* file = kTable.Picture(item, look, &firstTile);
    // Items without a picture for this look, such as the LED radios, end here and leave the tiles
    // as they are.
    if (file == nullptr) {
        return;
    }
    LoadPicture(folder + file, kPathChars, firstTile);
}

void SettingsPage::LoadBitmaps() {
    for (int32_t id : kLoadOrder) {
        LoadItemBitmap(id, LOOK_NORMAL);
    }
    // Only the row's heading needs loading, since its On and Off labels use tiles 33 and 35,
    // already filled by the LED labels.
    if (HasSoundRow()) {
        LoadItemBitmap(ITEM_VOLUME_LABEL, LOOK_NORMAL);
    }
    if (flickerMode != 0) {
        // Read again at each load, so the button shows the stored frequency, while flickerMode
        // keeps the value from the first Create.
        flickerHz = static_cast<uint8_t>(SettingsStore::GetFlicker());
        plat::Trace("clk=%dhz\n", flickerHz);
        LoadItemBitmap(ITEM_FLICKER, flickerHz);
    } else {
        LoadItemBitmap(ITEM_SAVE, LOOK_NORMAL);
    }
    LoadItemBitmap(ITEM_QUIT, LOOK_NORMAL);
}

// Here the record follows the selection, unlike the auto-run pair in Redraw. With on false, the On
// radio gets tile 13 and the second record, then the Off radio gets tile 12 and the first.
void SettingsPage::DrawRadioPair(int32_t onItem, int32_t offItem, bool on) {
    // The unselected radio first, then the selected one.
    const int32_t selected = on ? onItem : offItem;
    const int32_t unselected = on ? offItem : onItem;
    DrawItem(kTileUnselected, unselected, &itemAttrs[kAttrRadioSecond]);
    DrawItem(kTileSelected, selected, &itemAttrs[kAttrRadioFirst]);
}

void SettingsPage::ShowRadioChoice(int32_t onItem, int32_t offItem, bool on) {
    DrawItem(on ? kTileSelected : kTileUnselected, onItem, nullptr);
    DrawItem(on ? kTileUnselected : kTileSelected, offItem, nullptr);
}

// Pictures are loaded first because other pages use the same tile numbers and may have replaced
// them.
void SettingsPage::Redraw() {
    LoadBitmaps();
    SetUpWindow(kWindow, geometry, &windowAttr);
    DrawTable(kTable, kDrawTop, Count(kDrawTop), itemAttrs);

    // The radios show what is stored. The auto-run pair keeps its records
    // whichever is selected: manual with the second, auto with the first.
    const int32_t autoRun = SettingsStore::GetAutoRun();
    // With auto-run stored as 0, manual gets tile 12 and auto gets tile 13.
    DrawItem(autoRun != 0 ? kTileUnselected : kTileSelected, ITEM_MANUAL_RADIO,
             &itemAttrs[kAttrRadioSecond]);
    DrawItem(autoRun != 0 ? kTileSelected : kTileUnselected, ITEM_AUTO_RADIO,
             &itemAttrs[kAttrRadioFirst]);
    DrawTable(kTable, kDrawLedLabel, Count(kDrawLedLabel), itemAttrs);
    const int32_t led = SettingsStore::GetLedStatus();
    DrawRadioPair(ITEM_LED_ON_RADIO, ITEM_LED_OFF_RADIO, led != 0);
    DrawTable(kTable, kDrawLedChoices, Count(kDrawLedChoices), itemAttrs);
    if (HasSoundRow()) {
        DrawTable(kTable, kDrawSoundLabels, Count(kDrawSoundLabels), itemAttrs);
        // The store holds mute, the opposite of what the radios show: mute 0 selects On.
        DrawRadioPair(ITEM_VOLUME_ON_RADIO, ITEM_VOLUME_OFF_RADIO, SettingsStore::GetMute() == 0);
    }
    if (flickerMode != 0) {
        DrawTable(kTable, kDrawFlicker, Count(kDrawFlicker), itemAttrs);
    } else {
        DrawTable(kTable, kDrawSave, Count(kDrawSave), itemAttrs);
    }

    // The page opens holding what it shows: choices left pending by an
    // earlier visit (one that ended with Quit) are dropped.
    autoRunChoice = autoRun;
    ledChoice = static_cast<uint8_t>(led);
}

void SettingsPage::Press(uint16_t item, uint32_t look) {
    const int32_t id = item;
    // Runs for every item, so a radio is remembered as the last item too, although only push
    // buttons are recoloured below.
    ReleaseHighlight(id, look);
    if (!IsPushButton(id)) {
        return;
    }
    if (look == LOOK_PRESSED) {
        SetItemColours(id, OSD_COLOUR_BOTH, COLOUR_WHITE, COLOUR_HIGHLIGHT);
    } else if (look == LOOK_NORMAL) {
        SetItemColours(id, OSD_COLOUR_BOTH, COLOUR_BLUE, COLOUR_WHITE);
    }
}

void SettingsPage::ReleaseHighlight(int32_t item, uint32_t look) {
    int32_t restore = 0;
    // kWindow serves as a bit in visibleMask. The IsPushButton test is needed because the
    // remembered item can be a radio, which must not get button colours.
    if (TakeHighlight(item, look, (visibleMask & kWindow) != 0, &lastItem, &lastLook, &restore) &&
        IsPushButton(restore)) {
        SetItemColours(restore, OSD_COLOUR_BOTH, COLOUR_BLUE, COLOUR_WHITE);
    }
}

void SettingsPage::Leave() {
    HideWindow(kWindow);
}

// The radios change on screen at once in both modes. In save mode the choice stays in
// autoRunChoice until Save stores it or the next Redraw overwrites it.
void SettingsPage::SetAutoRunChoice(int32_t on) {
    ShowRadioChoice(ITEM_AUTO_RADIO, ITEM_MANUAL_RADIO, on != 0);
    autoRunChoice = on;
    if (flickerMode != 0) {
        SettingsStore::SetAutoRun(on);
    }
}

void SettingsPage::SetLedChoice(int32_t on) {
    ShowRadioChoice(ITEM_LED_ON_RADIO, ITEM_LED_OFF_RADIO, on != 0);
    ledChoice = static_cast<uint8_t>(on);
    if (flickerMode != 0) {
        // Also switches the LED itself, so in flicker mode it follows the tap, while in save mode
        // it changes only when Save runs.
        StoreLedSetting(on);
    }
}

void SettingsPage::SetVolumeChoice(int32_t on) {
    ShowRadioChoice(ITEM_VOLUME_ON_RADIO, ITEM_VOLUME_OFF_RADIO, on != 0);
    // Inverted because the call takes mute: sound on (1) passes 0. There is no pending member for
    // sound, so Save has nothing to do for it.
    SetDvrMute(on != 0 ? 0 : 1);
}

void SettingsPage::ToggleFlicker() {
    if (flickerMode == 0) {
        return;
    }
    // Any value other than 50 turns into 50, so the result is always one of the two frequencies
    // that have a picture. Both are non-zero, so the stored value keeps selecting flicker mode at
    // a later first Create.
    flickerHz = flickerHz == kLookFlicker50 ? kLookFlicker60 : kLookFlicker50;
    plat::Trace("clk=%dhz\n", flickerHz);
    // New tiles under the drawn item: the button changes in place.
    LoadItemBitmap(ITEM_FLICKER, flickerHz);
    SettingsStore::SetFlicker(flickerHz);
}

// Swaps the pictures in the label's tiles without drawing the item again. It only shows the
// message and does not start the formatting; the caller is held for the whole 3000 ms.
void SettingsPage::ShowFormatProgress() {
    LoadItemBitmap(ITEM_FORMAT_LABEL, LOOK_PRESSED);
    plat::Sleep(kFormatWaitMs);
    LoadItemBitmap(ITEM_FORMAT_LABEL, LOOK_NORMAL);
}

void SettingsPage::Save() {
    // In flicker mode the method ends here without hiding the page, because the setters have
    // already stored both choices.
    if (flickerMode != 0) {
        return;
    }
    SettingsStore::SetAutoRun(autoRunChoice);
    StoreLedSetting(ledChoice);
    plat::Sleep(kHidePauseMs);
    HideWindow(kWindow);
}

// Leaves autoRunChoice and ledChoice untouched; they keep unsaved values until the next Redraw
// replaces them.
void SettingsPage::Quit() {
    plat::Sleep(kHidePauseMs);
    HideWindow(kWindow);
}
