// The playback bar with the real artwork: layout and hit rectangles, the
// paced Redraw, the press and release looks, and the bar as the user sees
// it next to the stored picture.
#include <gtest/gtest.h>

#include <numeric>
#include <string>
#include <vector>

#include "osd/osd_item_table.h"
#include "pages/playback_bar.h"
#include "platform/portable/control.h"
#include "tests/pages/settings_page_fixture.h"

namespace {

using osdtest::ExpectRect;
using pagestest::Strings;

// Checks the playback bar by the requests it sends to a modelled screen engine, the pauses it
// makes between them, and the tiles, cells and rendered frame that result. The kButtons table
// supplies the columns, tiles and file names from which the drawing and press tests build what
// they expect. Osd and Loads read the same queue and both empty it, so one step can be checked
// with either of them but not with both in turn. Press and ReleaseHighlight work together through
// the page's static lastItem and lastLook, so a release acts on whatever the last call left there.
const char kWhite[] = "0xFFFFFF on 0x000000";
const char kPressed[] = "0xC58415 on 0x000000";

// One button: its first column in window 2 and the first of the six tiles that hold its picture.
// The normal and the pressed picture use the same tiles, so loading one replaces the other.
struct Button {
    int32_t id;
    int column;
    int tile;
    const char* normal;
    const char* pressed;
};
// Left to right.
const Button kButtons[] = {
    {ITEM_NEXT_UP, 2, 24, "NextUp.bmp", "NextUp2.bmp"},
    {ITEM_PLAY, 7, 6, "Play.bmp", "Play2.bmp"},
    {ITEM_PREVIEW_STOP, 12, 30, "PreviewStop.bmp", "PreviewStop2.bmp"},
    {ITEM_NEXT_DOWN, 17, 18, "NextDown.bmp", "NextDown2.bmp"},
    {ITEM_PB_PREVIEW_LOCK, 22, 12, "PreviewLock.bmp", "PreviewLock2.bmp"},
    {ITEM_PB_RETURN, 28, 0, "Return.bmp", "Return2.bmp"},
};

// Finds a row by item id. An unknown id yields the NextUp row instead of an error, so callers must
// pass an id from the table.
const Button& ButtonOf(int32_t id) {
    for (const Button& b : kButtons) {
        if (b.id == id) {
            return b;
        }
    }
    return kButtons[0];
}

class PlaybackBarTest : public pagestest::PageFixture<PlaybackBar> {
  protected:
    // Shows the finished bar, then forgets the requests, pauses, traces and journal of doing so.
    void Show() {
        page_.Create(800, 480);
        page_.Redraw();
        page_.SetVisible(PlaybackBar::kWindow, 1);
        Flush();
    }

