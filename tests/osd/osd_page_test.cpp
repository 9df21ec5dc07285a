// Window layout, the item table, item drawing and recolouring, and the
// picture loading the pages share.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "osd/osd_driver.h"
#include "osd/osd_item_table.h"
#include "osd/osd_page.h"
#include "platform/portable/control.h"
#include "tests/osd/osd_fixtures.h"

namespace {

using osdtest::Describe;
using osdtest::ExpectRect;
using Strings = std::vector<std::string>;

// Builds a window's geometry in one call. The scales and the border sizes are given vertical first
// and horizontal second, the reverse of the width-first OsdSize values in the table below, so
// swapped arguments compile without complaint.
OsdGeometryRecord Geometry(uint8_t lineSpacing, uint8_t vScale, uint8_t hScale, uint8_t border,
                           uint8_t borderHeight, uint8_t borderWidth) {
    OsdGeometryRecord g;
    g.SetLineSpacing(lineSpacing);
    g.SetVerticalScale(vScale);
    g.SetHorizontalScale(hScale);
    g.SetEngineFlag(1);
    g.SetBorderOn(border);
    g.SetBorderHeight(borderHeight);
    g.SetBorderWidth(borderWidth);
    return g;
}

// Attribute record shared by the drawing and recolouring tests. The index, flag A and the block
// byte are nonzero, so a recolouring that lost them can be noticed. The background stays as
// constructed, which the engine describes as 0x000000.
OsdAttrRecord BlockRecord(uint8_t block = 1) {
    OsdAttrRecord r;
    r.SetIndex(4);
    r.SetForeground(COLOUR_WHITE);
    r.SetFlagA(1);
    r.SetBlockDrawing(block);
    return r;
}

// The expected values fit one set of sums. A cell is 12 * (horizontal scale + 1) wide and 16 *
// (vertical scale + 1) + 2 * line spacing high. The margins are border width + 1 and (border
// height + 1) / 2 rounded down, both zero unless the border value is exactly 1. A window is its
// cells plus the margin on both sides.
TEST(OsdPageLayout, GeometryRecordGivesCellsMarginsAndRectangles) {
    struct Case {
        const char* name;
        OsdGeometryRecord g;
        uint8_t rows, columns;
        int32_t x, y;
        OsdSize cell, margin, size;
        OsdRect rect;
    };
    // Main menu bar, traced: 33 * 24 + 2 * 4 = 800 wide and 2 * 32 + 2 * 8 = 80 high. The origin
    // is the position plus the margin, (0 + 4, 400 + 8). The rectangle adds the full size, both
    // margins included, to that origin, so it ends at (804, 488).
    const Case cases[] = {
        {"main menu bar",
         Geometry(0, 1, 1, 1, 0x0F, 0x03),
         2,
         33,
         0,
         400,
         {24, 32},
         {4, 8},
         {800, 80},
         {4, 408, 804, 488}},
        {"settings panel",
         Geometry(0, 1, 1, 1, 0x0F, 0x07),
         7,
         14,
         224,
         136,
         {24, 32},
         {8, 8},
         {352, 240},
         {232, 144, 584, 384}},
        {"border off",
         Geometry(0, 1, 1, 0, 0x0F, 0x07),
         2,
         33,
         0,
         400,
         {24, 32},
         {0, 0},
         {792, 64},
         {0, 400, 792, 464}},
        {"border value 2 is off",
         Geometry(0, 1, 1, 2, 0x0F, 0x07),
         1,
         1,
         10,
         20,
         {24, 32},
         {0, 0},
         {24, 32},
         {10, 20, 34, 52}},
        {"border height 0",
         Geometry(0, 1, 1, 1, 0, 0),
         1,
         1,
         0,
         0,
         {24, 32},
         {1, 0},
         {26, 32},
         {1, 0, 27, 32}},
        {"border height 1",
         Geometry(0, 1, 1, 1, 1, 0),
         1,
         1,
         0,
         0,
         {24, 32},
         {1, 1},
         {26, 34},
         {1, 1, 27, 35}},
        {"unscaled with line spacing",
         Geometry(3, 0, 0, 0, 0, 0),
         3,
         4,
         -10,
         5,
         {12, 22},
         {0, 0},
         {48, 66},
         {-10, 5, 38, 71}},
        {"largest bytes",
         Geometry(255, 255, 255, 1, 255, 255),
         255,
         255,
         0,
         0,
         {3072, 4606},
         {256, 128},
         {783872, 1174786},
         {256, 128, 784128, 1174914}},
        // A panel larger than the screen, placed as the settings page
        // places it on 320 x 200: the position is far out and the sums wrap
        // at 32 bits, as on the unit.
        {"wrapping past the largest position",
         Geometry(0, 1, 1, 1, 0x0F, 0x07),
         7,
         14,
         2147483632,
         2147483644,
         {24, 32},
         {8, 8},
         {352, 240},
         {2147483640, -2147483644, -2147483304, -2147483404}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Valid window ids are single bits, and the same numbers must come out for each of them. A
        // new page per id keeps one window's layout from standing in for another's.
        for (uint8_t window : {1, 2, 4}) {
            OsdPage page;
            page.SetWindowLayout(window, c.rows, c.columns, c.g);
            page.PlaceWindow(window, c.x, c.y);
            OsdSize cell{}, size{};
            OsdPoint at{};
            OsdRect rect{};
            ASSERT_TRUE(page.GetCellSize(window, &cell.width, &cell.height));
            ASSERT_TRUE(page.GetWindowSize(window, &size.width, &size.height));
            ASSERT_TRUE(page.GetOrigin(window, &at.x, &at.y));
            ASSERT_TRUE(page.GetWindowRect(window, &rect));
            EXPECT_EQ(cell.width, c.cell.width);
            EXPECT_EQ(cell.height, c.cell.height);
            EXPECT_EQ(size.width, c.size.width);
            EXPECT_EQ(size.height, c.size.height);
            // The rectangle starts at the origin.
            EXPECT_EQ(at.x, c.rect.left);
            EXPECT_EQ(at.y, c.rect.top);
            ExpectRect(rect, c.rect, "window rectangle");
        }
    }
}

// Ids that are not exactly 1, 2 or 4 must not reach the three layout slots: 0 has no bit, 3 and 5
// combine valid bits, 8 is the next bit up and 255 is the largest byte.
TEST(OsdPageLayout, OtherWindowIdsChangeAndSendNothing) {
    osdtest::OsdRig rig;
    OsdPage page;
    for (uint8_t window : {0, 3, 5, 8, 255}) {
        page.SetWindowLayout(window, 2, 33, Geometry(0, 1, 1, 1, 0x0F, 0x03));
        page.PlaceWindow(window, 0, 400);
        // Still finding -7 after the calls shows that a refused getter leaves its outputs alone,
        // so callers must look at the return value.
        int32_t a = -7;
        int32_t b = -7;
        EXPECT_FALSE(page.GetWindowSize(window, &a, &b));
        EXPECT_FALSE(page.GetOrigin(window, &a, &b));
        EXPECT_FALSE(page.GetCellSize(window, &a, &b));
        EXPECT_EQ(a, -7);
        EXPECT_EQ(b, -7);
        OsdRect rect{1, 2, 3, 4};
        EXPECT_FALSE(page.GetWindowRect(window, &rect));
        EXPECT_EQ(rect.right, 3);
        page.SetUpWindow(window, Geometry(0, 1, 1, 1, 0x0F, 0x03), nullptr);
        page.SwitchOffWindow(window);
    }
    // The layouts asked for 2 rows and 24 x 32 cells, so zeros in all three slots show that no id
    // was folded onto a valid one.
    for (int s = 0; s < 3; ++s) {
        EXPECT_EQ(page.cellSize[s].width, 0);
        EXPECT_EQ(page.origin[s].x, 0);
        EXPECT_EQ(page.margin[s].width, 0);
        EXPECT_EQ(page.rows[s], 0);
    }
    EXPECT_TRUE(rig.Requests().empty());
}

// The mask belongs to the page object, while both pages send to the same driver. The bar's mask
// goes 1, 3, 1 as window 2 is shown and hidden, and the panel's 4 is not disturbed by it.
TEST(OsdPageLayout, SetVisibleKeepsEachPagesOwnMask) {
    osdtest::OsdRig rig;
    OsdPage bar;
    OsdPage panel;
    bar.SetVisible(1, 1);
    bar.SetVisible(2, 1);
    panel.SetVisible(4, 1);
    bar.SetVisible(2, 0);
    EXPECT_EQ(bar.visibleMask, 1);
    EXPECT_EQ(panel.visibleMask, 4);
    // Any window value is passed on.
    panel.SetVisible(3, 1);
    // The value is merged in as a bit pattern: 4 | 3 = 7. The request carries the 3 as given, not
    // the resulting mask.
    EXPECT_EQ(panel.visibleMask, 7);
    EXPECT_EQ(Describe(rig.Requests()),
              (Strings{"enable 1 1", "enable 2 1", "enable 4 1", "enable 2 0", "enable 3 1"}));
}

class OsdItemTableTest : public ::testing::Test {
  protected:
    // The item table is static and outlives the test object, so it is emptied on both sides:
    // leftover ids would block new registrations and shift the counts.
    void SetUp() override { OsdItemTable::Clear(); }
    void TearDown() override { OsdItemTable::Clear(); }
};

TEST_F(OsdItemTableTest, FirstRegistrationWinsAndAFullTableTakesNoMore) {
    OsdItem item{};
    EXPECT_FALSE(OsdItemTable::Find(267, &item));
    // The arguments run window, row, column, height, width, id. Add returns the number of items
    // after the call, so a duplicate shows as an unchanged count and not as an error.
    EXPECT_EQ(OsdItemTable::Add(1, 0, 3, 2, 3, 267), 1u);
    EXPECT_EQ(OsdItemTable::Add(2, 1, 9, 1, 1, 267), 1u);  // same id, other fields
    ASSERT_TRUE(OsdItemTable::Find(267, &item));
    EXPECT_EQ(item.window, 1);
    EXPECT_EQ(item.row, 0);
    EXPECT_EQ(item.column, 3);
    EXPECT_EQ(item.height, 2);
    EXPECT_EQ(item.width, 3);
    // Ids compare as 32-bit values.
    EXPECT_EQ(OsdItemTable::Add(1, 0, 0, 1, 1, 267 + 0x10000), 2u);
    EXPECT_EQ(OsdItemTable::Add(1, 0, 0, 1, 1, -1), 3u);
    // The table holds 3 items here, so ids 1000 to 1096 fill the remaining 97 places. The ids must
    // be new ones: a duplicate does not raise the count, and the loop would not end.
    for (int32_t id = 1000; OsdItemTable::Count() < 100; ++id) {
        OsdItemTable::Add(4, 0, 0, 1, 1, id);
    }
    // A full table also answers 100, the same as the add that filled it, so Find is what tells
    // whether the item went in.
    EXPECT_EQ(OsdItemTable::Add(1, 0, 0, 1, 1, 5000), 100u);
    EXPECT_FALSE(OsdItemTable::Find(5000, &item));
    EXPECT_TRUE(OsdItemTable::Find(1096, &item));

    // An item that is not in the table has an all-zero rectangle.
    OsdPage page;
    page.SetWindowLayout(1, 2, 33, Geometry(0, 1, 1, 1, 0x0F, 0x03));
    page.PlaceWindow(1, 0, 400);
    OsdRect rect{1, 1, 1, 1};
    // A missing item clears the rectangle, whereas GetWindowRect leaves it untouched for an
    // unknown window. The OR of the four sides is zero only when all of them are.
    EXPECT_FALSE(page.GetItemRect(5000, &rect));
    EXPECT_EQ(rect.left | rect.top | rect.right | rect.bottom, 0);
    EXPECT_TRUE(page.GetItemRect(267, &rect));
    // From the window origin (4, 408): left is 4 + 3 * 24 = 76, right 76 + 3 * 24 = 148, and
    // bottom 408 + 2 * 32 = 472. These come from the first registration of 267, not the later one
    // for window 2.
    EXPECT_EQ(rect.left, 76);
    EXPECT_EQ(rect.top, 408);
    EXPECT_EQ(rect.right, 148);
    EXPECT_EQ(rect.bottom, 472);
}

// DrawItem takes window, place and size from the shared table, so the pages here draw without
// having a layout. How the tiles go out depends on the record's block byte, the item's size and
// whether the tile is the blank, 255.
TEST_F(OsdItemTableTest, DrawItemPutsTilesAsTheRecordAsks) {
    osdtest::OsdRig rig(true);
    rig.unit.AddDriver("OSD1:");            // record the requests, answer ok
    OsdItemTable::Add(1, 0, 3, 2, 3, 267);  // 3 wide, 2 high
    OsdItemTable::Add(4, 2, 7, 1, 1, 774);  // one cell
    const OsdAttrRecord block = BlockRecord(1);
    const OsdAttrRecord single = BlockRecord(2);  // not exactly 1: single-tile mode
    struct Case {
        const char* name;
        uint8_t tile;
        int32_t id;
        const OsdAttrRecord* record;
        Strings sent;
    };
    // Block mode counts up row by row, so 6 on a 3 wide, 2 high item gives 6 to 8, then 9 to 11.
    // The number is one byte: 253 + 3 becomes 0. A starting tile of 255 is repeated instead of
    // counted up. In single-tile mode the blanks go first and the tile last, at column 3 + 3 / 2 =
    // 4.
    const Case cases[] = {
        {"block from 6",
         6,
         267,
         &block,
         {"put 1 0 3 6 rec", "put 1 0 4 7 rec", "put 1 0 5 8 rec", "put 1 1 3 9 rec",
          "put 1 1 4 10 rec", "put 1 1 5 11 rec"}},
        {"block wraps modulo 256",
         253,
         267,
         &block,
         {"put 1 0 3 253 rec", "put 1 0 4 254 rec", "put 1 0 5 255 rec", "put 1 1 3 0 rec",
          "put 1 1 4 1 rec", "put 1 1 5 2 rec"}},
        {"block of blanks",
         255,
         267,
         &block,
         {"put 1 0 3 255 rec", "put 1 0 4 255 rec", "put 1 0 5 255 rec", "put 1 1 3 255 rec",
          "put 1 1 4 255 rec", "put 1 1 5 255 rec"}},
        {"one cell with a block record", 12, 774, &block, {"put 4 2 7 12 rec"}},
        {"one cell without a record", 13, 774, nullptr, {"put 4 2 7 13 null"}},
        {"one cell, blank", 255, 774, nullptr, {"put 4 2 7 255 null"}},
        {"wide item, blank: one run", 255, 267, nullptr, {"clear 1 0 3 3 null"}},
        {"wide item, blank, single record", 255, 267, &single, {"clear 1 0 3 3 rec"}},
        {"wide item: tile centred, first row only",
         14,
         267,
         &single,
         {"put 1 0 3 255 rec", "put 1 0 5 255 rec", "put 1 0 4 14 rec"}},
        {"missing item", 6, 999, &block, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OsdPage page;
        page.DrawItem(c.tile, c.id, c.record);
        // Requests hands over the log and empties it, so a case sees just its own calls. The order
        // of the requests is compared too.
        EXPECT_EQ(Describe(rig.Requests()), c.sent);
    }
}

// SetItemColours reads the attributes of the item's top left cell, replaces the chosen colours and
// writes that one record over the whole item in a single block request. Cells with differing flags
// or index would therefore all take those of the first.
TEST_F(OsdItemTableTest, SetItemColoursRewritesOnlyTheColoursOfTheItemsCells) {
    osdtest::OsdRig rig;
    OsdItemTable::Add(1, 0, 3, 2, 3, 267);
    OsdItemTable::Add(1, 0, 9, 2, 3, 268);
    OsdPage page;
    page.SetWindowLayout(1, 2, 33, Geometry(0, 1, 1, 1, 0x0F, 0x03));
    page.PlaceWindow(1, 0, 400);
    OsdAttrRecord windowRecord;
    windowRecord.SetForeground(COLOUR_HIGHLIGHT);
    // The window starts with a highlight foreground, but the items are then drawn with the white
    // record, and white is what the item left alone must still show.
    page.SetUpWindow(1, Geometry(0, 1, 1, 1, 0x0F, 0x03), &windowRecord);
    const OsdAttrRecord block = BlockRecord();
    page.DrawItem(6, 267, &block);
    page.DrawItem(12, 268, &block);
    // Drops the set-up and drawing requests, so that the next comparison holds the recolouring
    // alone.
    rig.Requests();

    page.SetItemColours(267, OSD_COLOUR_BOTH, COLOUR_HIGHLIGHT, 0x123456);
    EXPECT_EQ(Describe(rig.Requests()), (Strings{"get 1 0 3", "block 1 3 0 3 2 33 2"}));
    for (int r = 0; r < 2; ++r) {
        for (int c = 0; c < 3; ++c) {
            // The tile numbers are those DrawItem laid down, 6 at the first cell to 6 + 3 + 2 = 11
            // at the last: recolouring must not change which tile a cell shows.
            EXPECT_EQ(rig.engine.DescribeCell(1, r, 3 + c),
                      "tile " + std::to_string(6 + 3 * r + c) + " in 0xC58415 on 0x123456");
            // Item 268 lies on the same two rows, at columns 9 to 11, so a write that ran on along
            // the rows would show here.
            EXPECT_EQ(rig.engine.DescribeCell(1, r, 9 + c),
                      "tile " + std::to_string(12 + 3 * r + c) + " in 0xFFFFFF on 0x000000");
        }
    }
    osdsim::OsdEngine::Cell cell;
    // Row 1, column 5 is the item's last cell, the farthest from the one that was read.
    ASSERT_TRUE(rig.engine.GetCell(1, 1, 5, &cell));
    EXPECT_EQ(cell.attr[13], 1);  // flags and index come from the cell
    EXPECT_EQ(cell.attr[19], 1);
    EXPECT_EQ(cell.attr[0], 4);
    // Foreground only.
    page.SetItemColours(268, OSD_COLOUR_FOREGROUND, 0x0000FF, 0xFFFFFF);
    EXPECT_EQ(rig.engine.DescribeCell(1, 0, 9), "tile 12 in 0x0000FF on 0x000000");
    EXPECT_EQ(rig.engine.Refused(), 0u);
    // A missing item sends nothing.
    rig.Requests();
    page.SetItemColours(999, OSD_COLOUR_BOTH, 0, 0);
    EXPECT_TRUE(rig.Requests().empty());
}

TEST_F(OsdItemTableTest, SetItemColoursAfterAFailedReadSendsAZeroedRecord) {
    osdtest::OsdRig rig;
    rig.unit.AddDriver("OSD1:", [](const plat::host::DriverRequest&) {
        return plat::host::DriverReply{};  // every request fails, nothing written
    });
    OsdItemTable::Add(1, 0, 3, 2, 3, 267);
    OsdPage page;
    page.SetWindowLayout(1, 2, 33, Geometry(0, 1, 1, 1, 0x0F, 0x03));
    page.SetItemColours(267, OSD_COLOUR_BOTH, COLOUR_HIGHLIGHT, COLOUR_BLACK);
    const auto sent = rig.Requests();
    // The failed read does not stop the write, so there are two requests, and the second carries
    // the record in its one region.
    ASSERT_EQ(sent.size(), 2u);
    ASSERT_EQ(sent[1].regions.size(), 1u);
    // With nothing read, the record sent has the foreground and nothing else: index and flags are
    // zero, and asking for COLOUR_BLACK leaves the background bytes as constructed.
    OsdAttrRecord expected;
    expected.SetForeground(COLOUR_HIGHLIGHT);
    EXPECT_EQ(sent[1].regions[0].bytes,
              std::vector<uint8_t>(expected.bytes, expected.bytes + OsdAttrRecord::kSize));
}

// --- the picture loading the pages share ---

class OsdPagePictures : public ::testing::Test {
  protected:
    // The driver is registered before the close and reopen, so that the open happens with it in
    // place. The last call drops whatever opening sent. If the assertion fails, the test body does
    // not run.
    void SetUp() override {
        plat::host::SetModuleFileName("\\Apps\\Orvetta\\QZOrvetta.exe");
        rig_.unit.AddDriver("OSD1:");
        OsdDriver::Close();
        ASSERT_TRUE(OsdDriver::Open());
        rig_.Requests();
    }
    // The module name outlives the fixture, and the folder test ends on a name without a folder,
    // so the usual one is put back.
    void TearDown() override { plat::host::SetModuleFileName("\\Apps\\Orvetta\\QZOrvetta.exe"); }
    osdtest::TempDisk disk_;
    osdtest::OsdRig rig_;
};

TEST_F(OsdPagePictures, ProgramFolderIsCutAfterTheLastBackslashOfWhatTheBufferHolds) {
    struct Case {
        std::string module;
        size_t chars;
        std::string folder;
    };
    const std::string longName(120, 'q');
    // "\Apps\Orvetta\" is 14 characters long. A buffer of 15 holds it with the terminator; one of
    // 14 holds 13 characters and loses the last backslash, so the cut falls back to "\Apps\". A
    // name without a backslash gives an empty folder.
    const Case cases[] = {
        {"\\Apps\\Orvetta\\QZOrvetta.exe", 100, "\\Apps\\Orvetta\\"},
        {"\\Apps\\Orvetta\\QZOrvetta.exe", 15, "\\Apps\\Orvetta\\"},  // name cut: folder kept
        {"\\Apps\\Orvetta\\QZOrvetta.exe", 14, "\\Apps\\"},           // folder cut
        {"\\Apps\\" + longName + "\\QZOrvetta.exe", 100, "\\Apps\\"},
        {"QZOrvetta.exe", 100, ""},
    };
    for (const Case& c : cases) {
        plat::host::SetModuleFileName(c.module);
        EXPECT_EQ(OsdPage::ProgramFolder(c.chars), c.folder) << c.module << " " << c.chars;
    }
}

TEST_F(OsdPagePictures, LoadPictureUploadsTheTilesOrNothing) {
    // Tiles are 12 x 16 pixels, so 72 x 16 makes 6 in a row, which is the count in "load 40 6"; 40
    // is the first tile asked for.
    disk_.Write("Apps\\Orvetta\\OSDBMP\\Wide.bmp",
                osdtest::MakeBmp(72, 16, 24, osdtest::NumberedInk(5, 72)));
    disk_.Write("Apps\\Orvetta\\OSDBMP\\Bad.bmp", std::vector<uint8_t>(20, 0));
    auto odd = osdtest::MakeBmp(36, 32, 24, osdtest::NumberedInk(5, 36));
    // Offset 22 is the height field of a BMP header. The file now claims 24 rows, which is not a
    // whole number of 16-pixel tiles.
    osdtest::PutLe32(&odd, 22, 24);
    disk_.Write("Apps\\Orvetta\\OSDBMP\\Odd.bmp", odd);

    OsdPage::LoadPicture("\\Apps\\Orvetta\\OSDBMP\\Wide.bmp", 100, 40);
    const auto sent = rig_.Requests();
    ASSERT_EQ(Describe(sent), (Strings{"load 40 6"}));
    EXPECT_EQ(sent[0].regions.at(0).bytes,
              osdtest::ExpectedTiles(72, 16, osdtest::NumberedInk(5, 72)));
    // A successful load makes one pause of 20. Taking it here also empties the list, so the
    // refused cases can check that they make none.
    EXPECT_EQ(plat::host::TakePauses(), (std::vector<uint32_t>{20}));

    struct Case {
        const char* path;
        size_t chars;
        std::string trace;
    };
    // A refused file sends nothing and does not pause, but the traces differ: the short file is
    // dropped silently. The path to Wide.bmp has 29 characters, so a limit of 29 has no room for
    // the terminator.
    const Case refused[] = {
        {"\\Apps\\Orvetta\\OSDBMP\\None.bmp", 100,
         "OSD Open \\Apps\\Orvetta\\OSDBMP\\None.bmp fail\n"},
        {"\\Apps\\Orvetta\\OSDBMP\\Bad.bmp", 100, ""},  // shorter than the headers
        {"\\Apps\\Orvetta\\OSDBMP\\Odd.bmp", 100,
         "GetOSDBmp(\\Apps\\Orvetta\\OSDBMP\\Odd.bmp) false\n"},
        // 32 characters and the terminator do not fit in 32.
        {"\\Apps\\Orvetta\\OSDBMP\\Wide.bmp", 29,
         "OSD Open \\Apps\\Orvetta\\OSDBMP\\Wide.bmp fail\n"},
    };
    plat::host::TakeTraces();
    for (const Case& c : refused) {
        SCOPED_TRACE(c.path);
        OsdPage::LoadPicture(c.path, c.chars, 0);
        EXPECT_TRUE(rig_.Requests().empty());
        EXPECT_TRUE(plat::host::TakePauses().empty());
        EXPECT_EQ(plat::host::TakeTraces(), c.trace);
    }
    // Exactly fitting: 29 characters and the terminator.
    OsdPage::LoadPicture("\\Apps\\Orvetta\\OSDBMP\\Wide.bmp", 30, 0);
    EXPECT_EQ(Describe(rig_.Requests()), (Strings{"load 0 6"}));
}

TEST_F(OsdPagePictures, TileCountGoesAsOneByte) {
    // 257 tiles upload as a count of 1: the engine takes one byte.
    disk_.Write("Apps\\Orvetta\\OSDBMP\\Huge.bmp",
                osdtest::MakeBmp(12 * 257, 16, 1, [](uint32_t, uint32_t) { return false; }));
    OsdPage::LoadPicture("\\Apps\\Orvetta\\OSDBMP\\Huge.bmp", 260, 0);
    // 12 x 257 is wider than the loader takes: nothing goes up.
    EXPECT_TRUE(rig_.Requests().empty());
    // 192 x 272 pixels is 16 tiles across and 17 down, 272 in all: more than a byte can count, yet
    // narrow enough to be loaded.
    disk_.Write(
        "Apps\\Orvetta\\OSDBMP\\Huge.bmp",
        osdtest::MakeBmp(12 * 16, 16 * 16 + 16, 1, [](uint32_t, uint32_t) { return false; }));
    OsdPage::LoadPicture("\\Apps\\Orvetta\\OSDBMP\\Huge.bmp", 260, 0);
    const auto sent = rig_.Requests();
    ASSERT_EQ(Describe(sent), (Strings{"load 0 16"}));  // 272 tiles, count 272 mod 256
    // The data is not cut to match the count: all 272 tiles of 32 bytes go out although the
    // request says 16.
    EXPECT_EQ(sent[0].regions.at(0).bytes.size(), 272u * 32u);
}

TEST(OsdPageTableTest, PictureByItemAndLook) {
    // An item lists its pictures by look. An OSD_ANY_LOOK entry answers for whatever look is
    // asked, such as 60, while item 267 has a file just for its two recording looks. Asking for
    // look 0 must not match an unused entry.
    const OsdPageItem items[] = {
        {267, 0, 3, 2, 3, 6, 5, 4, {{LOOK_RECORD, "R.bmp"}, {LOOK_RECORD_PRESSED, "R2.bmp"}}},
        {774, 2, 7, 1, 1, 12, 1, 3, {{OSD_ANY_LOOK, "Yes.bmp"}, {0, nullptr}}},
    };
    const OsdPageTable table{1, items, 2};
    struct Case {
        int32_t id;
        uint32_t look;
        const char* file;
        uint8_t tile;
    };
    const Case cases[] = {
        {267, LOOK_RECORD, "R.bmp", 6},    {267, LOOK_RECORD_PRESSED, "R2.bmp", 6},
        {267, LOOK_PRESSED, nullptr, 0},   {267, 0, nullptr, 0},
        {774, LOOK_NORMAL, "Yes.bmp", 12}, {774, 60, "Yes.bmp", 12},
        {775, LOOK_NORMAL, nullptr, 0}};
    for (const Case& c : cases) {
        uint8_t tile = 0;
        const char* file = table.Picture(c.id, c.look, &tile);
        // Compared as strings because two char pointers would compare by address, with null
        // replaced first because a std::string cannot be built from it.
        EXPECT_EQ(file == nullptr ? std::string("none") : std::string(file),
                  c.file == nullptr ? std::string("none") : std::string(c.file))
            << c.id << " " << c.look;
        EXPECT_EQ(tile, c.tile);
    }
}

TEST(OsdPageHighlight, TakeHighlightRemembersAndReleases) {
    struct Step {
        int32_t item;
        uint32_t look;
        bool visible;
        bool restores;
        int32_t restored;
        int32_t lastItem;
        uint32_t lastLook;
    };
    // The steps share one state, so their order matters. A press is remembered; a release while
    // visible hands back the remembered item and turns the look into its unpressed form,
    // RECORD_PRESSED into RECORD. While hidden, a release clears the item but keeps the pressed
    // look, so the next visible release still reports a restore, with item 0.
    const Step steps[] = {
        {NO_ITEM, LOOK_RELEASE, true, false, 0, NO_ITEM, LOOK_RELEASE},  // nothing pressed
        {NO_ITEM, LOOK_RELEASE, true, false, 0, NO_ITEM, LOOK_RELEASE},
        {267, LOOK_RECORD_PRESSED, true, false, 0, 267, LOOK_RECORD_PRESSED},
        {NO_ITEM, LOOK_RELEASE, true, true, 267, 0, LOOK_RECORD},
        {NO_ITEM, LOOK_RELEASE, true, false, 0, NO_ITEM, LOOK_RELEASE},
        {268, LOOK_PRESSED, true, false, 0, 268, LOOK_PRESSED},
        {NO_ITEM, LOOK_RELEASE, false, false, 0, 0, LOOK_PRESSED},  // hidden: forgets only
        {NO_ITEM, LOOK_RELEASE, true, true, 0, 0, LOOK_NORMAL},     // look still pressed
        {266, LOOK_NORMAL, true, false, 0, 266, LOOK_NORMAL},
    };
    int32_t lastItem = 0;
    uint32_t lastLook = LOOK_NORMAL;
    int i = 0;
    for (const Step& s : steps) {
        SCOPED_TRACE(i++);
        // The restore output counts only when the call returns true, so it is not checked
        // otherwise.
        int32_t restore = -99;
        EXPECT_EQ(OsdPage::TakeHighlight(s.item, s.look, s.visible, &lastItem, &lastLook, &restore),
                  s.restores);
        if (s.restores) {
            EXPECT_EQ(restore, s.restored);
        }
        EXPECT_EQ(lastItem, s.lastItem);
        EXPECT_EQ(lastLook, s.lastLook);
    }
}

}  // namespace
