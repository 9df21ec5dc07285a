// The power and instance monitor: the application shell's one background
// thread. It waits on the system's power notifications, on
// "__Orvetta_Running__" (a second launch) and on "__Orvetta_exit__" (the
// exit request), and reacts to each: the camera module is powered down on
// suspend and up again on resume (or the program ends when auto-run is
// off), a second launch brings the window forward and shows the active
// page, and the exit request posts WM_DESTROY to the main window.
#pragma once

#include <cstdint>

// Thread routine; dialog is the RecorderDialog. Always returns 0.
uint32_t DevicePowerMonitor(void* dialog);

// Whether the power state name of a notification record equals name (ASCII)
// without regard to the case of its letters. The name is the UTF-16 text
// after the record's 12-byte header up to its first zero character or the
// end of the bytes read, whichever comes first; nothing beyond bytesRead is
// looked at.
bool PowerStateNameIs(const uint8_t* record, uint32_t bytesRead, const char* name);