    // The 6 cells of a button, "tile N in FG on BG" each.
    Strings Cells(int column) const {
        Strings out;
        // Row by row: for column 12, i = 4 is row 1, column 13. Shows counts its tiles in the same
        // order, so the two lists compare cell by cell.
        for (int i = 0; i < 6; ++i) {
            out.push_back(rig_.engine.DescribeCell(2, i / 3, column + i % 3));
        }
        return out;
    }
    static Strings Shows(int tile, const char* colours) {
        Strings out;
        for (int i = 0; i < 6; ++i) {
            out.push_back("tile " + std::to_string(tile + i) + " in " + colours);
        }
        return out;
    }
};

TEST_F(PlaybackBarTest, LayoutOnAn800By480Screen) {
    page_.Create(800, 480);
    EXPECT_EQ(page_.windowWidth, 800);
    EXPECT_EQ(page_.windowHeight, 80);
    int32_t x = 0;
    int32_t y = 0;
    page_.GetOrigin(2, &x, &y);
    EXPECT_EQ(x, 4);
    EXPECT_EQ(y, 408);
    struct Slot {
        const char* name;
        const OsdRect& rect;
        OsdRect expected;
    };
    // Slot order is not screen order, which is 0, 3, 2, 1, 4, 5. A left edge is 4 + column * 24:
    // Play at column 7 starts at 172 and ends three columns later at 244. Return starts at column
    // 28, so the gap before it is three columns, 604 to 676, where the other gaps are two.
    const Slot slots[] = {
        {"window", page_.windowRect, {4, 408, 804, 488}},
        {"0 NextUp", page_.itemRects[0], {52, 408, 124, 472}},
        {"1 NextDown", page_.itemRects[1], {412, 408, 484, 472}},
        {"2 PreviewStop", page_.itemRects[2], {292, 408, 364, 472}},
        {"3 Play", page_.itemRects[3], {172, 408, 244, 472}},
        {"4 PreviewLock", page_.itemRects[4], {532, 408, 604, 472}},
        {"5 Return", page_.itemRects[5], {676, 408, 748, 472}},
    };
    for (const Slot& s : slots) {
        ExpectRect(s.rect, s.expected, s.name);
    }
    // Half-open: the right and bottom edges lie outside.
    EXPECT_TRUE(page_.itemRects[0].Contains(123, 471));
    // NextUp covers x from 52 to 123, so 124 is the first pixel beyond it.
    EXPECT_FALSE(page_.itemRects[0].Contains(124, 440));
    EXPECT_FALSE(page_.itemRects[5].Contains(700, 472));

    // Registered once in window 2; the window is left switched off.
    EXPECT_EQ(OsdItemTable::Count(), 6u);
    EXPECT_EQ(Osd(), (Strings{"size 2 0 0"}));
    EXPECT_EQ(PlaybackBar::created, 1u);

    // The records: buttons 7-12 white on black, the window amber.
    EXPECT_EQ(fakes::Hex(std::vector<uint8_t>(page_.geometry.bytes, page_.geometry.bytes + 20)),
              "00 00 01 01 00 00 00 01 01 00 00 00 00 00 00 00 0f 03 3c 00");
    EXPECT_EQ(fakes::Hex(std::vector<uint8_t>(page_.windowAttr.bytes, page_.windowAttr.bytes + 20)),
              "06 00 00 00 15 84 c5 00 00 00 00 00 00 01 01 00 00 00 00 00");
    // The first byte rises with the slot, from 7 to 12. In the main menu's records it runs from 1
    // to 6 and out of slot order.
    for (int s = 0; s < 6; ++s) {
        const std::vector<uint8_t> expected = {static_cast<uint8_t>(7 + s),
                                               0,
                                               0,
                                               0,
                                               0xFF,
                                               0xFF,
                                               0xFF,
                                               0,
                                               0,
                                               0,
                                               0,
                                               0,
                                               0,
                                               1,
                                               0,
                                               0,
                                               0,
                                               0,
                                               0,
                                               1};
        EXPECT_EQ(std::vector<uint8_t>(page_.itemAttrs[s].bytes, page_.itemAttrs[s].bytes + 20),
                  expected)
            << s;
    }

    // A later Create places the bar again and re-asserts nothing.
    page_.windowAttr.SetFlagC(1);
    page_.Create(800, 600);
    page_.GetOrigin(2, &x, &y);
    EXPECT_EQ(y, 528);
    EXPECT_EQ(page_.windowAttr.GetFlagC(), 1);
    EXPECT_EQ(OsdItemTable::Count(), 6u);
}

TEST_F(PlaybackBarTest, RedrawPacesItsStepsAndDrawsTheBarUnshown) {
    page_.Create(800, 480);
    Flush();
    plat::host::JournalOn(true);
    page_.Redraw();
    // 20 ms before each upload, 10 ms between the uploads, after them,
    // after the window settings and between the buttons.
    Strings expected;
    // The gap goes before each upload except the first, so six uploads have five gaps between
    // them.
    for (size_t i = 0; i < 6; ++i) {
        if (i > 0) {
            expected.push_back("sleep 10");
        }
        expected.insert(expected.end(), {"sleep 20", "load"});
    }
    // The four window requests follow one another without a pause.
    expected.insert(expected.end(), {"sleep 10", "geometry", "size", "pos", "fill", "sleep 10"});
    for (size_t i = 0; i < 6; ++i) {
        if (i > 0) {
            expected.push_back("sleep 10");
        }
        expected.insert(expected.end(), 6, "put");
    }
    EXPECT_EQ(Journal(), expected);
    const auto pauses = plat::host::TakePauses();
    // Six waits of 20 ms make 120. Five gaps between uploads, one after them, one after the window
    // settings and five between buttons are twelve waits of 10 ms, another 120. Together that is
    // 240 ms in 18 pauses.
    EXPECT_EQ(std::accumulate(pauses.begin(), pauses.end(), 0u), 240u);
    EXPECT_EQ(pauses.size(), 18u);

    // The normal pictures, each into its button's tiles, then the window.
    Strings sent = Osd();
    // Six loads and four window requests; the rest are the 36 puts. The uploads run from left to
    // right across the bar, so their first tiles come as 24, 6, 30, 18, 12, 0.
    Strings head(sent.begin(), sent.begin() + 10);
    EXPECT_EQ(head,
              (Strings{"load 24 6", "load 6 6", "load 30 6", "load 18 6", "load 12 6", "load 0 6",
                       "geometry 2", "size 2 2 33", "pos 2 4 408", "fill 2 2 33 32 rec"}));
    Strings puts(sent.begin() + 10, sent.end());
    Strings expectedPuts;
    for (const Button& b : kButtons) {
        // For PreviewStop, column 12 and tile 30, i = 5 gives row 1, column 14, tile 35.
        for (int i = 0; i < 6; ++i) {
            expectedPuts.push_back("put 2 " + std::to_string(i / 3) + " " +
                                   std::to_string(b.column + i % 3) + " " +
                                   std::to_string(b.tile + i) + " rec");
        }
    }
    EXPECT_EQ(puts, expectedPuts);

    // What the engine now holds: every button's normal picture in white.
    for (const Button& b : kButtons) {
        SCOPED_TRACE(b.normal);
        // TilesShow looks the tile bytes up among the artwork on the disk, so this compares the
        // picture itself, while Cells compares only tile numbers and colours.
        EXPECT_EQ(TilesShow(b.tile, 6), b.normal);
        EXPECT_EQ(Cells(b.column), Shows(b.tile, kWhite));
    }
    EXPECT_EQ(rig_.engine.DescribeCell(2, 0, 0), "blank in 0xC58415 on 0x000000");
    // Column 27 lies between PreviewLock, which ends at column 24, and Return, which starts at 28,
    // so it keeps the blank fill.
    EXPECT_EQ(rig_.engine.DescribeCell(2, 1, 27), "blank in 0xC58415 on 0x000000");
    osdsim::OsdEngine::Window w;
    ASSERT_TRUE(rig_.engine.GetWindow(2, &w));
    EXPECT_FALSE(w.enabled);
    EXPECT_EQ(rig_.engine.Refused(), 0u);
    EXPECT_EQ(plat::host::TakeTraces(), "");
}

TEST_F(PlaybackBarTest, PressLooksByItemAndLook) {
    struct Case {
        int32_t item;
        uint32_t look;
        bool loads;  // the picture of the look goes into the button's tiles
        const char* colours;
    };
    // The low byte of the look has no say here: LOOK_RECORD_PRESSED gives the main menu's Setting
    // its pressed colours but changes nothing on PreviewStop.
    const Case cases[] = {
        {ITEM_NEXT_UP, LOOK_PRESSED, true, kPressed},
        {ITEM_PLAY, LOOK_PRESSED, true, kPressed},
        // Also the main menu's Setting tiles.
        {ITEM_PREVIEW_STOP, LOOK_PRESSED, true, kPressed},
        {ITEM_NEXT_DOWN, LOOK_PRESSED, true, kPressed},
        {ITEM_PB_PREVIEW_LOCK, LOOK_PRESSED, true, kPressed},
        {ITEM_PB_RETURN, LOOK_PRESSED, true, kPressed},
        {ITEM_PLAY, LOOK_NORMAL, true, kWhite},
        // Only the exact looks count: no picture, no colour.
        {ITEM_PREVIEW_STOP, LOOK_RECORD_PRESSED, false, kWhite},
        {ITEM_NEXT_UP, LOOK_RECORD, false, kWhite},
        {ITEM_PB_RETURN, LOOK_RELEASE, false, kWhite},
    };
    Show();
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.item) + " look " + std::to_string(c.look));
        const Button& b = ButtonOf(c.item);
        // Each case starts from normal pictures in white, whatever the case before it pressed.
        page_.Redraw();
        Flush();
        page_.Press(static_cast<uint16_t>(c.item), c.look);
        if (c.loads) {
            const std::string file = c.look == LOOK_PRESSED ? b.pressed : b.normal;
            // Loads drops the colour requests along with the rest of the queue, so the colours are
            // checked in the engine's cells instead.
            EXPECT_EQ(Loads(), (Strings{std::to_string(b.tile) + ": " + file}));
            EXPECT_EQ(TilesShow(b.tile, 6), file);
            // One upload, one wait of 20 ms; the 10 ms steps belong to Redraw.
            EXPECT_EQ(plat::host::TakePauses(), (std::vector<uint32_t>{20}));
        } else {
            // Not even a colour request goes out.
            EXPECT_EQ(Osd(), Strings{});
            EXPECT_EQ(TilesShow(b.tile, 6), b.normal);
        }
        EXPECT_EQ(Cells(b.column), Shows(b.tile, c.colours));
        // Press remembers the pair whatever it drew.
        EXPECT_EQ(PlaybackBar::lastItem, c.item);
        EXPECT_EQ(PlaybackBar::lastLook, c.look);
    }
    EXPECT_EQ(rig_.engine.Refused(), 0u);
}

