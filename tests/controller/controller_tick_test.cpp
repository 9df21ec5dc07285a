// The one-second tick (auto-hide, the time/position cadence, the language
// packet, nothing while the playback bar shows) and the visibility of the
// active page.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/portable/control.h"
#include "tests/controller/controller_rig.h"

namespace {

using controllertest::ControllerRig;
using controllertest::Lines;
using controllertest::Tap;
namespace at = controllertest::at;

// The view with the payload of the time and position packets left out (the
// stamp's bytes are checked where it is built).
Lines Brief(const Lines& view) {
    Lines out;
    for (const std::string& line : view) {
        if (line.rfind("DVR POSITION", 0) == 0) {
            out.push_back("DVR POSITION");
        } else if (line.rfind("DVR TIME", 0) == 0) {
            out.push_back(line.rfind("DVR TIME x6 ", 0) == 0 ? "DVR TIME x6" : "DVR TIME");
        } else {
            out.push_back(line);
        }
    }
    return out;
}

const Lines kFirstStampTick = {"trace time: 0x18", "DVR TIME x6", "DVR LANGUAGE x6 language 0",
                               "sleep 50"};

TEST(ControllerTick, AutoHideOnTheNinthIdleTickInEveryModeButSettings) {
    struct Case {
        const char* what;
        std::vector<Tap> setup;
        uint8_t mode;
        std::string visible;
        int hideTick;     // 0: never
        int packetsFrom;  // the first tick that sends
    };
    const Case cases[] = {
        {"main menu", {}, MODE_MAIN_MENU, "1", 9, 1},
        // The tick that hides the bar sends the first packets, the language
        // packet included.
        {"playback bar", {at::kRePlay}, MODE_PLAYBACK, "2", 9, 9},
        {"settings page", {at::kSetting}, MODE_SETTINGS, "4", 0, 1},
    };
    for (const Case& c : cases) {
        ControllerRig rig;
        ASSERT_TRUE(rig.Start());
        for (Tap t : c.setup) {
            rig.Tap(t);
        }
        rig.Journal();
        const std::string window(c.visible);
        for (int tick = 1; tick <= 25; ++tick) {
            rig.c().Tick();
            const std::string what = std::string(c.what) + ", tick " + std::to_string(tick);
            Lines want;
            if (tick == c.hideTick) {
                want.push_back("osd hide " + window);
            }
            want.push_back("sleep 100");
            if (tick == c.packetsFrom) {
                want.insert(want.end(), kFirstStampTick.begin(), kFirstStampTick.end());
            } else if (tick > c.packetsFrom) {
                want.push_back("DVR POSITION");
            }
            EXPECT_EQ(Brief(rig.Journal()), want) << what;
            const bool hidden = c.hideTick != 0 && tick >= c.hideTick;
            EXPECT_EQ(rig.Visible(), hidden ? "" : c.visible) << what;
            EXPECT_EQ(rig.c().uiMode, hidden ? (c.mode | MODE_HIDDEN) : c.mode) << what;
            // The count restarts every tenth count in every mode.
            EXPECT_EQ(rig.c().idleTicks, static_cast<uint32_t>(tick % 9)) << what;
        }
    }
}

TEST(ControllerTick, AReleaseOrAShowRestartsTheCount) {
    ControllerRig rig;
    ASSERT_TRUE(rig.Start());
    rig.Ticks(8);
    EXPECT_EQ(rig.Visible(), "1");
    // A tap on the bar between two buttons: no item, nothing but the
    // restart of the count.
    rig.Tap(at::kBetweenButtons);
    EXPECT_EQ(rig.c().idleTicks, 0u);
    rig.Ticks(8);
    EXPECT_EQ(rig.Visible(), "1");
    EXPECT_EQ(rig.c().uiMode, MODE_MAIN_MENU);
    rig.Ticks(1);
    EXPECT_EQ(rig.Visible(), "");
    EXPECT_EQ(rig.c().uiMode, MODE_MAIN_MENU | MODE_HIDDEN);

    // A page brought back by a second launch stays for nine ticks too.
    rig.Ticks(4);
    rig.c().ShowActivePage();
    EXPECT_EQ(rig.c().idleTicks, 0u);
    rig.Ticks(8);
    EXPECT_EQ(rig.Visible(), "1");
    rig.Ticks(1);
    EXPECT_EQ(rig.Visible(), "");
}

TEST(ControllerTick, TimeEvery180EligibleTicksLanguageOnce) {
    ControllerRig rig;
    ASSERT_TRUE(rig.Start());
    Lines sent;
    std::vector<int> cycle;
    for (int tick = 1; tick <= 361; ++tick) {
        rig.c().Tick();
        const Lines commands = rig.Commands();
        std::string joined;
        for (const std::string& c : commands) {
            joined += (joined.empty() ? "" : "+") + c;
        }
        sent.push_back(joined);
        cycle.push_back(stampCycle);
    }
    Lines wantSent;
    std::vector<int> wantCycle;
    for (int tick = 1; tick <= 361; ++tick) {
        const int phase = (tick - 1) % 180;  // 0: the time packet
        wantSent.push_back(tick == 1 ? "TIME+LANGUAGE" : phase == 0 ? "TIME" : "POSITION");
        // 0, then 1 right after the time packet, up to 179; the tick that
        // raises it from 179 sends a position packet and sets 0.
        wantCycle.push_back((phase + 1) % 180);
    }
    EXPECT_EQ(sent, wantSent);
    EXPECT_EQ(cycle, wantCycle);
    EXPECT_EQ(languagePending, 0);
}

// Every tick stamps its packets with the clock and fix of that tick: the
// time packet carries the clock after the tick's pause, and a position tick
// refreshes the fields too.
TEST(ControllerTick, EveryTickRefreshesTheStamp) {
    ControllerRig rig;
    ASSERT_TRUE(rig.Start());
    const auto clockAfter = [](uint32_t ms) {
        const plat::SystemTime t =
            plat::host::MsToCivil(plat::host::CivilToMs(plat::GetLocalTime()) + ms);
        char text[40];
        std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u:%02u", t.year, t.month, t.day,
                      t.hour, t.minute, t.second);
        return std::string(text);
    };
    for (int tick = 1; tick <= 3; ++tick) {
        // The clock moves on between ticks.
        plat::Sleep(5000);
        const std::string stamp = clockAfter(RecorderController::kTickPauseMs);
        const uint16_t second = static_cast<uint16_t>(std::stoi(stamp.substr(17)));
        rig.Journal();
        rig.c().Tick();
        if (tick == 1) {
            EXPECT_EQ(controllertest::Only(rig.Journal(), {"DVR TIME"}),
                      (Lines{"DVR TIME x6 clock " + stamp}));
        }
        EXPECT_EQ(rig.c().dvrLink.second, second) << tick;
    }
}

