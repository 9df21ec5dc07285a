// What the controller does for the power monitor around a suspend and a
// resume, and the module settings that the start-up and the resume apply.
#include "controller/dvr_mutex_lock.h"
#include "controller/recorder_controller.h"
#include "dvrlink/dvr_driver.h"
#include "platform/clock.h"
#include "settings/settings_store.h"

DvrCommand RecorderController::SoundCommand() {
    const int32_t mode = SettingsStore::GetSpeakerMode();
    if (mode == 0) {
        return DVR_CMD_SOUND_OFF;
    }
    if (mode == 1) {
        return DVR_CMD_SOUND_ON;
    }
    return SettingsStore::GetMute() != 0 ? DVR_CMD_SOUND_OFF : DVR_CMD_SOUND_ON;
}

void RecorderController::ReapplyLedSetting() {
    const int32_t led = SettingsStore::GetLedStatus();
    SettingsStore::SetLedStatus(led);
    DvrDriver::SetLedFromSetting(led);
}

void RecorderController::SendClockAndSound() {
    dvrLink.RefreshStamp();
    dvrLink.SendCommand(DVR_CMD_TIME);
    plat::Sleep(kCommandPauseMs);
    dvrLink.SendCommand(DVR_CMD_TIME);
    plat::Sleep(kCommandPauseMs);
    dvrLink.SendCommand(SoundCommand());
}

void RecorderController::StopForSuspend() {
    dvrLink.SendCommand(DVR_CMD_RECORD_STOP);
    plat::Sleep(kCommandPauseMs);
    dvrLink.SendCommand(DVR_CMD_RECORD_STOP);
    recording = 0;
    EnableDvrSpk(0);
    speakerOn = 0;
}

void RecorderController::PowerDownForSuspend() {
    DvrDriver::SetLed(DVR_LED_OFF);
    plat::Sleep(kCommandPauseMs);
    DvrDriver::SetPower(0);
}

void RecorderController::ResumeAfterSuspend() {
    DvrMutexLock lock(dvrMutex);
    mainMenu.SetVisible(MainMenuPage::kWindow, 0);
    playbackBar.SetVisible(PlaybackBar::kWindow, 0);
    settingsPage.SetVisible(SettingsPage::kWindow, 0);
    uiMode = MODE_MAIN_MENU | MODE_HIDDEN;
    // As the module records by itself after power-up: no record command.
    recording = 1;
    DvrDriver::SetPower(1);
    plat::Sleep(kResumePowerUpPauseMs);
    SendClockAndSound();
    ReapplyLedSetting();
}
