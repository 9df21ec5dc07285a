/*
 * Turns a page's grid, geometry record and item table into pixel layout, hit rectangles and calls
 * to the OSD driver. Layout comes first: SetWindowLayout fixes cell size and margins, PlaceWindow
 * adds those margins to the position, and the later rectangles, window set-up and recolouring read
 * the stored results. Items go through the process-wide OsdItemTable, so they must be registered
 * before they can be drawn, recoloured or hit. Pictures travel separately, from a file beside the
 * program into the tile store, where the cells refer to them by tile number. The bar functions at
 * the end chain these steps and undo a pressed button's highlight.
 */
#include "osd/osd_page.h"

#include <memory>
#include <new>

#include "base/utf16_units.h"
#include "base/wrapping_arithmetic.h"
#include "osd/osd_bitmap.h"
#include "osd/osd_driver.h"
#include "osd/osd_item_table.h"
#include "platform/module.h"
#include "platform/trace.h"

// --- OsdPageTable ---

const OsdPageItem* OsdPageTable::Find(int32_t id) const {
    for (size_t i = 0; i < count; ++i) {
        if (items[i].id == id) {
            return &items[i];
        }
    }
    return nullptr;
}

// Takes the first slot that fits, so a picture for OSD_ANY_LOOK placed ahead of an exact match
// would hide it. *firstTile is written only on success, and null is accepted when the caller wants
// just the name.
const char* OsdPageTable::Picture(int32_t id, uint32_t look, uint8_t* firstTile) const {
    const OsdPageItem* item = Find(id);
    if (item == nullptr) {
        return nullptr;
    }
    for (const OsdPicture& p : item->pictures) {
        if (p.file != nullptr && (p.look == look || p.look == OSD_ANY_LOOK)) {
            if (firstTile != nullptr) {
                *firstTile = item->firstTile;
            }
            return p.file;
        }
    }
    return nullptr;
}

// --- layout ---

int OsdPage::Slot(uint8_t window) {
    // The ids are bit values, not indices, so a combination such as 3 has no slot and yields -1.
    switch (window) {
        case 1:
            return 0;
        case 2:
            return 1;
        case 4:
            return 2;
        default:
            return -1;
    }
}

void OsdPage::SetWindowLayout(uint8_t window, uint8_t rowCount, uint8_t columnCount,
                              OsdGeometryRecord geometry) {
    const int s = Slot(window);
    if (s < 0) {
        return;
    }
    // With line spacing 3 and both scale bytes 1, a cell is 12 * 2 = 24 pixels wide and 2 * (3 +
    // 16) = 38 high.
    cellSize[s].width = 12 * (geometry[3] + 1);
    cellSize[s].height = 2 * (geometry[0] + 8 * (geometry[2] + 1));
    // Cleared first, so that laying a window out again without a border does not keep the margins
    // of the earlier layout.
    margin[s] = OsdSize{0, 0};
    if (geometry[8] == 1) {
        margin[s].width = geometry[17] + 1;
        margin[s].height = (geometry[16] + 1) / 2;
    }
    rows[s] = rowCount;
    columns[s] = columnCount;
}

// The margins count twice, once per side: 10 columns of 24 pixels with a margin of 4 make 240 + 8
// = 248.
bool OsdPage::GetWindowSize(uint8_t window, int32_t* width, int32_t* height) const {
    const int s = Slot(window);
    if (s < 0) {
        return false;
    }
    *width = columns[s] * cellSize[s].width + 2 * margin[s].width;
    *height = rows[s] * cellSize[s].height + 2 * margin[s].height;
    return true;
}

// Needs SetWindowLayout first, because it adds the margins stored there. The stored origin is
// therefore the corner of the first cell, not of the border; a later layout change does not move
// it until the window is placed again.
void OsdPage::PlaceWindow(uint8_t window, int32_t x, int32_t y) {
    const int s = Slot(window);
    if (s < 0) {
        return;
    }
    origin[s].x = base::WrapAdd32(x, margin[s].width);
    origin[s].y = base::WrapAdd32(y, margin[s].height);
}

bool OsdPage::GetOrigin(uint8_t window, int32_t* x, int32_t* y) const {
    const int s = Slot(window);
    if (s < 0) {
        return false;
    }
    *x = origin[s].x;
    *y = origin[s].y;
    return true;
}

bool OsdPage::GetCellSize(uint8_t window, int32_t* width, int32_t* height) const {
    const int s = Slot(window);
    if (s < 0) {
        return false;
    }
    *width = cellSize[s].width;
    *height = cellSize[s].height;
    return true;
}

