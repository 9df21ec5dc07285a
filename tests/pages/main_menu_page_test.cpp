// The main menu bar: layout and hit rectangles, what Redraw puts on the
// screen, and the press and release looks.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "osd/osd_item_table.h"
#include "pages/main_menu_page.h"
#include "platform/portable/control.h"
#include "tests/fakes/fake_head_unit.h"
#include "tests/osd/osd_fixtures.h"
#include "tests/pages/main_menu_fixture.h"

namespace {

using mainmenutest::MainMenuFixture;
using osdtest::Describe;
using osdtest::ExpectRect;
using Strings = std::vector<std::string>;

// Drives the main menu page against a modelled screen engine and checks it from both ends: the
// requests the page sends, and the tiles and cells the engine holds afterwards. Create gives the
// layout and the records, Redraw the normal pictures and colours, Press one button's look, and
// ReleaseHighlight takes that look back. Press and release share the page's static lastItem and
// lastLook, so what a release does depends on the calls before it. Show runs the set-up calls and
// drops what they recorded, so a test that starts with it sees only its own requests.
const char kWhite[] = "0xFFFFFF on 0x000000";
// Colours as DescribeCell words them, foreground first. The pressed colour is also the one the
// blank cells of the bar have, so this text alone does not prove a press.
const char kPressed[] = "0xC58415 on 0x000000";

class MainMenuPageTest : public MainMenuFixture {
  protected:
    // Created on 800 x 480, drawn and shown; requests and pauses taken.
    void Show() {
        // Redraw leaves the window disabled, so the pictures and cells are in place before
        // SetVisible switches it on.
        page_.Create(800, 480);
        page_.Redraw();
        page_.SetVisible(MainMenuPage::kWindow, 1);
        // Taking a record empties it. Without these calls the set-up's requests and pauses would
        // be compared with those of the first press.
        rig_.Requests();
        plat::host::TakePauses();
        plat::host::TakeTraces();
    }
};

TEST_F(MainMenuPageTest, LayoutOnAn800By480Screen) {
    page_.Create(800, 480);
    EXPECT_EQ(page_.windowWidth, 800);
    EXPECT_EQ(page_.windowHeight, 80);
    int32_t x = 0;
    int32_t y = 0;
    // The origin is 72 lines above the bottom edge: 480 - 72 = 408 here, and 600 - 72 = 528 for
    // the second Create below.
    page_.GetOrigin(1, &x, &y);
    EXPECT_EQ(x, 4);
    EXPECT_EQ(y, 408);
    struct Slot {
        const char* name;
        const OsdRect& rect;
        OsdRect expected;
    };
    // Slots follow the page's array, not the screen: from left to right they are 5, 2, 1, 4, 3. A
    // cell covers 24 x 32 pixels, so Setting at column 21 starts at 4 + 21 * 24 = 508, and its 3 x
    // 2 cells end at 580 and 472. The window rectangle is 800 x 80 from the origin, so it runs
    // past the screen to 804 and 488.
    const Slot slots[] = {
        {"window", page_.windowRect, {4, 408, 804, 488}},
        {"slot 0: no item", page_.itemRects[0], {0, 0, 0, 0}},
        {"slot 1: PreviewLock", page_.itemRects[1], {364, 408, 436, 472}},
        {"slot 2: RePlay", page_.itemRects[2], {220, 408, 292, 472}},
        {"slot 3: Return", page_.itemRects[3], {652, 408, 724, 472}},
        {"slot 4: Setting", page_.itemRects[4], {508, 408, 580, 472}},
        {"slot 5: Recorder", page_.itemRects[5], {76, 408, 148, 472}},
    };
    for (const Slot& s : slots) {
        ExpectRect(s.rect, s.expected, s.name);
    }
    // Taps: which slot's rectangle holds the point (edges right and
    // bottom exclusive); -1 for none.
    struct Tap {
        int32_t x, y;
        int slot;
    };
    const Tap taps[] = {{76, 408, 5},   {147, 471, 5}, {148, 440, -1}, {150, 440, -1},
                        {100, 472, -1}, {75, 440, -1}, {220, 408, 2},  {435, 430, 1},
                        {579, 471, 4},  {652, 408, 3}, {724, 430, -1}, {700, 407, -1},
                        {0, 0, -1}};
    // The rectangles do not overlap, so searching on after a match cannot replace the hit. (147,
    // 471) is the last pixel of Recorder's 76 to 148 by 408 to 472; (148, 440) and (100, 472)
    // already miss.
    for (const Tap& t : taps) {
        int hit = -1;
        for (int s = 0; s < 6; ++s) {
            if (page_.itemRects[s].Contains(t.x, t.y)) {
                hit = s;
            }
        }
        EXPECT_EQ(hit, t.slot) << t.x << "," << t.y;
    }
    // The gap between two buttons belongs to the window but to no item.
    EXPECT_TRUE(page_.windowRect.Contains(150, 440));

    // Registered once, left to right; the window is left switched off.
    EXPECT_EQ(OsdItemTable::Count(), 5u);
    // The table counts in cells: column 21 and width 3 are the numbers behind slot 4's pixels 508
    // to 580.
    OsdItem item{};
    ASSERT_TRUE(OsdItemTable::Find(ITEM_SETTING, &item));
    EXPECT_EQ(item.window, 1);
    EXPECT_EQ(item.column, 21);
    EXPECT_EQ(item.height, 2);
    EXPECT_EQ(item.width, 3);
    // 269 lies between RePlay's 268 and PreviewLock's 270 but is not an item of this bar.
    EXPECT_FALSE(OsdItemTable::Find(269, &item));
    EXPECT_EQ(Describe(rig_.Requests()), (Strings{"size 1 0 0"}));
    EXPECT_EQ(MainMenuPage::created, 1u);

    // A second Create only lays the window out and places it again.
    page_.Create(800, 600);
    page_.GetOrigin(1, &x, &y);
    EXPECT_EQ(y, 528);
    // Only the origin follows the new height. The hit rectangles keep the values of the first
    // Create.
    EXPECT_EQ(page_.itemRects[5].top, 408);
    EXPECT_EQ(OsdItemTable::Count(), 5u);
}

TEST_F(MainMenuPageTest, CreateFillsTheRecordsOnce) {
    page_.Create(800, 480);
    EXPECT_EQ(fakes::Hex(std::vector<uint8_t>(page_.geometry.bytes, page_.geometry.bytes + 20)),
              "00 00 01 01 00 00 00 01 01 00 00 00 00 00 00 00 0f 03 3c 00");
    EXPECT_EQ(fakes::Hex(std::vector<uint8_t>(page_.windowAttr.bytes, page_.windowAttr.bytes + 20)),
              "00 00 00 00 15 84 c5 00 00 00 00 00 00 01 01 00 00 00 00 00");
    // Indexed by slot. The first byte of a record does not rise with the slot: slot 2 has 5 and
    // slot 3 has 2. Slot 0 gets a record too, although it holds no item.
    const uint8_t indexes[6] = {1, 3, 5, 2, 4, 6};
    for (int s = 0; s < 6; ++s) {
        std::vector<uint8_t> expected = {indexes[s], 0, 0, 0, 0xFF, 0xFF, 0xFF, 0, 0, 0,
                                         0,          0, 0, 1, 0,    0,    0,    0, 0, 1};
        EXPECT_EQ(std::vector<uint8_t>(page_.itemAttrs[s].bytes, page_.itemAttrs[s].bytes + 20),
                  expected)
            << s;
    }
    // Later calls keep the records but re-assert flag C and the border.
    page_.windowAttr.SetForeground(0x123456);
    // Flag C and the border are set to the opposite of what Create writes, so the checks below can
    // tell a field written again from one left alone.
    page_.windowAttr.SetFlagC(1);
    page_.geometry.SetBorderOn(0);
    page_.Create(800, 480);
    EXPECT_EQ(page_.windowAttr.GetForeground(), 0x123456u);
    EXPECT_EQ(page_.windowAttr.GetFlagC(), 0);
    EXPECT_EQ(page_.geometry.GetBorderOn(), 1);
}

TEST_F(MainMenuPageTest, RedrawLoadsEveryPictureAndDrawsTheBarUnshown) {
    page_.Create(800, 480);
    rig_.Requests();
    // The journal keeps sleeps and requests in one sequence, which the separate lists of requests
    // and pauses cannot show.
    plat::host::JournalOn(true);
    page_.Redraw();
    const auto sent = rig_.Requests();
    Strings expected = {"load 0 6",    "load 12 6",   "load 6 6",
                        "load 24 6",   "load 30 6",   "geometry 1",
                        "size 1 2 33", "pos 1 4 408", "fill 1 2 33 32 rec"};
    struct Button {
        int column;
        int tile;
    };
    // Return is drawn first, then the others from left to right. The six cells run along the top
    // row and then the bottom one: for Setting, column 21 and tile 30, i = 4 gives row 1, column
    // 22, tile 34.
    for (Button b : {Button{27, 0}, Button{3, 6}, Button{9, 12}, Button{15, 24}, Button{21, 30}}) {
        for (int i = 0; i < 6; ++i) {
            expected.push_back("put 1 " + std::to_string(i / 3) + " " +
                               std::to_string(b.column + i % 3) + " " + std::to_string(b.tile + i) +
                               " rec");
        }
    }
    EXPECT_EQ(Describe(sent), expected);
    // The uploads carry the normal pictures, each after its 20 ms pause.
    const Strings files = {"Return.bmp", "RePlay.bmp", "Recorder.bmp", "PreviewLock.bmp",
                           "Setting.bmp"};
    // The five loads lead the list, so sent[i] is the upload of files[i].
    for (size_t i = 0; i < files.size(); ++i) {
        EXPECT_EQ(Uploaded(sent[i]), files[i]);
    }
    const auto journal = plat::host::TakeJournal();
    ASSERT_GE(journal.size(), 2u);
    EXPECT_EQ(journal[0], "sleep 20");
    // Five pauses for five uploads: nothing else in this Redraw waits.
    EXPECT_EQ(plat::host::TakePauses(), (std::vector<uint32_t>{20, 20, 20, 20, 20}));

    // What the engine now holds, cell by cell.
    EXPECT_EQ(ButtonCells(27), Shows(0, kWhite));   // 266 Return
    EXPECT_EQ(ButtonCells(3), Shows(6, kWhite));    // 267 Recorder
    EXPECT_EQ(ButtonCells(9), Shows(12, kWhite));   // 268 RePlay
    EXPECT_EQ(ButtonCells(15), Shows(24, kWhite));  // 270 PreviewLock
    EXPECT_EQ(ButtonCells(21), Shows(30, kWhite));  // 271 Setting
    // Two opposite corners of the 2 x 33 bar. No button covers them, so they still show the blank
    // fill.
    EXPECT_EQ(rig_.engine.DescribeCell(1, 0, 0), "blank in 0xC58415 on 0x000000");
    EXPECT_EQ(rig_.engine.DescribeCell(1, 1, 32), "blank in 0xC58415 on 0x000000");
    EXPECT_EQ(TilesShow(0), "Return.bmp");
    EXPECT_EQ(TilesShow(6), "Recorder.bmp");
    EXPECT_EQ(TilesShow(12), "RePlay.bmp");
    EXPECT_EQ(TilesShow(24), "PreviewLock.bmp");
    EXPECT_EQ(TilesShow(30), "Setting.bmp");
    osdsim::OsdEngine::Window w;
    ASSERT_TRUE(rig_.engine.GetWindow(1, &w));
    // Drawing does not show the bar; that is left to SetVisible.
    EXPECT_FALSE(w.enabled);
    EXPECT_EQ(rig_.engine.Refused(), 0u);
    EXPECT_EQ(plat::host::TakeTraces(), "");
}

TEST_F(MainMenuPageTest, RecorderPressAndReleaseWhileVisible) {
    Show();
    page_.Press(ITEM_RECORDER, LOOK_RECORD_PRESSED);
    auto sent = rig_.Requests();
    // A press first replaces the picture in the button's tiles, then recolours its 3 x 2 cells.
    // The cells keep their tile numbers, so no put is needed.
    EXPECT_EQ(Describe(sent), (Strings{"load 6 6", "get 1 0 3", "block 1 3 0 3 2 33 2"}));
    EXPECT_EQ(Uploaded(sent[0]), "Recorder2.bmp");
    EXPECT_EQ(TilesShow(6), "Recorder2.bmp");
    EXPECT_EQ(ButtonCells(3), Shows(6, kPressed));
    EXPECT_EQ(ButtonCells(9), Shows(12, kWhite));
    EXPECT_EQ(MainMenuPage::lastItem, ITEM_RECORDER);
    EXPECT_EQ(MainMenuPage::lastLook, LOOK_RECORD_PRESSED);
    EXPECT_EQ(plat::host::TakePauses(), (std::vector<uint32_t>{20}));

    // The target comes from lastItem and lastLook, not from the arguments: Recorder in
    // LOOK_RECORD_PRESSED goes back to LOOK_RECORD. Afterwards lastItem is 0, which leaves the
    // next release nothing to restore.
    page_.ReleaseHighlight(NO_ITEM, LOOK_RELEASE);
    sent = rig_.Requests();
    EXPECT_EQ(Describe(sent), (Strings{"load 6 6", "get 1 0 3", "block 1 3 0 3 2 33 2"}));
    EXPECT_EQ(Uploaded(sent[0]), "Recorder.bmp");
    EXPECT_EQ(ButtonCells(3), Shows(6, kWhite));
    EXPECT_EQ(MainMenuPage::lastItem, 0);
    EXPECT_EQ(MainMenuPage::lastLook, LOOK_RECORD);

    // The common end's next release changes nothing: nothing is pressed.
    page_.ReleaseHighlight(NO_ITEM, LOOK_RELEASE);
    EXPECT_TRUE(rig_.Requests().empty());
    // With no button to restore, the release stores its own arguments, and repeating it leaves the
    // memory at NO_ITEM and LOOK_RELEASE.
    EXPECT_EQ(MainMenuPage::lastItem, NO_ITEM);
    EXPECT_EQ(MainMenuPage::lastLook, LOOK_RELEASE);
    page_.ReleaseHighlight(NO_ITEM, LOOK_RELEASE);
    EXPECT_TRUE(rig_.Requests().empty());
    EXPECT_EQ(MainMenuPage::lastItem, NO_ITEM);
    EXPECT_EQ(rig_.engine.Refused(), 0u);
}

TEST_F(MainMenuPageTest, ReleaseWhileHiddenRestoresNothingUntilTheNextRedraw) {
    Show();
    page_.Press(ITEM_REPLAY, LOOK_PRESSED);
    page_.SetVisible(MainMenuPage::kWindow, 0);
    // Keeps the requests of hiding out of the check on the release.
    rig_.Requests();
    page_.ReleaseHighlight(NO_ITEM, LOOK_RELEASE);
    EXPECT_TRUE(rig_.Requests().empty());
    EXPECT_EQ(MainMenuPage::lastItem, 0);
    // The look stays LOOK_PRESSED because the restore that would have changed it did not run. Only
    // the item is cleared.
    EXPECT_EQ(MainMenuPage::lastLook, LOOK_PRESSED);
    EXPECT_EQ(TilesShow(12), "RePlay2.bmp");
    EXPECT_EQ(ButtonCells(9), Shows(12, kPressed));
    // The item is forgotten: shown again, a release restores nothing.
    page_.SetVisible(MainMenuPage::kWindow, 1);
    rig_.Requests();
    page_.ReleaseHighlight(NO_ITEM, LOOK_RELEASE);
    EXPECT_TRUE(Describe(rig_.Requests()).empty());
    // Redraw brings the normal picture and colours back.
    page_.Redraw();
    EXPECT_EQ(TilesShow(12), "RePlay.bmp");
    EXPECT_EQ(ButtonCells(9), Shows(12, kWhite));
}

TEST_F(MainMenuPageTest, PressLooksByItemAndLook) {
    struct Case {
        int32_t item;
        uint32_t look;
        const char* uploaded;  // null: nothing loaded
        int column;            // button whose colours are checked
        int tile;
        const char* colours;
    };
    // Return and Recorder need the exact look for their colours as well as for the picture, so
    // Return ignores LOOK_RECORD_PRESSED and Recorder ignores LOOK_PRESSED. For 269, which is no
    // item, RePlay's button is read to show that it stays as it was.
    const Case cases[] = {
        {ITEM_RETURN, LOOK_PRESSED, "Return2.bmp", 27, 0, kPressed},
        {ITEM_RETURN, LOOK_NORMAL, "Return.bmp", 27, 0, kWhite},
        {ITEM_RETURN, LOOK_RECORD_PRESSED, nullptr, 27, 0, kWhite},
        {ITEM_RECORDER, LOOK_RECORD_PRESSED, "Recorder2.bmp", 3, 6, kPressed},
        {ITEM_RECORDER, LOOK_RECORD, "Recorder.bmp", 3, 6, kWhite},
        {ITEM_RECORDER, LOOK_PRESSED, nullptr, 3, 6, kWhite},
        {ITEM_REPLAY, LOOK_PRESSED, "RePlay2.bmp", 9, 12, kPressed},
        {ITEM_PREVIEW_LOCK, LOOK_PRESSED, "PreviewLock2.bmp", 15, 24, kPressed},
        {ITEM_SETTING, LOOK_PRESSED, "Setting2.bmp", 21, 30, kPressed},
        // The low byte decides the colours of these three; the picture
        // needs the exact look.
        {ITEM_SETTING, LOOK_RECORD_PRESSED, nullptr, 21, 30, kPressed},
        {ITEM_PREVIEW_LOCK, LOOK_RECORD, nullptr, 15, 24, kWhite},
        {ITEM_REPLAY, LOOK_RELEASE, nullptr, 9, 12, kWhite},
        {269, LOOK_PRESSED, nullptr, 9, 12, kWhite},
    };
    Show();
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.item) + " look " + std::to_string(c.look));
        // Puts back the normal pictures and white, so that a press from an earlier case on the
        // same button cannot pass for the result of this one.
        page_.Redraw();
        rig_.Requests();
        page_.Press(static_cast<uint16_t>(c.item), c.look);
        const auto sent = rig_.Requests();
        if (c.uploaded != nullptr) {
            ASSERT_FALSE(sent.empty());
            EXPECT_EQ(Describe(sent[0]), "load " + std::to_string(c.tile) + " 6");
            EXPECT_EQ(Uploaded(sent[0]), c.uploaded);
        } else {
            // A case without a picture may still send colour requests, as Setting does with
            // LOOK_RECORD_PRESSED, so only the load code is ruled out.
            for (const auto& r : sent) {
                EXPECT_NE(r.code, 0x1012u);
            }
        }
        EXPECT_EQ(ButtonCells(c.column), Shows(c.tile, c.colours));
        // Press remembers the pair whatever it drew.
        EXPECT_EQ(MainMenuPage::lastItem, c.item);
        EXPECT_EQ(MainMenuPage::lastLook, c.look);
    }
    EXPECT_EQ(rig_.engine.Refused(), 0u);
    // The item id is a 16-bit value: 0xFFFF is remembered as 65535, never
    // as a release.
    page_.Press(0xFFFF, LOOK_RELEASE);
    EXPECT_EQ(MainMenuPage::lastItem, 65535);
}

