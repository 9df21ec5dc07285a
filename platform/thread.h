// Threads. A thread handle is signalled when the thread has ended.
#pragma once

#include <cstdint>

#include "platform/handle.h"

namespace plat {

using ThreadProc = uint32_t (*)(void* arg);

// Priorities in the target's numbering: 0 is time-critical, 3 normal, 7 idle.
constexpr int THREAD_PRIORITY_TIME_CRITICAL = 0;
constexpr int THREAD_PRIORITY_HIGHEST = 1;
constexpr int THREAD_PRIORITY_ABOVE_NORMAL = 2;
constexpr int THREAD_PRIORITY_NORMAL = 3;
// What GetThreadPriority returns for a handle that is not a thread.
constexpr int THREAD_PRIORITY_ERROR_RETURN = 0x7FFFFFFF;

// Starts proc(arg) on a new thread, or prepares it to start at ResumeThread
// when suspended is true. Returns null on failure.
Handle CreateThread(ThreadProc proc, void* arg, bool suspended);
// Returns the previous suspend count (1 for a thread created suspended), or
// 0xFFFFFFFF on failure.
uint32_t ResumeThread(Handle thread);
bool SetThreadPriority(Handle thread, int priority);
int GetThreadPriority(Handle thread);
// STILL_ACTIVE while the thread runs.
constexpr uint32_t STILL_ACTIVE = 259;
bool GetExitCodeThread(Handle thread, uint32_t* code);

}  // namespace plat
