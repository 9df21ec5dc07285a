// A kick for each thread's message queue, so that another thread can tell
// whether a loop waiting for messages is about to wake without taking them
// (Win32 shows a queue's state only to its own thread): a named
// manual-reset event per thread, raised after every post the backend makes
// to that thread, in this program or in another one of the unit. The loop
// lowers it before it looks at the queue.
#pragma once

#include "platform/win32/win_api.h"

namespace plat::win32 {

// The calling thread's kick, made at its first use (null when it cannot be).
HANDLE OwnQueueKick();
// Raises the kick of the thread that owns hwnd, or of thread threadId.
void KickQueueOf(HWND hwnd);
void KickThread(DWORD threadId);

}  // namespace plat::win32