bool OsdPage::GetWindowRect(uint8_t window, OsdRect* rect) const {
    const int s = Slot(window);
    int32_t width = 0;
    int32_t height = 0;
    if (s < 0 || !GetWindowSize(window, &width, &height)) {
        return false;
    }
    *rect = OsdRect{origin[s].x, origin[s].y, base::WrapAdd32(origin[s].x, width),
                    base::WrapAdd32(origin[s].y, height)};
    return true;
}

bool OsdPage::GetItemRect(int32_t id, OsdRect* rect) const {
    *rect = OsdRect{0, 0, 0, 0};
    OsdItem item{};
    if (!OsdItemTable::Find(id, &item)) {
        return false;
    }
    // An item of a window the page has no slot for can never be hit.
    const int s = Slot(item.window);
    if (s < 0) {
        return false;
    }
    // The table is shared by the process, but origin and cell size are this page's own. With
    // origin x 4 and 24-pixel cells, an item at column 9 and 3 wide runs from 4 + 216 = 220 to 220
    // + 72 = 292. The result is a snapshot: moving the window later calls for computing it again.
    const int32_t left = base::WrapAdd32(origin[s].x, item.column * cellSize[s].width);
    const int32_t top = base::WrapAdd32(origin[s].y, item.row * cellSize[s].height);
    *rect = OsdRect{left, top, base::WrapAdd32(left, item.width * cellSize[s].width),
                    base::WrapAdd32(top, item.height * cellSize[s].height)};
    return true;
}

// --- windows and items ---

void OsdPage::SetUpWindow(uint8_t window, OsdGeometryRecord geometry,
                          const OsdAttrRecord* windowAttr) {
    const int s = Slot(window);
    if (s < 0) {
        return;
    }
    // Grid and origin come from the stored layout, so SetWindowLayout and PlaceWindow must have
    // run. This also gives a window collapsed by SwitchOffWindow its size back.
    OsdDriver::SetWindowAttr(window, geometry);
    OsdDriver::SetWindowSize(window, rows[s], columns[s]);
    OsdDriver::SetWindowPosition(window, origin[s].x, origin[s].y);
    OsdDriver::FillWindow(window, rows[s], columns[s], OSD_FILL_BLANK, windowAttr);
}

void OsdPage::SwitchOffWindow(uint8_t window) {
    if (Slot(window) < 0) {
        return;
    }
    // Only the driver's size goes to zero; rows, columns and origin stay stored for the next
    // SetUpWindow.
    OsdDriver::SetWindowSize(window, 0, 0);
}

void OsdPage::SetVisible(uint8_t window, uint32_t on) {
    // No slot check here: the mask works on the id's bit itself. The atomic OR and AND change just
    // that bit, so concurrent updates for other windows are not lost.
    if (on != 0) {
        visibleMask.Set(window);
    } else {
        visibleMask.Clear(window);
    }
    OsdDriver::SetWindowEnable(window, on);
}

void OsdPage::DrawItem(uint8_t firstTile, int32_t id, const OsdAttrRecord* record) {
    OsdItem item{};
    if (!OsdItemTable::Find(id, &item)) {
        return;
    }
    // A null record falls through to the single-tile drawing below.
    if (record != nullptr && record->GetBlockDrawing() == 1) {
        // Row by row: first tile 12 on an item 2 high and 3 wide puts 12, 13, 14 in the upper row
        // and 15, 16, 17 in the lower.
        for (uint32_t i = 0; i < item.height; ++i) {
            for (uint32_t j = 0; j < item.width; ++j) {
                // The index wraps modulo 256; only a blank first tile gives
                // blank cells throughout.
                const uint8_t tile = firstTile == OSD_TILE_BLANK
                                         ? OSD_TILE_BLANK
                                         : static_cast<uint8_t>(firstTile + i * item.width + j);
                OsdDriver::PutTile(item.window, static_cast<uint8_t>(item.row + i),
                                   static_cast<uint8_t>(item.column + j), tile, record);
            }
        }
        return;
    }
    // One tile, in the item's first row only.
    if (item.width == 1) {
        OsdDriver::PutTile(item.window, item.row, item.column, firstTile, record);
    } else if (item.width > 1 && firstTile == OSD_TILE_BLANK) {
        OsdDriver::ClearRun(item.window, item.row, item.column, item.width, record);
    } else if (item.width > 1) {
        // Centred in three cells: blank either side, then the tile.
        OsdDriver::PutTile(item.window, item.row, item.column, OSD_TILE_BLANK, record);
        OsdDriver::PutTile(item.window, item.row, static_cast<uint8_t>(item.column + 2),
                           OSD_TILE_BLANK, record);
        OsdDriver::PutTile(item.window, item.row, static_cast<uint8_t>(item.column + 1), firstTile,
                           record);
    }
}

