// The settings page with the real artwork and settings files: layout and
// grown hit rectangles, what Redraw puts on the screen in each mode, what
// each control stores, draws and switches, the press feedback, and the
// page as the user sees it next to the stored pictures.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "osd/osd_item_table.h"
#include "pages/settings_page.h"
#include "platform/portable/control.h"
#include "tests/pages/settings_page_fixture.h"

namespace {

using osdtest::ExpectRect;
using pagestest::Stored;
using pagestest::Strings;

// Read back through disk_.Value to see what a control really stored. This file holds the LED, mute
// and 50/60 Hz keys, and the index file below holds the auto-run entry.
const char kDvrSet[] = "Apps\\Orvetta\\DvrSet.ini";
const char kIndex[] = "Apps\\index.ini";
// The index entry "Orvetta" has this value while auto-run is on. Switching auto-run off stores a
// single space instead, so the tests compare with " " and not with an empty string, which stands
// for a missing key.
const char kRunOn[] = "Orvetta\\QZOrvetta.exe";

// Colours as DescribeCell words them, foreground then background. A pushed button is drawn white
// on the label colour. The four texts differ, so a cell drawn with the wrong item's colours fails
// the comparison.
const char kLabel[] = "0xC58415 on 0x000000";
const char kRadio[] = "0x0000FF on 0x000000";
const char kButton[] = "0x0000FF on 0xFFFFFF";
const char kPushed[] = "0xFFFFFF on 0xC58415";

// The settings a test starts from.
Stored SaveMode() {
    // The tests rely on these defaults: auto-run on, LED 1, language 0 and no positive clk value,
    // which is what selects save mode.
    return Stored{};
}
// A clk above 0 selects flicker mode, where the 50/60 Hz button takes the place of Save.
Stored FlickerMode(int clk = 50) {
    Stored s;
    s.clk = clk;
    return s;
}
// In flicker mode, speaker 2 or 3 gives the page its sound row and 1 leaves it out. The settings
// come in by value, so the caller's copy is unchanged.
Stored WithSound(Stored s, int speaker = 3) {
    s.speaker = speaker;
    return s;
}

class SettingsPageTest : public pagestest::PageFixture<SettingsPage> {
  protected:
    // A new process as far as the page and the settings store can tell
    // (the next case of a table).
    void Fresh() {
        // The item table, the page memory and the settings store outlive a page object, and the
        // mode is fixed at the first Create. Without these resets the second case of a table would
        // run in the mode of the first. The disk is not cleared here; the next Store sets it up.
        OsdItemTable::Clear();
        SettingsPage::ResetMemory();
        SettingsStore::ResetForTests();
        DvrDriver::Close();
        DvrDriver::Open();
        page_ = SettingsPage{};
    }
    void Create(const Stored& s) {
        // The settings must be on the disk before Create, which reads them. The Flush then drops
        // what creation sent, so a test sees only the requests of its own steps.
        disk_.Store(s);
        page_.Create(800, 480);
        Flush();
    }
    void Show(const Stored& s) {
        Create(s);
        // Redraw loads and draws into a window that is still switched off, and SetVisible then
        // switches it on. A test that needs the hidden state calls Create and Redraw itself.
        page_.Redraw();
        page_.SetVisible(SettingsPage::kWindow, 1);
        Flush();
    }
    // The page draws in engine window 4. Rows and columns count from 0.
    std::string Cell(int row, int column) const { return rig_.engine.DescribeCell(4, row, column); }
    // The cells of an item, "tile N in FG on BG" each, left to right.
    Strings Cells(int row, int column, int width) const {
        Strings out;
        for (int c = 0; c < width; ++c) {
            out.push_back(Cell(row, column + c));
        }
        return out;
    }
    // The expected counterpart of Cells(): the tiles of one picture follow each other from left to
    // right. Shows(24, 3, kButton) expects tiles 24, 25 and 26, all in the button colours.
    static Strings Shows(int tile, int width, const char* colours) {
        Strings out;
        for (int c = 0; c < width; ++c) {
            out.push_back("tile " + std::to_string(tile + c) + " in " + colours);
        }
        return out;
    }
    static std::string Shows(int tile, const char* colours) {
        return "tile " + std::to_string(tile) + " in " + colours;
    }
    // The slot whose rectangle a tap hits, in the touch handling's order
    // (auto, manual, LED on, LED off, sound on, sound off, Format, Save,
    // Quit, 50/60 Hz); -1 for none.
    int Hit(int32_t x, int32_t y) const {
        // The first rectangle that contains the point wins, so the order would decide if two
        // overlapped. Slots of controls the page does not have are empty rectangles and contain no
        // point, not even 0,0.
        for (size_t slot : {1, 2, 3, 4, 5, 6, 0, 8, 9, 7}) {
            if (page_.itemRects[slot].Contains(x, y)) {
                return static_cast<int>(slot);
            }
        }
        return -1;
    }
};

TEST_F(SettingsPageTest, LayoutAndHitRectanglesOnAn800By480Screen) {
    // The window is given by its edges: 584 - 232 is the width 352, and 384 - 144 is the height
    // 240. Slots are numbered as in Hit(), and an absent control keeps an all-zero slot.
    struct Case {
        const char* name;
        Stored stored;
        int rows;
        OsdRect window;  // the window rectangle: origin and size
        uint32_t items;
        OsdRect slots[10];
    };
    const OsdRect none{0, 0, 0, 0};
    // Cells are 24 by 32 pixels. With 7 rows the window starts at (800 - 352) / 2 + 8 = 232 and
    // (480 - 240) / 2 + 24 = 144. The auto radio in row 2, column 7 then covers 400,208 to
    // 424,240. Grown by 10 left, 10 up, 30 right and 10 down it becomes 390,198 to 454,250, which
    // is slot 1.
    const Case cases[] = {
        {"save mode",
         SaveMode(),
         7,
         {232, 144, 584, 384},
         14,
         {{414, 134, 506, 186},
          {390, 198, 454, 250},
          {486, 198, 550, 250},
          {390, 262, 454, 314},
          {486, 262, 550, 314},
          none,
          none,
          none,
          {270, 326, 362, 378},
          {438, 326, 530, 378}}},
        {"flicker mode with the sound row",
         WithSound(FlickerMode()),
         9,
         {232, 112, 584, 416},
         19,
         {{414, 102, 506, 154},
          {390, 166, 454, 218},
          {486, 166, 550, 218},
          {390, 230, 454, 282},
          {486, 230, 550, 282},
          {390, 294, 454, 346},
          {486, 294, 550, 346},
          {270, 358, 362, 410},
          none,
          {438, 358, 530, 410}}},
        {"speaker mode 1: no sound row",
         WithSound(FlickerMode(), 1),
         7,
         {232, 144, 584, 384},
         14,
         {{414, 134, 506, 186},
          {390, 198, 454, 250},
          {486, 198, 550, 250},
          {390, 262, 454, 314},
          {486, 262, 550, 314},
          none,
          none,
          {270, 326, 362, 378},
          none,
          {438, 326, 530, 378}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fresh();
        Create(c.stored);
        EXPECT_EQ(page_.windowWidth, 352);
        // Each row adds 32 pixels to a fixed 16: 7 rows give 240, and 9 rows give 304.
        EXPECT_EQ(page_.windowHeight, c.rows * 32 + 16);
        ExpectRect(page_.windowRect, c.window, "window");
        for (int s = 0; s < 10; ++s) {
            ExpectRect(page_.itemRects[s], c.slots[s], "slot " + std::to_string(s));
        }
        // The sound row adds five items to the 14 of the shorter page: its label, two radios and
        // the two radio labels.
        EXPECT_EQ(OsdItemTable::Count(), c.items);
        // The last row moves below the sound row.
        OsdItem quit{};
        ASSERT_TRUE(OsdItemTable::Find(ITEM_QUIT, &quit));
        EXPECT_EQ(quit.row, c.rows - 1);
        OsdItem other{};
        // Save and the 50/60 Hz button use the same cells of the last row, so exactly one of them
        // may be in the table.
        EXPECT_EQ(OsdItemTable::Find(ITEM_SAVE, &other), c.stored.clk <= 0);
        EXPECT_EQ(OsdItemTable::Find(ITEM_FLICKER, &other), c.stored.clk > 0);
    }
}

// On a screen smaller than the panel the placement wraps at 32 bits as on
// the unit: the panel lies far off the screen and no tap on the screen hits
// any of its controls.
TEST_F(SettingsPageTest, OnAScreenSmallerThanThePanelThePanelLiesOffTheScreen) {
    struct Case {
        int32_t width, height;
        Stored stored;
        OsdRect window;
    };
    // Worked through for 320 by 200: 320 - 352 wraps to 4294967264, half of it is 2147483632, and
    // adding 8 gives the left edge 2147483640. Adding the width 352 passes the signed limit, so
    // the right edge comes out as -2147483304. The top edge, 2147483628 + 24, wraps in the same
    // way.
    const Case cases[] = {
        {320, 200, SaveMode(), {2147483640, -2147483644, -2147483304, -2147483404}},
        {64, 64, WithSound(FlickerMode()), {2147483512, 2147483552, -2147483432, -2147483440}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        Fresh();
        rig_.unit.SetScreen(c.width, c.height);
        disk_.Store(c.stored);
        page_.Create(c.width, c.height);
        page_.Redraw();
        page_.SetVisible(SettingsPage::kWindow, 1);
        Flush();
        ExpectRect(page_.windowRect, c.window, "window");
        // A step of 4 pixels is fine enough, because the smallest hit rectangle before clamping is
        // 64 by 52.
        for (int32_t y = 0; y < c.height; y += 4) {
            for (int32_t x = 0; x < c.width; x += 4) {
                ASSERT_EQ(Hit(x, y), -1) << x << "," << y;
            }
        }
        // Rendering over black must give black again: the window is switched on here, so only its
        // position keeps it off the picture.
        const osdsim::Frame black(c.width, c.height, 0x000000);
        const osdsim::Frame shown = rig_.engine.Render(c.width, c.height, &black);
        EXPECT_EQ(shown.rgb, black.rgb);
    }
}

TEST_F(SettingsPageTest, CreateFillsTheRecords) {
    // Stores and creates directly instead of using the fixture's Create, whose Flush would drop
    // the size request checked next.
    disk_.Store(SaveMode());
    page_.Create(800, 480);
    EXPECT_EQ(Osd(), (Strings{"size 4 0 0"}));
    auto hex = [](const uint8_t* bytes) {
        return fakes::Hex(std::vector<uint8_t>(bytes, bytes + 20));
    };
    EXPECT_EQ(hex(page_.geometry.bytes),
              "00 00 01 01 00 00 00 01 01 00 00 00 00 00 00 00 0f 07 28 00");
    EXPECT_EQ(hex(page_.windowAttr.bytes),
              "00 00 00 00 15 84 c5 00 00 00 00 00 00 01 00 00 00 00 00 00");
    const char* const records[7] = {
        "09 00 00 00 ff 00 00 00 ff ff ff 00 00 00 00 00 00 00 00 01",  // 50/60 Hz
        "07 00 00 00 ff 00 00 00 ff ff ff 00 00 00 00 00 00 00 00 01",  // Save
        "08 00 00 00 ff 00 00 00 ff ff ff 00 00 00 00 00 00 00 00 01",  // Quit
        "01 00 00 00 ff 00 00 00 00 00 00 00 00 01 00 00 00 00 00 01",  // first radio
        "02 00 00 00 ff 00 00 00 00 00 00 00 00 01 00 00 00 00 00 01",  // second radio
        "06 00 00 00 ff 00 00 00 ff ff ff 00 00 00 00 00 00 00 00 01",  // Format
        "0a 00 00 00 15 84 c5 00 00 00 00 00 00 01 00 00 00 00 00 01",  // labels
    };
    for (int s = 0; s < 7; ++s) {
        EXPECT_EQ(hex(page_.itemAttrs[s].bytes), records[s]) << s;
    }
    // Created: the stored choices are pending, the window switched off.
    EXPECT_EQ(page_.autoRunChoice, 1);
    EXPECT_EQ(page_.ledChoice, 1);
    EXPECT_EQ(page_.flickerHz, 0);
    EXPECT_EQ(SettingsPage::created, 1u);
}

TEST_F(SettingsPageTest, RadiosAreHitOnTheFirst30PixelsOfTheirLabels) {
    Create(SaveMode());
    struct Tap {
        int32_t x, y;
        int slot;
    };
    // The points sit on both sides of the edges: left and top belong to the rectangle, right and
    // bottom do not. For slot 1, x = 390 and x = 453 hit while 389 and 454 miss. The strip from
    // 454 to 485 between the two radios belongs to neither.
    const Tap taps[] = {
        {390, 198, 1},  {399, 220, 1},  {424, 220, 1}, {453, 249, 1},  {454, 220, -1},
        {485, 220, -1}, {486, 220, 2},  {549, 249, 2}, {550, 220, -1}, {389, 220, -1},
        {400, 197, -1}, {400, 250, -1}, {453, 300, 3}, {540, 300, 4},  {414, 134, 0},
        {505, 185, 0},  {506, 160, -1}, {300, 350, 8}, {450, 377, 9},  {400, 350, -1},
    };
    for (const Tap& t : taps) {
        EXPECT_EQ(Hit(t.x, t.y), t.slot) << t.x << "," << t.y;
    }
}

TEST_F(SettingsPageTest, GrowHitRectClampsAtTheScreen) {
    struct Case {
        int32_t screenWidth, screenHeight;
        OsdRect rect;
        int32_t left, top;
        int8_t right, bottom;
        OsdRect grown;
    };
    // Left and top stop at 0, right and bottom at the screen size. In the fourth case 795 + 6 =
    // 801 is cut to 800 and 475 + 6 = 481 to 480. In the fifth, 794 + 5 = 799 and 473 + 6 = 479
    // stay as they are. In the last, 200 - 128 = 72 lies above the top edge 100, and the rectangle
    // is left that way.
    const Case cases[] = {
        {800, 480, {400, 208, 424, 240}, 10, 10, 30, 10, {390, 198, 454, 250}},
        {800, 480, {5, 3, 100, 100}, 10, 10, 10, 10, {0, 0, 110, 110}},
        {800, 480, {700, 400, 795, 475}, 10, 10, 30, 10, {690, 390, 800, 480}},
        {800, 480, {780, 460, 795, 475}, 10, 10, 6, 6, {770, 450, 800, 480}},
        {800, 480, {780, 460, 794, 473}, 10, 10, 5, 6, {770, 450, 799, 479}},
        {640, 400, {600, 380, 630, 395}, 0, 0, 30, 10, {600, 380, 640, 400}},
        // The right and bottom amounts are signed bytes.
        {800, 480, {100, 100, 200, 200}, 0, 0, -20, -128, {100, 100, 180, 72}},
    };
    for (const Case& c : cases) {
        // The limits come from the screen the unit reports, not from an argument, so it is set
        // before each call.
        rig_.unit.SetScreen(c.screenWidth, c.screenHeight);
        OsdRect r = c.rect;
        SettingsPage::GrowHitRect(&r, c.left, c.top, c.right, c.bottom);
        ExpectRect(r, c.grown, std::to_string(c.rect.left) + "," + std::to_string(c.rect.top));
    }
}

TEST_F(SettingsPageTest, RedrawInSaveModeLoadsTheLabelsAndDrawsThePanelUnshown) {
    Create(SaveMode());
    // Journalling starts after Create, so the first entries belong to Redraw.
    plat::host::JournalOn(true);
    page_.Redraw();
    const Strings journal = Journal();
    // Twelve uploads, each after its 20 ms pause; nothing else waits.
    EXPECT_EQ(plat::host::TakePauses(), std::vector<uint32_t>(12, 20));
    ASSERT_GE(journal.size(), 2u);
    EXPECT_EQ(journal[0], "sleep 20");
    EXPECT_EQ(journal[1], "load");
    // Each entry is the first tile and the picture loaded there. The two radio pictures are
    // uploaded once, to tiles 12 and 13, and every radio on the page shares them. The upload order
    // is not the drawing order.
    EXPECT_EQ(Loads(),
              (Strings{"6: Language_0\\RunDvrStatic.bmp", "12: RadioYes.bmp", "13: RadioNo.bmp",
                       "22: Language_0\\ManualStatic.bmp", "20: Language_0\\AutoStatic.bmp",
                       "0: Language_0\\FormatSdStatic.bmp", "24: Language_0\\Format.bmp",
                       "27: Language_0\\LedStatic.bmp", "33: Language_0\\LedOn.bmp",
                       "35: Language_0\\LedOff.bmp", "14: Language_0\\Save.bmp",
                       "17: Language_0\\Quit.bmp"}));
    // In save mode Redraw writes no clk trace; flicker mode writes one each time.
    EXPECT_EQ(plat::host::TakeTraces(), "");
}

TEST_F(SettingsPageTest, RedrawDrawsEveryItemInOrderWithItsRecord) {
    Create(SaveMode());
    page_.Redraw();
    // The first 12 requests are the uploads. The next four set up and fill the window, and from
    // index 16 on only cells are written. The fill has to come before the cells, or it would wipe
    // them.
    Strings sent = Osd();
    ASSERT_GE(sent.size(), 16u);
    EXPECT_EQ(Strings(sent.begin() + 12, sent.begin() + 16),
              (Strings{"geometry 4", "size 4 7 14", "pos 4 232 144", "fill 4 7 14 32 rec"}));
    // Item by item: row, column, width, first tile. Auto-run and the LED
    // are on: manual (13) before auto (12), LED off (13) before LED on.
    struct Draw {
        int row, column, width, tile;
    };
    // The picture's tiles run on from the first one: {0, 8, 3, 24} writes tiles 24, 25 and 26 to
    // columns 8, 9 and 10 of row 0.
    const Draw draws[] = {
        {0, 0, 6, 0},   {0, 8, 3, 24},  {2, 0, 6, 6},  {2, 8, 2, 20},  {2, 12, 2, 22},
        {2, 11, 1, 13}, {2, 7, 1, 12},  {4, 0, 6, 27}, {4, 11, 1, 13}, {4, 7, 1, 12},
        {4, 8, 2, 33},  {4, 12, 2, 35}, {6, 2, 3, 14}, {6, 9, 3, 17},
    };
    Strings expected;
    for (const Draw& d : draws) {
        for (int c = 0; c < d.width; ++c) {
            expected.push_back("put 4 " + std::to_string(d.row) + " " +
                               std::to_string(d.column + c) + " " + std::to_string(d.tile + c) +
                               " rec");
        }
    }
    EXPECT_EQ(Strings(sent.begin() + 16, sent.end()), expected);

    // What the user sees, cell by cell, and which picture the tiles hold.
    struct Seen {
        const char* what;
        int row, column, width, tile;
        const char* colours;
        const char* picture;
    };
    // The request list shows what was sent; this table checks what the engine holds afterwards. It
    // compares both the cells and the picture behind their tiles, so a picture loaded to the wrong
    // tile shows up here.
    const Seen seen[] = {
        {"format label", 0, 0, 6, 0, kLabel, "Language_0\\FormatSdStatic.bmp"},
        {"format button", 0, 8, 3, 24, kButton, "Language_0\\Format.bmp"},
        {"start-up label", 2, 0, 6, 6, kLabel, "Language_0\\RunDvrStatic.bmp"},
        {"auto radio", 2, 7, 1, 12, kRadio, "RadioYes.bmp"},
        {"auto label", 2, 8, 2, 20, kLabel, "Language_0\\AutoStatic.bmp"},
        {"manual radio", 2, 11, 1, 13, kRadio, "RadioNo.bmp"},
        {"manual label", 2, 12, 2, 22, kLabel, "Language_0\\ManualStatic.bmp"},
        {"LED label", 4, 0, 6, 27, kLabel, "Language_0\\LedStatic.bmp"},
        {"LED on radio", 4, 7, 1, 12, kRadio, "RadioYes.bmp"},
        {"LED on label", 4, 8, 2, 33, kLabel, "Language_0\\LedOn.bmp"},
        {"LED off radio", 4, 11, 1, 13, kRadio, "RadioNo.bmp"},
        {"LED off label", 4, 12, 2, 35, kLabel, "Language_0\\LedOff.bmp"},
        {"save", 6, 2, 3, 14, kButton, "Language_0\\Save.bmp"},
        {"quit", 6, 9, 3, 17, kButton, "Language_0\\Quit.bmp"},
    };
    for (const Seen& s : seen) {
        SCOPED_TRACE(s.what);
        EXPECT_EQ(Cells(s.row, s.column, s.width), Shows(s.tile, s.width, s.colours));
        EXPECT_EQ(TilesShow(s.tile, s.width), s.picture);
    }
    // Column 6 separates the row label from the controls, and no item covers it or column 13 of
    // the last row. They still hold the blank that the fill put there.
    EXPECT_EQ(Cell(0, 6), "blank in 0xC58415 on 0x000000");
    EXPECT_EQ(Cell(6, 13), "blank in 0xC58415 on 0x000000");
    osdsim::OsdEngine::Window w;
    ASSERT_TRUE(rig_.engine.GetWindow(4, &w));
    // Drawing does not switch the window on; that is left to SetVisible.
    EXPECT_FALSE(w.enabled);
    EXPECT_EQ(rig_.engine.Refused(), 0u);
}

TEST_F(SettingsPageTest, RedrawByConfiguration) {
    struct Case {
        const char* name;
        Stored stored;
        Strings extraLoads;  // after the first ten
        // Radios as drawn, in order: "row column tile".
        Strings radios;
        std::string traces;
        uint8_t flickerHz;
    };
    // The counterpart of the defaults: every choice is off, so the marked radio picture moves to
    // column 11 in all three rows.
    Stored russian = WithSound(FlickerMode(60));
    russian.language = 3;
    russian.autoRun = false;
    russian.led = 0;
    russian.mute = 1;
    Stored missingLanguage = WithSound(FlickerMode(50), 2);
    missingLanguage.language = 5;  // no folder: the labels of language 0
    missingLanguage.mute = 0;
    // 316 is 256 + 60, so the low byte is 60 and the 60 Hz picture is loaded. The page's
    // flickerMode still keeps the full 316.
    Stored oddFlicker = FlickerMode(316);  // only the low byte counts: 60
    // The radio lists also fix the order of drawing. The auto-run row sends column 11 first
    // whichever choice is set, while the LED and sound rows send the radio that is not chosen
    // first.
    const Case cases[] = {
        {"save mode, everything on",
         SaveMode(),
         {"14: Language_0\\Save.bmp", "17: Language_0\\Quit.bmp"},
         {"2 11 13", "2 7 12", "4 11 13", "4 7 12"},
         "",
         0},
        {"flicker 60, sound row, language 3, everything off",
         russian,
         {"40: Language_3\\VolumeStatic.bmp", "37: 60HZ.bmp", "17: Language_3\\Quit.bmp"},
         {"2 11 12", "2 7 13", "4 7 13", "4 11 12", "6 7 13", "6 11 12"},
         "clk=60hz\n",
         60},
        {"flicker 50, speaker mode 2, language without a folder",
         missingLanguage,
         {"40: Language_0\\VolumeStatic.bmp", "37: 50HZ.bmp", "17: Language_0\\Quit.bmp"},
         {"2 11 13", "2 7 12", "4 11 13", "4 7 12", "6 11 13", "6 7 12"},
         "clk=50hz\n",
         50},
        {"flicker value 316",
         oddFlicker,
         {"37: 60HZ.bmp", "17: Language_0\\Quit.bmp"},
         {"2 11 13", "2 7 12", "4 11 13", "4 7 12"},
         "clk=60hz\n",
         60},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fresh();
        Create(c.stored);
        page_.Redraw();
        const Strings loads = Loads();
        ASSERT_GE(loads.size(), 10u);
        // Language 5 has no folder, so of these cases only language 3 loads from its own one.
        const std::string folder = c.stored.language == 3 ? "Language_3" : "Language_0";
        EXPECT_EQ(loads[0], "6: " + folder + "\\RunDvrStatic.bmp");
        EXPECT_EQ(Strings(loads.begin() + 10, loads.end()), c.extraLoads);
        // 20 ms before each upload: 240 ms, 260 ms with the sound row.
        EXPECT_EQ(plat::host::TakePauses(), std::vector<uint32_t>(loads.size(), 20));
        // Loads() has already taken the requests of the first drawing, so the page is drawn again
        // to collect the radios. This is also why the traces are expected twice below.
        page_.Redraw();
        Strings radios;
        for (const std::string& r : Osd()) {
            // The radio pictures are tiles 12 and 13; no other item uses
            // them.
            const std::string tail = r.size() > 10 ? r.substr(r.size() - 7) : "";
            if (r.compare(0, 6, "put 4 ") == 0 && (tail == " 12 rec" || tail == " 13 rec")) {
                // Cuts off "put 4 " in front and " rec" behind: "put 4 2 11 13 rec" becomes "2 11
                // 13".
                radios.push_back(r.substr(6, r.size() - 6 - 4));
            }
        }
        EXPECT_EQ(radios, c.radios);
        EXPECT_EQ(plat::host::TakeTraces(), c.traces + c.traces);
        EXPECT_EQ(page_.flickerHz, c.flickerHz);
        // The stored value is kept whole here, and 0 means save mode.
        EXPECT_EQ(page_.flickerMode, c.stored.clk > 0 ? c.stored.clk : 0);
        EXPECT_EQ(rig_.engine.Refused(), 0u);
    }
}

TEST_F(SettingsPageTest, EachControlInSaveModeAndInFlickerMode) {
    struct Case {
        const char* name;
        bool flicker;
        std::function<void(SettingsPage&)> act;
        Strings osd;                      // requests to the engine
        Strings dvr;                      // requests to "DVR1:"
        std::string led, mute, clk, run;  // stored afterwards ("" missing)
        std::string traces;
        std::vector<uint32_t> pauses;
    };
    const auto manual = [](SettingsPage& p) { p.SetAutoRunChoice(0); };
    const auto ledOff = [](SettingsPage& p) { p.SetLedChoice(0); };
    const auto soundOff = [](SettingsPage& p) { p.SetVolumeChoice(0); };
    const auto soundOn = [](SettingsPage& p) { p.SetVolumeChoice(1); };
    // Both choices are changed first, so that a Save that failed to store would leave the old
    // values on the disk and be noticed.
    const auto save = [](SettingsPage& p) {
        p.SetAutoRunChoice(0);
        p.SetLedChoice(0);
        p.Save();
    };
    const auto toggle = [](SettingsPage& p) { p.ToggleFlicker(); };
    // A tap redraws only the two radios of its row: the one in column 7 first, then the one in
    // column 11. These requests end in "null", where a full Redraw sends a record.
    const Strings manualDrawn = {"put 4 2 7 13 null", "put 4 2 11 12 null"};
    const Strings ledOffDrawn = {"put 4 4 7 13 null", "put 4 4 11 12 null"};
    const Strings soundOffDrawn = {"put 4 6 7 13 null", "put 4 6 11 12 null"};
    const Strings soundOnDrawn = {"put 4 6 7 12 null", "put 4 6 11 13 null"};
    Strings saveDrawn = manualDrawn;
    saveDrawn.insert(saveDrawn.end(), ledOffDrawn.begin(), ledOffDrawn.end());
    // In save mode Save ends by hiding the page, which switches the window off and sets its size
    // to 0.
    Strings saved = saveDrawn;
    saved.insert(saved.end(), {"enable 4 0", "size 4 0 0"});
    // In flicker mode the "save" row still expects "led 0" and the new values, because the two
    // setters stored them at once. Save itself adds nothing there, which shows in the missing
    // pause and the missing hide requests.
    const Case cases[] = {
        // Save mode records the choice; flicker mode stores it at once.
        {"manual", false, manual, manualDrawn, {}, "1", "", "", kRunOn, "", {}},
        {"manual", true, manual, manualDrawn, {}, "1", "", "50", " ", "", {}},
        {"LED off", false, ledOff, ledOffDrawn, {}, "1", "", "", kRunOn, "", {}},
        {"LED off", true, ledOff, ledOffDrawn, {"led 0"}, "0", "", "50", kRunOn, "Set led0\n", {}},
        // The sound choice is stored at once in both modes.
        {"sound off",
         false,
         soundOff,
         soundOffDrawn,
         {},
         "1",
         "1",
         "",
         kRunOn,
         "SetDvrMute 1\n",
         {}},
        {"sound off",
         true,
         soundOff,
         soundOffDrawn,
         {},
         "1",
         "1",
         "50",
         kRunOn,
         "SetDvrMute 1\n",
         {}},
        {"sound on", true, soundOn, soundOnDrawn, {}, "1", "0", "50", kRunOn, "SetDvrMute 0\n", {}},
        // Save stores both choices and hides the page; without Save on the
        // page it does nothing.
        {"save", false, save, saved, {"led 0"}, "0", "", "", " ", "Set led0\n", {20}},
        {"save", true, save, saveDrawn, {"led 0"}, "0", "", "50", " ", "Set led0\n", {}},
        // The 50/60 Hz button acts only in flicker mode.
        {"toggle", false, toggle, {}, {}, "1", "", "", kRunOn, "", {}},
        {"toggle", true, toggle, {"load 37 3"}, {}, "1", "", "60", kRunOn, "clk=60hz\n", {20}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + (c.flicker ? " in flicker mode" : " in save mode"));
        Fresh();
        // Show flushes the drawing, so requests, traces and pauses below come from the one action.
        // Stored keys are compared as well, so a control that also changed another setting would
        // fail.
        Show(WithSound(c.flicker ? FlickerMode(50) : SaveMode()));
        c.act(page_);
        EXPECT_EQ(Osd(), c.osd);
        EXPECT_EQ(Dvr(), c.dvr);
        EXPECT_EQ(disk_.Value(kDvrSet, "LedStatus"), c.led);
        EXPECT_EQ(disk_.Value(kDvrSet, "OrvettaMute"), c.mute);
        EXPECT_EQ(disk_.Value(kDvrSet, "OrvettaClk"), c.clk);
        EXPECT_EQ(disk_.Value(kIndex, "Orvetta"), c.run);
        EXPECT_EQ(plat::host::TakeTraces(), c.traces);
        EXPECT_EQ(plat::host::TakePauses(), c.pauses);
        EXPECT_EQ(rig_.engine.Refused(), 0u);
    }
}

TEST_F(SettingsPageTest, QuitStoresNothingAndThePageReopensWithTheStoredChoices) {
    // Both radios are tapped before Quit, so the page holds choices that differ from the disk.
    Show(SaveMode());
    page_.SetAutoRunChoice(0);
    page_.SetLedChoice(0);
    Flush();
    page_.Quit();
    EXPECT_EQ(Osd(), (Strings{"enable 4 0", "size 4 0 0"}));
    EXPECT_EQ(Dvr(), Strings{});
    // Quit pauses 20 ms before it hides the page, as Save does. Leave hides without a pause.
    EXPECT_EQ(plat::host::TakePauses(), (std::vector<uint32_t>{20}));
    EXPECT_EQ(disk_.Value(kIndex, "Orvetta"), kRunOn);
    EXPECT_EQ(disk_.Value(kDvrSet, "LedStatus"), "1");
    EXPECT_EQ(page_.visibleMask, 0);

    // Opened again, the page shows the stored values and holds them too:
    // the choices of the visit that ended with Quit are gone.
    page_.Redraw();
    // The page is not created again here, so Redraw and SetVisible alone must bring the stored
    // choices back.
    page_.SetVisible(SettingsPage::kWindow, 1);
    EXPECT_EQ(page_.autoRunChoice, 1);
    EXPECT_EQ(page_.ledChoice, 1);
    EXPECT_EQ(Cell(2, 7), Shows(12, kRadio));
    EXPECT_EQ(Cell(2, 11), Shows(13, kRadio));
    EXPECT_EQ(Cell(4, 7), Shows(12, kRadio));
    EXPECT_EQ(Cell(4, 11), Shows(13, kRadio));
    Flush();
    // So a Save without touching the radios stores what was stored.
    page_.Save();
    EXPECT_EQ(disk_.Value(kIndex, "Orvetta"), kRunOn);
    EXPECT_EQ(disk_.Value(kDvrSet, "LedStatus"), "1");
    // The LED is stored as "1" when on, but the request to the driver is "led 2"; off is 0 in
    // both.
    EXPECT_EQ(Dvr(), (Strings{"led 2"}));
}

TEST_F(SettingsPageTest, FirstSaveStoresWhatWasAlreadyStored) {
    // Both settings start off, the opposite of the defaults. A page whose pending choices began at
    // 1 instead of the stored values would turn them on with the first Save.
    Stored s = SaveMode();
    s.autoRun = false;
    s.led = 0;
    Show(s);
    EXPECT_EQ(page_.autoRunChoice, 0);
    EXPECT_EQ(page_.ledChoice, 0);
    page_.Save();
    EXPECT_EQ(disk_.Value(kIndex, "Orvetta"), " ");
    EXPECT_EQ(disk_.Value(kDvrSet, "LedStatus"), "0");
    EXPECT_EQ(Dvr(), (Strings{"led 0"}));
}

// Save stores the auto-run choice, then the LED choice (the LED follows it),
// then pauses, then hides: the panel goes only once both are stored.
TEST_F(SettingsPageTest, SaveStoresAutoRunThenTheLedThenPausesThenHides) {
    Stored s = SaveMode();
    s.autoRun = true;
    s.led = 1;
    Show(s);
    page_.SetAutoRunChoice(0);
    page_.SetLedChoice(0);
    // Switched on after the two taps, and followed by a Flush, so that the journal holds the steps
    // of Save alone.
    plat::host::JournalOn(true);
    Flush();
    std::string autoRunAtTheLed;
    std::string ledAtTheLed;
    // Runs while the driver receives the LED request and reads the disk at that moment. Both
    // values must be there already; a check after Save returned could not tell the order.
    onDvr_ = [&] {
        autoRunAtTheLed = disk_.Value(kIndex, "Orvetta");
        ledAtTheLed = disk_.Value(kDvrSet, "LedStatus");
    };
    page_.Save();
    // The callback refers to local variables of this test, so it is removed before they go out of
    // scope.
    onDvr_ = nullptr;
    EXPECT_EQ(autoRunAtTheLed, " ");
    EXPECT_EQ(ledAtTheLed, "0");
    EXPECT_EQ(Journal(), (Strings{"trace Set led0\n", "ioctl DVR1: 0x100003 00 00 00 00",
                                  "sleep 20", "enable", "size"}));
    EXPECT_EQ(Dvr(), (Strings{"led 0"}));
}

TEST_F(SettingsPageTest, FormatShowsPleaseWaitForThreeSeconds) {
    Show(SaveMode());
    plat::host::JournalOn(true);
    page_.ShowFormatProgress();
    // The wait text is loaded over the label's tiles, stays for 3000 ms, and the label's own
    // picture is then loaded back. The call returns only after that. Each upload has its usual 20
    // ms pause in front.
    EXPECT_EQ(Journal(), (Strings{"sleep 20", "load", "sleep 3000", "sleep 20", "load"}));
    EXPECT_EQ(Loads(), (Strings{"0: Language_0\\PleaseWaitStatic.bmp",
                                "0: Language_0\\FormatSdStatic.bmp"}));
    // The label changed in place: its cells were never drawn again.
    EXPECT_EQ(TilesShow(0, 6), "Language_0\\FormatSdStatic.bmp");
    EXPECT_EQ(Cells(0, 0, 6), Shows(0, 6, kLabel));
}

TEST_F(SettingsPageTest, FlickerButtonTogglesBetween50And60) {
    struct Case {
        int stored;
        std::vector<int> shown;  // flickerHz after each toggle
    };
    // From 50 the button goes to 60; from 60 or 55 it goes to 50. So 55 joins the normal
    // alternation at the first press.
    const Case cases[] = {{50, {60, 50, 60}}, {60, {50, 60}}, {55, {50, 60}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        Fresh();
        Show(FlickerMode(c.stored));
        // A value other than 50 or 60 has no picture of its own.
        EXPECT_EQ(page_.flickerHz, c.stored);
        for (int hz : c.shown) {
            page_.ToggleFlicker();
            EXPECT_EQ(page_.flickerHz, hz);
            const std::string file = hz == 50 ? "50HZ.bmp" : "60HZ.bmp";
            // Only the picture in tiles 37 to 39 is replaced. The cells keep pointing at the same
            // tiles, and the new value is stored and traced with each press.
            EXPECT_EQ(Loads(), (Strings{"37: " + file}));
            EXPECT_EQ(TilesShow(37, 3), file);
            EXPECT_EQ(Cells(6, 2, 3), Shows(37, 3, kButton));
            EXPECT_EQ(disk_.Value(kDvrSet, "OrvettaClk"), std::to_string(hz));
            EXPECT_EQ(plat::host::TakeTraces(), "clk=" + std::to_string(hz) + "hz\n");
        }
    }
}

TEST_F(SettingsPageTest, PressFeedbackOnlyForThePushButtons) {
    struct Case {
        int32_t item;
        bool flicker;
        int row, column, width, tile;
        const char* pressed;  // colours while pressed; null: no change at all
    };
    const Case cases[] = {
        {ITEM_AUTO_RADIO, false, 2, 7, 1, 12, nullptr},
        {ITEM_MANUAL_RADIO, false, 2, 11, 1, 13, nullptr},
        {ITEM_LED_ON_RADIO, false, 4, 7, 1, 12, nullptr},
        {ITEM_LED_OFF_RADIO, false, 4, 11, 1, 13, nullptr},
        {ITEM_VOLUME_ON_RADIO, true, 6, 7, 1, 12, nullptr},
        {ITEM_FORMAT, false, 0, 8, 3, 24, kPushed},
        {ITEM_SAVE, false, 6, 2, 3, 14, kPushed},
        {ITEM_QUIT, false, 6, 9, 3, 17, kPushed},
        {ITEM_QUIT, true, 8, 9, 3, 17, kPushed},
        {ITEM_FLICKER, true, 8, 2, 3, 37, kPushed},
    };
    // Each case presses one item and releases it again. Radios must show no change, and buttons
    // change colour but keep their tiles, so the cells have to equal the ones noted before the
    // press.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.item);
        Fresh();
        Show(c.flicker ? WithSound(FlickerMode()) : SaveMode());
        const Strings before = Cells(c.row, c.column, c.width);
        page_.Press(static_cast<uint16_t>(c.item), LOOK_PRESSED);
        // The pressed item is remembered even when it has no feedback of its own. The release
        // passes NO_ITEM and depends on this memory to find what to restore.
        EXPECT_EQ(SettingsPage::lastItem, c.item);
        EXPECT_EQ(SettingsPage::lastLook, LOOK_PRESSED);
        const Strings sent = Osd();
        for (const std::string& r : sent) {
            EXPECT_NE(r.compare(0, 4, "load"), 0) << "a press loads no picture";
        }
        if (c.pressed == nullptr) {
            EXPECT_EQ(sent, Strings{});
            EXPECT_EQ(Cells(c.row, c.column, c.width), before);
        } else {
            EXPECT_EQ(Cells(c.row, c.column, c.width), Shows(c.tile, c.width, c.pressed));
        }
        page_.ReleaseHighlight(NO_ITEM, LOOK_RELEASE);
        EXPECT_EQ(Cells(c.row, c.column, c.width), before);
        EXPECT_EQ(Loads(), Strings{});
        // The release clears the memory, so a second release would have nothing to restore.
        EXPECT_EQ(SettingsPage::lastItem, 0);
    }

    // Released while hidden: nothing is restored.
    page_.Press(ITEM_QUIT, LOOK_PRESSED);
    page_.SetVisible(SettingsPage::kWindow, 0);
    Flush();
    page_.ReleaseHighlight(NO_ITEM, LOOK_RELEASE);
    EXPECT_EQ(Osd(), Strings{});
    // The cells keep the pushed colours because nothing is drawn into a hidden window, but the
    // remembered item is cleared all the same. The next Redraw writes the cells with their normal
    // records.
    EXPECT_EQ(Cells(8, 9, 3), Shows(17, 3, kPushed));
    EXPECT_EQ(SettingsPage::lastItem, 0);
}

TEST_F(SettingsPageTest, LeaveHidesAndSwitchesTheWindowOff) {
    Show(SaveMode());
    EXPECT_EQ(page_.visibleMask, 4);
    page_.Leave();
    EXPECT_EQ(page_.visibleMask, 0);
    // The same two requests as at the end of Quit, but without the pause.
    EXPECT_EQ(Osd(), (Strings{"enable 4 0", "size 4 0 0"}));
    EXPECT_EQ(plat::host::TakePauses(), std::vector<uint32_t>{});
}

TEST_F(SettingsPageTest, PicturePathsAreBuiltIn260Characters) {
    // A program folder of 230 characters: the radio picture's path (249)
    // fits, the format label's in the language folder (266) does not.
    const std::string folder = "\\Apps\\" + std::string(223, 'o') + "\\";
    ASSERT_EQ(folder.size(), 230u);
    plat::host::SetModuleFileName(folder + "QZOrvetta.exe");
    // Both pictures are put on the disk, so a missing file cannot be the reason when the second
    // one fails to load.
    for (const char* name : {"RadioYes.bmp", "Language_0\\FormatSdStatic.bmp"}) {
        std::string host = (pagestest::Artwork() / name).string();
        for (char& c : host) {
            // The artwork is read from the host's disk, where the path needs forward slashes. The
            // simulated disk below keeps the backslashes.
            c = c == '\\' ? '/' : c;
        }
        std::ifstream in(host, std::ios::binary);
        // The simulated disk takes paths without the leading backslash, as in kDvrSet, so it is
        // cut off here.
        disk_.disk().Write(folder.substr(1) + "OSDBMP\\" + name,
                           std::vector<uint8_t>((std::istreambuf_iterator<char>(in)),
                                                std::istreambuf_iterator<char>()));
    }
    // Reopened after the program folder has changed. The Flush that follows drops what this leaves
    // behind, so the traces checked at the end come from the two loads.
    DvrDriver::Close();
    ASSERT_TRUE(DvrDriver::Open());
    Flush();
    page_.LoadItemBitmap(ITEM_AUTO_RADIO, LOOK_NORMAL);
    EXPECT_EQ(Loads(), (Strings{"12: RadioYes.bmp"}));
    page_.LoadItemBitmap(ITEM_FORMAT_LABEL, LOOK_NORMAL);
    // A path that does not fit sends no upload at all; the failure shows only as a trace.
    EXPECT_EQ(Loads(), Strings{});
    EXPECT_EQ(plat::host::TakeTraces(),
              "OSD Open " + folder + "OSDBMP\\Language_0\\FormatSdStatic.bmp fail\n");
}

TEST_F(SettingsPageTest, ModeIsFixedAtTheFirstCreate) {
    Create(SaveMode());
    // The settings now ask for flicker mode, but the second Create on the same page must not
    // follow them. Only a fresh process, as Fresh() sets one up, would.
    disk_.Store(FlickerMode(60));
    page_.Create(800, 480);
    EXPECT_EQ(page_.flickerMode, 0);
    page_.Redraw();
    EXPECT_EQ(Loads().back(), "17: Language_0\\Quit.bmp");
    EXPECT_EQ(Cells(6, 2, 3), Shows(14, 3, kButton));  // Save, not 50/60 Hz
    // Still 14: creating the page twice must not enter its items twice.
    EXPECT_EQ(OsdItemTable::Count(), 14u);
    EXPECT_EQ(plat::host::TakeTraces(), "");
}

TEST_F(SettingsPageTest, SaveModeOverBlackMatchesTheStoredPicture) {
    Show(SaveMode());
    // Checked before the picture: a refused request would explain a difference that the comparison
    // alone could not.
    EXPECT_EQ(rig_.engine.Refused(), 0u);
    const osdsim::Frame black(800, 480, 0x000000);
    pagestest::ExpectGolden(rig_.engine.Render(800, 480, &black), "settings_page_save_800x480");
}

TEST_F(SettingsPageTest, FlickerModeWithTheSoundRowOverBlackMatchesTheStoredPicture) {
    // Chosen to differ from the save mode picture: 60 Hz, the sound row and the LED off, so the
    // two stored pictures together cover both page heights and both positions of the LED mark.
    Stored s = WithSound(FlickerMode(60));
    s.led = 0;
    Show(s);
    EXPECT_EQ(rig_.engine.Refused(), 0u);
    const osdsim::Frame black(800, 480, 0x000000);
    pagestest::ExpectGolden(rig_.engine.Render(800, 480, &black),
                            "settings_page_flicker_sound_800x480");
}

}  // namespace