TEST_F(MainMenuPageTest, LeaveHidesAndSwitchesTheWindowOff) {
    Show();
    EXPECT_EQ(page_.visibleMask, 1);
    page_.Leave();
    EXPECT_EQ(page_.visibleMask, 0);
    // The window is disabled first and then sized to nothing, the same size request that the first
    // Create ends with.
    EXPECT_EQ(Describe(rig_.Requests()), (Strings{"enable 1 0", "size 1 0 0"}));
}

TEST_F(MainMenuPageTest, MissingPictureKeepsTheTilesItHad) {
    Show();
    // Two ways to fail: one file is gone, the other has 10 bytes, fewer than the 14 of a BMP file
    // header.
    disk_.Remove("Apps\\Orvetta\\OSDBMP\\Setting.bmp");
    disk_.Write("Apps\\Orvetta\\OSDBMP\\RePlay.bmp", std::vector<uint8_t>(10, 0));
    // Fills tiles 30 to 35 with Setting2.bmp, so the check below can tell tiles that were kept
    // from normal ones loaded again.
    page_.Press(ITEM_SETTING, LOOK_PRESSED);
    rig_.Requests();
    page_.Redraw();
    const auto sent = rig_.Requests();
    // The loads into tiles 12 and 30 drop out of the usual five, and Redraw still goes on to the
    // window. Only the absent file leaves a trace.
    EXPECT_EQ(Describe(sent)[0], "load 0 6");
    EXPECT_EQ(Describe(sent)[1], "load 6 6");
    EXPECT_EQ(Describe(sent)[2], "load 24 6");
    EXPECT_EQ(Describe(sent)[3], "geometry 1");
    EXPECT_EQ(plat::host::TakeTraces(), "OSD Open \\Apps\\Orvetta\\OSDBMP\\Setting.bmp fail\n");
    EXPECT_EQ(TilesShow(30), "Setting2.bmp");
    EXPECT_EQ(TilesShow(12), "RePlay.bmp");
    // The cells are put again in white even though their tiles still hold the pressed picture.
    EXPECT_EQ(ButtonCells(21), Shows(30, kWhite));
}

