// The Win32 API for the backend's own files, and only for them. Many names
// of the platform interface are macros of <windows.h>; this header includes
// the system headers, keeps the few Win32 values whose platform twins differ
// under names of their own, and frees the clashing names (win_undef.h).
#pragma once

// clang-format off
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <mmsystem.h>
// clang-format on

namespace plat::win32::native {

// The values the platform numbers differently (the registry roots are never
// passed to Win32: the registry is the unit's file).
constexpr int kPriorityTimeCritical = THREAD_PRIORITY_TIME_CRITICAL;
constexpr int kPriorityHighest = THREAD_PRIORITY_HIGHEST;
constexpr int kPriorityAboveNormal = THREAD_PRIORITY_ABOVE_NORMAL;
constexpr int kPriorityNormal = THREAD_PRIORITY_NORMAL;
constexpr int kPriorityBelowNormal = THREAD_PRIORITY_BELOW_NORMAL;
constexpr int kPriorityLowest = THREAD_PRIORITY_LOWEST;
constexpr int kPriorityIdle = THREAD_PRIORITY_IDLE;
constexpr int kPriorityErrorReturn = THREAD_PRIORITY_ERROR_RETURN;
constexpr unsigned kMouseLast = WM_MOUSELAST;
constexpr DWORD kWaitAbandoned0 = WAIT_ABANDONED_0;

}  // namespace plat::win32::native

#include "platform/win32/win_undef.h"

// The platform's own names, which the freed macros stood for.
#include "platform/driver.h"
#include "platform/file.h"
#include "platform/handle.h"
#include "platform/serial.h"
#include "platform/thread.h"
#include "platform/window.h"
