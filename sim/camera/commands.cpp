/*
 * Answers what packet framing needs to know about a command code: its name, its payload length and
 * the checksum. IsKnownCommand relies on the null name alone, so a new Command stays unknown until
 * it has a case in CommandName.
 */
#include "sim/camera/commands.h"

namespace camsim {

const char* CommandName(uint8_t code) {
    switch (code) {
        case POSITION:
            return "POSITION";
        case TIME:
            return "TIME";
        case FORMAT:
            return "FORMAT";
        case RECORD_START:
            return "RECORD_START";
        case RECORD_STOP:
            return "RECORD_STOP";
        case PLAYBACK_ENTER:
            return "PLAYBACK_ENTER";
        case PLAYBACK_LEAVE:
            return "PLAYBACK_LEAVE";
        case NEXT_UP:
            return "NEXT_UP";
        case NEXT_DOWN:
            return "NEXT_DOWN";
        case PLAY:
            return "PLAY";
        case PREVIEW_STOP:
            return "PREVIEW_STOP";
        case PREVIEW_LOCK:
            return "PREVIEW_LOCK";
        case LANGUAGE:
            return "LANGUAGE";
        case EXIT:
            return "EXIT";
        case FLICKER_50HZ:
            return "FLICKER_50HZ";
        case FLICKER_60HZ:
            return "FLICKER_60HZ";
        case SOUND_ON:
            return "SOUND_ON";
        case SOUND_OFF:
            return "SOUND_OFF";
        default:
            return nullptr;
    }
}

size_t PayloadBytes(uint8_t code) {
    switch (code) {
        case POSITION:
            // With the 4 framing bytes this makes 13, the value of kMaxPacketBytes; a longer
            // payload needs that constant raised too.
            return 9;
        case TIME:
            return 6;
        default:
            return 1;
    }
}

// RECORD_START (9) with payload byte 1 gives 9 ^ 1 = 8; n = 0 gives 0.
uint8_t Checksum(const uint8_t* commandAndPayload, size_t n) {
    uint8_t x = 0;
    for (size_t i = 0; i < n; ++i) {
        x = static_cast<uint8_t>(x ^ commandAndPayload[i]);
    }
    return x;
}

}  // namespace camsim
