// The module's sound command at start-up and after a resume, chosen from the
// head unit's speaker mode and the stored mute setting.
#pragma once

#include "dvrlink/dvr_command.h"

// Speaker mode 0: always off; 1: always on; any other mode follows the
// stored mute setting (read only then).
DvrCommand SoundCommandFromSettings();
