// The one-byte command codes of the link to the camera module. Every code
// in use is a multiple of 3.
#pragma once

#include <cstdint>

enum DvrCommand : uint8_t {
    DVR_CMD_POSITION = 0,
    DVR_CMD_TIME = 3,
    DVR_CMD_FORMAT = 6,
    DVR_CMD_RECORD_START = 9,
    DVR_CMD_RECORD_STOP = 12,
    DVR_CMD_PLAYBACK_ENTER = 15,
    DVR_CMD_PLAYBACK_LEAVE = 18,
    DVR_CMD_NEXT_UP = 21,
    DVR_CMD_NEXT_DOWN = 24,
    DVR_CMD_PLAY = 27,
    DVR_CMD_PREVIEW_STOP = 30,
    DVR_CMD_PREVIEW_LOCK = 33,
    DVR_CMD_LANGUAGE = 36,
    DVR_CMD_EXIT = 39,
    DVR_CMD_FLICKER_50HZ = 48,
    DVR_CMD_FLICKER_60HZ = 51,
    DVR_CMD_SOUND_ON = 54,
    DVR_CMD_SOUND_OFF = 57,
};