void OsdPage::SetItemColours(int32_t id, uint32_t which, uint32_t foreground, uint32_t background) {
    OsdItem item{};
    if (!OsdItemTable::Find(id, &item)) {
        return;
    }
    const int s = Slot(item.window);
    if (s < 0) {
        return;
    }
    // Zeroed first: if the driver cannot read the cell, what goes back is
    // a known record, never stale stack bytes.
    OsdAttrRecord record;
    OsdDriver::GetCellAttr(item.window, item.row, item.column, &record);
    // The colours are independent bits; one that is not selected keeps the value read from the
    // top-left cell. That cell's whole record is then written over the block, so differences
    // between the item's cells disappear.
    if ((which & OSD_COLOUR_FOREGROUND) != 0) {
        record.SetForeground(foreground);
    }
    if ((which & OSD_COLOUR_BACKGROUND) != 0) {
        record.SetBackground(background);
    }
    OsdDriver::SetBlockAttr(item.window, item.column, item.row, item.width, item.height, columns[s],
                            rows[s], &record);
}

// --- shared page machinery ---

void OsdPage::RegisterTable(const OsdPageTable& table, OsdRect* windowRect, OsdRect* itemRects,
                            size_t rectSlots) {
    // All items go in before any rectangle is computed, since GetItemRect looks them up in the
    // shared table. Running this again adds no duplicates, because Add ignores known ids, but it
    // does refresh the rectangles from the current layout.
    for (size_t i = 0; i < table.count; ++i) {
        const OsdPageItem& it = table.items[i];
        OsdItemTable::Add(table.window, it.row, it.column, it.height, it.width, it.id);
    }
    GetWindowRect(table.window, windowRect);
    for (size_t i = 0; i < table.count; ++i) {
        const OsdPageItem& it = table.items[i];
        // The sign is tested before the cast; -1 marks an item without a hit rectangle, and a slot
        // beyond the caller's array is skipped.
        if (it.rectSlot >= 0 && static_cast<size_t>(it.rectSlot) < rectSlots) {
            GetItemRect(it.id, &itemRects[it.rectSlot]);
        }
    }
}

void OsdPage::DrawTable(const OsdPageTable& table, const int32_t* ids, size_t count,
                        const OsdAttrRecord* records) {
    for (size_t i = 0; i < count; ++i) {
        const OsdPageItem* it = table.Find(ids[i]);
        if (it != nullptr) {
            // A negative attrSlot passes no record, which rules out block drawing. The records
            // array must reach the highest slot used by the listed items.
            DrawItem(it->firstTile, it->id, it->attrSlot >= 0 ? &records[it->attrSlot] : nullptr);
        }
    }
}

// One character is kept back for the terminator, and a pathChars of 0 is caught before the
// subtraction could wrap. The final backslash stays, so a file name can be appended directly;
// without a backslash the folder is empty and the picture's path stays relative.
std::string OsdPage::ProgramFolder(size_t pathChars) {
    const std::string full = plat::GetModuleFileName();
    const std::string module =
        full.substr(0, base::Utf16PrefixBytes(full, pathChars > 0 ? pathChars - 1 : 0));
    const size_t slash = module.find_last_of('\\');
    return slash == std::string::npos ? std::string() : module.substr(0, slash + 1);
}

void OsdPage::LoadPicture(const std::string& path, size_t pathChars, uint8_t firstTile) {
    // The path buffer holds pathChars characters with its terminator; a
    // path that does not fit is a picture that is not there.
    if (base::Utf16Length(path) + 1 > pathChars) {
        plat::Trace("OSD Open %s fail\n", path.c_str());
        return;
    }
    uint32_t width = 0;
    uint32_t height = 0;
    if (!ReadOSDBmpHeader(path, &width, &height)) {
        return;
    }
    // A size the loader refuses gets an empty buffer; the conversion then
    // refuses the picture and says so.
    uint32_t bytes = 0;
    OSDBmpTileBytes(width, height, &bytes);
    const uint32_t count = bytes / OSD_TILE_BYTES;
    // At least one byte is allocated, so a zero size still has a valid buffer to pass on. A failed
    // allocation returns null instead of throwing, and the picture is skipped.
    std::unique_ptr<uint8_t[]> tiles(new (std::nothrow) uint8_t[bytes == 0 ? 1 : bytes]);
    if (!tiles) {
        return;
    }
    if (GetOSDBmp(path, tiles.get(), bytes)) {
        // The engine takes the count as one byte.
        OsdDriver::LoadTiles(tiles.get(), bytes, firstTile, static_cast<uint8_t>(count));
    }
}

