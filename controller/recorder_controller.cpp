// The controller's bring-up, start-up and teardown, and the two small
// services the other parts call: the speaker routing and the click sound.
#include "controller/recorder_controller.h"

#include <string>

#include "controller/dvr_mutex_lock.h"
#include "dvrlink/dvr_driver.h"
#include "osd/osd_driver.h"
#include "osd/osd_page.h"
#include "platform/clock.h"
#include "platform/sound.h"
#include "platform/sync.h"
#include "platform/trace.h"
#include "platform/window.h"
#include "settings/settings_store.h"
#include "settings/settings_text.h"

int32_t RecorderController::OpenDevice() {
    if (DvrDriver::Open() && OsdDriver::Open()) {
        return 1;
    }
    plat::Trace("DVR OpenDevice fail\n");
    return 0;
}

int32_t RecorderController::BringUp() {
    if (OpenDevice() == 0) {
        return BRINGUP_DEVICE_FAILED;
    }
    // The link also starts the GPS receiver, so a missing GPS port fails
    // every attempt.
    bool linked = false;
    for (int attempt = 0; attempt < kLinkAttempts && !linked; ++attempt) {
        linked = dvrLink.Open(kLinkPort, kLinkBaud, 0, 8, 0);
        if (!linked) {
            plat::Trace("MuxUartQZGo(FALSE);\n");
            plat::Sleep(kLinkRetryPauseMs);
        }
    }
    if (!linked) {
        return BRINGUP_LINK_FAILED;
    }
    dvrMutex = plat::CreateMutex("__DVR_MUTEX__", false);
    return dvrMutex != plat::kNullHandle ? BRINGUP_OK : BRINGUP_LINK_FAILED;
}

int32_t RecorderController::StartUp(int32_t background) {
    DvrMutexLock lock(dvrMutex);
    DvrDriver::SetPower(1);
    screenWidth = plat::GetSystemMetrics(plat::SM_CXSCREEN);
    screenHeight = plat::GetSystemMetrics(plat::SM_CYSCREEN);
    if (background == 0) {
        plat::Sleep(kPowerUpPauseMs);
        DvrDriver::SetDisplay(1);
    }
    mainMenu.Create(screenWidth, screenHeight);
    mainMenu.Redraw();
    if (background == 0) {
        mainMenu.SetVisible(MainMenuPage::kWindow, 1);
    }
    // The settings page reads the stored anti-flicker value here, before
    // it is written back below.
    settingsPage.Create(screenWidth, screenHeight);
    playbackBar.Create(screenWidth, screenHeight);
    // A background start records too, with the main menu active but not
    // shown.
    uiMode = MODE_MAIN_MENU;
    recording = 1;

    SendClockAndSound();
    plat::Sleep(kCommandPauseMs);
    dvrLink.SendCommand(DVR_CMD_RECORD_START);

    // Both settings are written back as read: the LED value (1 when it was
    // missing) also sets the LED; a missing anti-flicker value becomes 0.
    ReapplyLedSetting();
    SettingsStore::SetFlicker(SettingsStore::GetFlicker());
    return 1;
}

void RecorderController::CloseDevice() {
    plat::Trace("CloseDevice\n");
    // Not taken first. The handle keeps its value; nothing uses it again.
    if (dvrMutex != plat::kNullHandle) {
        plat::CloseHandle(dvrMutex);
    }
    mainMenu.SetVisible(MainMenuPage::kWindow, 0);
    playbackBar.SetVisible(PlaybackBar::kWindow, 0);
    settingsPage.SetVisible(SettingsPage::kWindow, 0);
    DvrDriver::SetDisplay(0);
    const plat::Hwnd main = plat::GetMainWindow();
    if (main != plat::kNullWindow) {
        plat::SetWindowPos(main, plat::HWND_TOP, 0, 0, 0, 0, plat::SWP_NOZORDER);
    }
    dvrLink.Close();
    // A recording module keeps its power and goes on recording after the
    // front end has ended.
    if (recording != 1) {
        DvrDriver::SetPower(0);
    }
    OsdDriver::Close();
    DvrDriver::Close();
}

void RecorderController::EnableDvrSpk(int32_t on) {
    const int32_t mode = SettingsStore::GetSpeakerMode();
    if (mode != 1 && mode != 3) {
        return;
    }
    (void)plat::WaveOutMessage(0, kWaveSpeakerMessage, static_cast<std::uintptr_t>(on), 0);
    plat::Trace("EnableDvrSpk %d\n", on);
}

void RecorderController::PlayClick() {
    // The path buffer holds kClickPathChars characters with the terminator;
    // a program folder too long for it gives no click rather than a cut
    // path.
    const std::string folder = OsdPage::ProgramFolder(kClickPathChars);
    char path[SettingsText::BufferBytes(kClickPathChars)];
    if (!SettingsText::Join(path, sizeof path, kClickPathChars, folder.c_str(), "button.wav")) {
        return;
    }
    (void)plat::PlaySound(path, plat::SND_ASYNC | plat::SND_NOWAIT);
}
