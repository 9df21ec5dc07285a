// Window timers on the unit's clock: the backend keeps them itself (a
// Win32 timer's period is fixed in host time when it is set, which a change
// of the clock's speed or a stopped clock would leave behind) and the
// message loop delivers them.
#pragma once

#include "platform/win32/win_api.h"

namespace plat::win32 {

// A WM_TIMER of a window of the calling thread that is due, taken (its
// next time set); false when none is due.
bool TakeDueTimer(MSG* msg);
// The next message of the calling thread, Win32's or a due timer's, waiting
// on the unit's clock; false at WM_QUIT or when the queue fails.
bool NextMessage(MSG* msg);
// Every timer of a window goes with it.
void DropTimers(HWND hwnd);

}  // namespace plat::win32
