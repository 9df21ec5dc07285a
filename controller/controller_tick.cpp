// The one-second tick and the visibility of the active page.
//
// The tick takes "__DVR_MUTEX__" for its auto-hide step as well as for the
// stamp refresh and its sends: the monitor's resume writes uiMode and
// refreshes the same stamp fields under that mutex, so neither a hide nor a
// refresh can interleave with it, and two refreshes never run at once. The
// 100 ms pause runs outside the mutex.
#include <cstdint>

#include "controller/dvr_mutex_lock.h"
#include "controller/recorder_controller.h"
#include "dvrlink/dvr_driver.h"
#include "platform/clock.h"
#include "platform/trace.h"

uint8_t stampCycle = 0;
int32_t languagePending = 1;

namespace {

// Pause after the language packet.
constexpr uint32_t kLanguagePauseMs = 50;

}  // namespace

void RecorderController::Tick() {
    {
        DvrMutexLock lock(dvrMutex);
        ++idleTicks;
        if ((idleTicks + 1) % kAutoHideTicks == 0) {
            // Every reset sets the count to 0, so the page hides on the
            // ninth tick after the last release or show.
            idleTicks = 0;
            if (uiMode == MODE_MAIN_MENU) {
                uiMode |= MODE_HIDDEN;
                mainMenu.SetVisible(MainMenuPage::kWindow, 0);
            } else if (uiMode == MODE_PLAYBACK) {
                uiMode |= MODE_HIDDEN;
                playbackBar.SetVisible(PlaybackBar::kWindow, 0);
            }
        }
    }
    plat::Sleep(kTickPauseMs);

    DvrMutexLock lock(dvrMutex);
    // Nothing moves while the playback bar shows; a hidden bar (this tick's
    // auto-hide included) lets the packets go.
    if (uiMode == MODE_PLAYBACK) {
        return;
    }
    dvrLink.RefreshStamp();
    if (stampCycle == 0) {
        dvrLink.SendCommand(DVR_CMD_TIME);
        if (languagePending != 0) {
            dvrLink.SendCommand(DVR_CMD_LANGUAGE);
            plat::Sleep(kLanguagePauseMs);
            languagePending = 0;
        }
        stampCycle = 1;
        return;
    }
    ++stampCycle;
    if (stampCycle >= kStampCycleTicks) {
        stampCycle = 0;
    }
    dvrLink.SendCommand(DVR_CMD_POSITION);
}

void RecorderController::HideActivePage() {
    DvrMutexLock lock(dvrMutex);
    // Bit tests: a page already hidden is hidden again.
    if ((uiMode & MODE_MAIN_MENU) != 0) {
        plat::Trace("show/hide right\n");
        uiMode |= MODE_HIDDEN;
        mainMenu.SetVisible(MainMenuPage::kWindow, 0);
    } else if ((uiMode & MODE_PLAYBACK) != 0) {
        plat::Trace("show/hide bottn\n");
        uiMode |= MODE_HIDDEN;
        playbackBar.SetVisible(PlaybackBar::kWindow, 0);
    } else if ((uiMode & MODE_SETTINGS) != 0) {
        uiMode |= MODE_HIDDEN;
        settingsPage.SetVisible(SettingsPage::kWindow, 0);
    }
    DvrDriver::SetDisplay(0);
}

void RecorderController::ShowActivePage() {
    DvrMutexLock lock(dvrMutex);
    DvrDriver::SetDisplay(1);
    constexpr uint8_t kShown = static_cast<uint8_t>(~MODE_HIDDEN);
    if ((uiMode & MODE_MAIN_MENU) != 0) {
        uiMode &= kShown;
        mainMenu.Redraw();
        mainMenu.SetVisible(MainMenuPage::kWindow, 1);
    } else if ((uiMode & MODE_PLAYBACK) != 0) {
        uiMode &= kShown;
        playbackBar.Redraw();
        playbackBar.SetVisible(PlaybackBar::kWindow, 1);
    } else if ((uiMode & MODE_SETTINGS) != 0) {
        uiMode &= kShown;
        settingsPage.Redraw();
        settingsPage.SetVisible(SettingsPage::kWindow, 1);
    }
    idleTicks = 0;
}