TEST_F(MainMenuPageTest, ProgramPathThatDoesNotFitFindsNoPictures) {
    // 100 characters with the terminator: the folder and the longest name
    // must fit.
    const std::string folder = "\\Apps\\" + std::string(73, 'o') + "\\";  // 80 characters
    plat::host::SetModuleFileName(folder + "QZOrvetta.exe");
    // Every picture exists in the long folder, so a load that fails does so because of the length
    // of its path. The disk takes paths without the leading backslash, hence substr(1).
    for (const auto& p : mainmenutest::Pictures()) {
        disk_.Write(folder.substr(1) + "OSDBMP\\" + p.name,
                    osdtest::MakeBmp(36, 32, 24, osdtest::NumberedInk(p.seed, 36)));
    }
    page_.Create(800, 480);
    rig_.Requests();
    page_.LoadItemBitmap(ITEM_RETURN, LOOK_NORMAL);  // 80 + 17 = 97: fits
    EXPECT_EQ(Describe(rig_.Requests()), (Strings{"load 0 6"}));
    // With the terminator, Return.bmp needs 98 of the 100 characters and PreviewLock2.bmp 104. The
    // trace still names the whole path.
    page_.LoadItemBitmap(ITEM_PREVIEW_LOCK, LOOK_PRESSED);  // 80 + 23 = 103: does not
    EXPECT_TRUE(rig_.Requests().empty());
    EXPECT_EQ(plat::host::TakeTraces(), "OSD Open " + folder + "OSDBMP\\PreviewLock2.bmp fail\n");
}

}  // namespace
