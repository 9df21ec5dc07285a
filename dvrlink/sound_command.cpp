/*
 * Reduces two settings to one command: mode 2 with mute 1 gives DVR_CMD_SOUND_OFF, with mute 0
 * DVR_CMD_SOUND_ON.
 */
#include "dvrlink/sound_command.h"

#include "settings/settings_store.h"

DvrCommand SoundCommandFromSettings() {
    const int32_t mode = SettingsStore::GetSpeakerMode();
    if (mode == 0) {
        return DVR_CMD_SOUND_OFF;
    }
    if (mode == 1) {
        return DVR_CMD_SOUND_ON;
    }
    return SettingsStore::GetMute() != 0 ? DVR_CMD_SOUND_OFF : DVR_CMD_SOUND_ON;
}