void OsdPage::LoadTablePicture(const OsdPageTable& table, int32_t id, uint32_t look,
                               size_t pathChars) {
    const std::string folder = ProgramFolder(pathChars);
    uint8_t firstTile = 0;
    const char* file = table.Picture(id, look, &firstTile);
    if (file == nullptr) {
        return;
    }
    LoadPicture(folder + file, pathChars, firstTile);
}

bool OsdPage::TakeHighlight(int32_t item, uint32_t look, bool visible, int32_t* lastItem,
                            uint32_t* lastLook, int32_t* restore) {
    // Testing the bit catches both pressed looks, 2 and 258. For 258 the low byte is replaced: 256
    // | 1 = 257, the normal look of the same variant.
    if (item == NO_ITEM && (*lastLook & LOOK_PRESSED) != 0) {
        bool restoring = false;
        if (visible) {
            *lastLook = (*lastLook & ~0xFFu) | LOOK_NORMAL;
            *restore = *lastItem;
            restoring = true;
        }
        *lastItem = 0;
        return restoring;
    }
    *lastItem = item;
    *lastLook = look;
    return false;
}

OsdGeometryRecord OsdPage::PageGeometry(uint8_t borderWidth, uint8_t engineValue) {
    OsdGeometryRecord g;
    g.SetVerticalScale(1);
    g.SetHorizontalScale(1);
    g.SetEngineFlag(1);
    g.SetBorderOn(1);
    g.SetBorderHeight(0x0F);
    g.SetBorderWidth(borderWidth);
    g.SetEngineValue(engineValue);
    return g;
}

OsdAttrRecord OsdPage::PageRecord(uint8_t index, uint32_t foreground, uint32_t background,
                                  uint8_t flagA, uint8_t flagB, uint8_t blockDrawing) {
    OsdAttrRecord r;
    r.SetIndex(index);
    r.SetForeground(foreground);
    r.SetBackground(background);
    r.SetFlagA(flagA);
    r.SetFlagB(flagB);
    r.SetBlockDrawing(blockDrawing);
    return r;
}

void OsdPage::HideWindow(uint8_t window) {
    SetVisible(window, 0);
    SwitchOffWindow(window);
}

void OsdPage::PlaceBar(uint8_t window, uint8_t rowCount, uint8_t columnCount,
                       OsdGeometryRecord geometry, int32_t screenHeight, int32_t* width,
                       int32_t* height) {
    SetWindowLayout(window, rowCount, columnCount, geometry);
    GetWindowSize(window, width, height);
    // The height must be known before y can be. For 2 rows of 32 pixels and margins of 8 it is 80,
    // so on a 1080-line screen the window starts at 1000 and its cells at 1008.
    PlaceWindow(window, 0, screenHeight - *height);
}

void OsdPage::FinishBarCreate(const OsdPageTable& table, OsdRect* windowRect, OsdRect* itemRects,
                              size_t rectSlots, uint32_t* created) {
    // The bar must already be placed, as the rectangles are taken from its origin. On later calls
    // they are left as they are, and just the switch-off is repeated.
    if (*created == 0) {
        RegisterTable(table, windowRect, itemRects, rectSlots);
        *created = 1;
    }
    SwitchOffWindow(table.window);
}

void OsdPage::ReleaseBarHighlight(const OsdPageTable& table, int32_t item, uint32_t look,
                                  size_t pathChars, int32_t* lastItem, uint32_t* lastLook) {
    int32_t restore = 0;
    if (TakeHighlight(item, look, (visibleMask & table.window) != 0, lastItem, lastLook,
                      &restore)) {
        // TakeHighlight has already turned *lastLook back to the normal look, so this fetches the
        // unpressed picture. It goes to the item's same first tile, over the pressed one, which is
        // why no DrawItem follows.
        LoadTablePicture(table, restore, *lastLook, pathChars);
        SetItemColours(restore, OSD_COLOUR_BOTH, COLOUR_WHITE, COLOUR_BLACK);
    }
}
