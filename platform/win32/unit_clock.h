// The unit's clock as the Win32 backend's own waits use it (clock.cpp).
#pragma once

#include <cstdint>
#include <memory>

#include "platform/portable/control.h"
#include "platform/win32/win_api.h"

namespace plat::win32 {

// A Win32 time-out (ms, INFINITE for ever) for a wait of unitMs on the
// unit's clock. A virtual clock gives 0: the caller polls once and counts
// the time-out as passed (host::AdvanceVirtualClock). A stopped clock gives
// INFINITE for any wait but an empty one: the caller also waits on the
// clock's change event.
DWORD NativeTimeout(uint32_t unitMs);
// WaitForMultipleObjects (any one, the lowest index first) with a time-out
// on the unit's clock.
DWORD WaitNative(DWORD count, const HANDLE* handles, uint32_t unitTimeoutMs);
// The event of a clock change signal (host::ClockChangeSignal).
HANDLE ChangeHandle(const host::ClockChange& change);

}  // namespace plat::win32