TEST_F(PlaybackBarTest, ReleaseRestoresTheButtonOnlyWhileTheBarIsVisible) {
    Show();
    // PreviewStop pressed and released: its picture and white come back.
    page_.Press(ITEM_PREVIEW_STOP, LOOK_PRESSED);
    // This also empties the queue of the press's colour requests, so Osd below reports the release
    // alone.
    EXPECT_EQ(Loads(), (Strings{"30: PreviewStop2.bmp"}));
    page_.ReleaseHighlight(NO_ITEM, LOOK_RELEASE);
    EXPECT_EQ(Osd(), (Strings{"load 30 6", "get 2 0 12", "block 2 12 0 3 2 33 2"}));
    EXPECT_EQ(TilesShow(30, 6), "PreviewStop.bmp");
    EXPECT_EQ(Cells(12), Shows(30, kWhite));
    // Item 0 means the button has been restored. The next release then finds no target and stores
    // its own NO_ITEM.
    EXPECT_EQ(PlaybackBar::lastItem, 0);
    EXPECT_EQ(PlaybackBar::lastLook, LOOK_NORMAL);
    // Nothing pressed: a release only remembers itself.
    page_.ReleaseHighlight(NO_ITEM, LOOK_RELEASE);
    EXPECT_EQ(Osd(), Strings{});
    EXPECT_EQ(PlaybackBar::lastItem, NO_ITEM);

    // A look the bar has no picture for: the release asks for look 257,
    // which loads nothing, and sets the normal colours.
    page_.Press(ITEM_PLAY, LOOK_RECORD_PRESSED);
    // The press draws nothing but still remembers Play and its look, and that is what the release
    // goes by.
    EXPECT_EQ(Osd(), Strings{});
    page_.ReleaseHighlight(NO_ITEM, LOOK_RELEASE);
    EXPECT_EQ(Osd(), (Strings{"get 2 0 7", "block 2 7 0 3 2 33 2"}));
    // The look that was asked for is remembered even though it loaded no picture.
    EXPECT_EQ(PlaybackBar::lastLook, LOOK_RECORD);

    // Hidden: the pressed look stays until the next Redraw.
    page_.Press(ITEM_NEXT_DOWN, LOOK_PRESSED);
    page_.SetVisible(PlaybackBar::kWindow, 0);
    // Drops the requests of the press and of hiding, so that an empty list below speaks for the
    // release.
    Flush();
    page_.ReleaseHighlight(NO_ITEM, LOOK_RELEASE);
    EXPECT_EQ(Osd(), Strings{});
    // The item is forgotten although nothing was restored, so another release would not bring the
    // button back. Redraw does, even while the window is hidden.
    EXPECT_EQ(PlaybackBar::lastItem, 0);
    EXPECT_EQ(Cells(17), Shows(18, kPressed));
    EXPECT_EQ(TilesShow(18, 6), "NextDown2.bmp");
    page_.Redraw();
    EXPECT_EQ(Cells(17), Shows(18, kWhite));
    EXPECT_EQ(TilesShow(18, 6), "NextDown.bmp");
}

TEST_F(PlaybackBarTest, LeaveHidesAndSwitchesTheWindowOff) {
    Show();
    // Window 2 shows as 2 in the mask, where the main menu's window 1 shows as 1.
    EXPECT_EQ(page_.visibleMask, 2);
    page_.Leave();
    EXPECT_EQ(page_.visibleMask, 0);
    EXPECT_EQ(Osd(), (Strings{"enable 2 0", "size 2 0 0"}));
}

TEST_F(PlaybackBarTest, BarOverBlackMatchesTheStoredPicture) {
    Show();
    // Checked before the comparison, because a refused request would otherwise show up only as a
    // difference in the picture.
    EXPECT_EQ(rig_.engine.Refused(), 0u);
    // A plain black frame under the bar makes the rendered pixels depend on the bar alone.
    const osdsim::Frame black(800, 480, 0x000000);
    pagestest::ExpectGolden(rig_.engine.Render(800, 480, &black), "playback_bar_800x480");
}

}  // namespace