TEST(ControllerTick, NothingMovesWhileThePlaybackBarShows) {
    ControllerRig rig;
    ASSERT_TRUE(rig.Start());
    rig.Ticks(5);
    ASSERT_EQ(stampCycle, 5);
    rig.Tap(at::kRePlay);
    rig.Journal();
    for (int tick = 1; tick <= 8; ++tick) {
        rig.c().Tick();
        EXPECT_EQ(rig.Journal(), (Lines{"sleep 100"})) << tick;
        EXPECT_EQ(stampCycle, 5) << tick;
    }
    // Hidden on the ninth: the packets go on from where they were, on that
    // same tick.
    rig.c().Tick();
    EXPECT_EQ(Brief(rig.Journal()), (Lines{"osd hide 2", "sleep 100", "DVR POSITION"}));
    EXPECT_EQ(stampCycle, 6);
    rig.Ticks(1);
    EXPECT_EQ(stampCycle, 7);
    // A tap shows the bar again, and the cadence stops again.
    rig.Tap(at::kAboveTheBar);
    ASSERT_EQ(rig.c().uiMode, MODE_PLAYBACK);
    rig.Journal();
    rig.c().Tick();
    EXPECT_EQ(rig.Journal(), (Lines{"sleep 100"}));
    EXPECT_EQ(stampCycle, 7);
}

TEST(ControllerVisibility, HideAndShowTheActivePage) {
    struct Case {
        const char* what;
        std::vector<Tap> setup;
        uint8_t mode;
        Lines hide;
        Lines show;
        std::string visible;
    };
    const Case cases[] = {
        {"main menu",
         {},
         MODE_MAIN_MENU,
         {"trace show/hide right\n", "osd hide 1", "dvr display 0"},
         {"dvr display 1", "osd show 1"},
         "1"},
        // Bit tests: an already hidden page is hidden again.
        {"hidden main menu",
         {at::kAboveTheBar},
         MODE_MAIN_MENU | MODE_HIDDEN,
         {"trace show/hide right\n", "osd hide 1", "dvr display 0"},
         {"dvr display 1", "osd show 1"},
         "1"},
        {"playback bar",
         {at::kRePlay},
         MODE_PLAYBACK,
         {"trace show/hide bottn\n", "osd hide 2", "dvr display 0"},
         {"dvr display 1", "osd show 2"},
         "2"},
        {"settings page",
         {at::kSetting},
         MODE_SETTINGS,
         {"osd hide 4", "dvr display 0"},
         {"dvr display 1", "osd show 4"},
         "4"},
    };
    for (const Case& c : cases) {
        ControllerRig rig;
        ASSERT_TRUE(rig.Start());
        for (Tap t : c.setup) {
            rig.Tap(t);
        }
        ASSERT_EQ(rig.c().uiMode, c.mode) << c.what;
        rig.Journal();
        rig.c().HideActivePage();
        EXPECT_EQ(rig.Journal(), c.hide) << c.what;
        EXPECT_EQ(rig.c().uiMode, c.mode | MODE_HIDDEN) << c.what;
        EXPECT_EQ(rig.Visible(), "") << c.what;

        rig.c().ShowActivePage();
        // Redrawn: the page's pictures are loaded again before it shows.
        const Lines shown = rig.Journal();
        EXPECT_EQ(controllertest::Only(shown, {"dvr", "osd show", "osd hide", "trace"}), c.show)
            << c.what;
        EXPECT_FALSE(controllertest::Only(shown, {"osd load"}).empty()) << c.what;
        EXPECT_EQ(rig.c().uiMode, c.mode & ~MODE_HIDDEN) << c.what;
        EXPECT_EQ(rig.Visible(), c.visible) << c.what;
    }
}

TEST(ControllerVisibility, HidingWithNoPageStillSwitchesThePictureOff) {
    ControllerRig rig;
    ASSERT_EQ(rig.c().BringUp(), BRINGUP_OK);
    rig.Journal();
    rig.c().HideActivePage();
    EXPECT_EQ(rig.Journal(), (Lines{"dvr display 0"}));
    EXPECT_EQ(rig.c().uiMode, 0);
}

}  // namespace
