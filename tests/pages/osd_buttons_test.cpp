// The simulator names the OSD buttons and outlines where they take a tap
// from the engine's windows alone. Its table must agree with the pages: for
// every page and configuration, each outlined button is an item of the page
// at its cells, and the outlines are exactly the page's hit rectangles.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "osd/osd_item_table.h"
#include "pages/main_menu_page.h"
#include "pages/playback_bar.h"
#include "pages/settings_page.h"
#include "sim/headunit/osd_buttons.h"
#include "tests/pages/settings_page_fixture.h"

namespace {

using Rect = std::tuple<int32_t, int32_t, int32_t, int32_t>;

template <typename Page>
class OsdButtonsTest : public pagestest::PageFixture<Page> {
  protected:
    // Shows the page as the controller does and checks the simulator's
    // buttons of its window against the page's items and hit rectangles;
    // returns their names, left to right and top to bottom.
    std::vector<std::string> Check(const pagestest::Stored& stored) {
        this->disk_.Store(stored);
        Page& page = this->page_;
        page.Create(800, 480);
        page.Redraw();
        page.SetVisible(Page::kWindow, 1);
        osdsim::OsdEngine::Window w;
        EXPECT_TRUE(this->rig_.engine.GetWindow(Page::kWindow, &w));
        std::multiset<Rect> hits;
        for (const OsdRect& r : page.itemRects) {
            if (r.right > r.left && r.bottom > r.top) {
                hits.insert(Rect{r.left, r.top, r.right, r.bottom});
            }
        }
        std::multiset<Rect> outlined;
        std::vector<std::string> names;
        for (const headunit::OsdButton& b : headunit::WindowButtons(w, 800, 480)) {
            SCOPED_TRACE(b.name);
            OsdRect cells{};
            EXPECT_TRUE(page.GetItemRect(b.id, &cells)) << "not an item of this page: " << b.id;
            EXPECT_LE(b.x, cells.left);
            EXPECT_LE(b.y, cells.top);
            EXPECT_GE(b.x + b.w, cells.right);
            EXPECT_GE(b.y + b.h, cells.bottom);
            outlined.insert(Rect{b.x, b.y, b.x + b.w, b.y + b.h});
            names.push_back(b.name);
        }
        EXPECT_EQ(outlined, hits);
        return names;
    }
};

using MainMenuButtons = OsdButtonsTest<MainMenuPage>;
using PlaybackButtons = OsdButtonsTest<PlaybackBar>;
using SettingsButtons = OsdButtonsTest<SettingsPage>;

TEST_F(MainMenuButtons, MatchTheItems) {
    EXPECT_EQ(Check({}),
              (std::vector<std::string>{"Recorder", "RePlay", "PreviewLock", "Setting", "Return"}));
}

TEST_F(PlaybackButtons, MatchTheItems) {
    EXPECT_EQ(Check({}), (std::vector<std::string>{"NextUp", "Play", "PreviewStop", "NextDown",
                                                   "PreviewLock", "Return"}));
}

TEST_F(SettingsButtons, MatchTheItemsInEveryConfiguration) {
    struct Case {
        const char* what;
        int clk;      // OrvettaClk: 0 save mode, else flicker mode
        int speaker;  // UseSpeaker: 2 and 3 give the sound row
        std::vector<std::string> names;
    };
    const Case cases[] = {
        {"save mode",
         0,
         0,
         {"Format", "Auto run", "Manual run", "LED on", "LED off", "Save", "Quit"}},
        {"flicker mode with the sound row",
         60,
         3,
         {"Format", "Auto run", "Manual run", "LED on", "LED off", "Sound on", "Sound off",
          "50/60 Hz", "Quit"}},
        {"save mode with the sound row",
         0,
         2,
         {"Format", "Auto run", "Manual run", "LED on", "LED off", "Sound on", "Sound off", "Save",
          "Quit"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        OsdItemTable::Clear();
        SettingsPage::ResetMemory();
        SettingsStore::ResetForTests();
        DvrDriver::Close();
        DvrDriver::Open();
        page_ = SettingsPage{};
        pagestest::Stored stored;
        stored.clk = c.clk;
        stored.speaker = c.speaker;
        EXPECT_EQ(Check(stored), c.names);
    }
}

}  // namespace
