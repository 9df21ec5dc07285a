// The user-interface thread's tick and touch handling beside a second
// thread that brings the active page forward, as the power monitor does on
// a second launch. Built with ThreadSanitizer this shows the shared state
// race-free; in every build it shows the packets staying whole bursts and
// the page state consistent at the end.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "tests/controller/controller_rig.h"

namespace {

using controllertest::ControllerRig;
using controllertest::Lines;
using controllertest::Tap;
namespace at = controllertest::at;

TEST(ControllerThreads, TickAndTouchBesideShowActivePage) {
    ControllerRig rig;
    ASSERT_TRUE(rig.Start());
    rig.Journal();

    constexpr int kRounds = 40;
    std::atomic<bool> uiDone{false};
    std::atomic<int> shows{0};
    std::thread monitor([&] {
        while (!uiDone.load() && shows.load() < 30) {
            rig.c().ShowActivePage();
            shows.fetch_add(1);
        }
    });
    // Page switches, taps beside the page, presses without a lock and the
    // tick, on this thread.
    const std::vector<Tap> taps = {at::kAboveTheBar, at::kRePlay,   at::kPlay,
                                   at::kAboveTheBar, at::kPbReturn, at::kSetting,
                                   at::kQuit,        at::kRecorder, at::kBetweenButtons};
    for (int round = 0; round < kRounds; ++round) {
        rig.Tap(taps[static_cast<size_t>(round) % taps.size()]);
        rig.Press(at::kPreviewLock);
        rig.c().Tick();
        rig.Release(at::kBetweenButtons);
    }
    uiDone = true;
    monitor.join();
    EXPECT_GT(shows.load(), 0);

    // Every command reached the module as one whole burst in sequence (six
    // identical copies, the position packets once), never interleaved with
    // another: the module finds no fault in any of them.
    const std::vector<camsim::Burst> log = rig.module().TakeLog();
    EXPECT_GE(log.size(), static_cast<size_t>(kRounds));
    for (const camsim::Burst& burst : log) {
        EXPECT_TRUE(burst.ok) << fakes::BurstLine(burst);
    }

    // One page bit, and the engine shows exactly that page unless hidden.
    const uint8_t mode = rig.c().uiMode;
    const uint8_t page = mode & static_cast<uint8_t>(~MODE_HIDDEN);
    ASSERT_TRUE(page == MODE_MAIN_MENU || page == MODE_PLAYBACK || page == MODE_SETTINGS) << +mode;
    EXPECT_EQ(rig.Visible(), (mode & MODE_HIDDEN) != 0 ? "" : std::to_string(page));
}

}  // namespace
