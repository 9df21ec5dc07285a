// Kernel object handles, the last error and waiting.
//
// A handle is an opaque number. Null (0) and invalid (all bits set) are
// distinct values: a failed open of a driver or a port yields the invalid
// value, an object that was never opened is null.
#pragma once

#include <cstdint>

namespace plat {

using Handle = std::uintptr_t;
constexpr Handle kNullHandle = 0;
constexpr Handle kInvalidHandle = ~Handle{0};

constexpr uint32_t INFINITE = 0xFFFFFFFFu;
constexpr uint32_t WAIT_OBJECT_0 = 0;
constexpr uint32_t WAIT_TIMEOUT = 258;
constexpr uint32_t WAIT_FAILED = 0xFFFFFFFFu;

constexpr uint32_t ERROR_SUCCESS = 0;
constexpr uint32_t ERROR_FILE_NOT_FOUND = 2;
constexpr uint32_t ERROR_ACCESS_DENIED = 5;
constexpr uint32_t ERROR_INVALID_HANDLE = 6;
constexpr uint32_t ERROR_ALREADY_EXISTS = 183;

// Closes a handle of any kind (event, mutex, thread, driver, port, queue,
// registry key). Closing null or invalid fails and does nothing else.
bool CloseHandle(Handle h);

// The error of the last failing (or, for named objects, existing) call on
// this thread.
uint32_t GetLastError();
void SetLastError(uint32_t error);

// Waits until one of the handles is signalled (never all). When several are
// signalled the lowest index wins and only that one is consumed. Returns
// WAIT_OBJECT_0 + index, WAIT_TIMEOUT or WAIT_FAILED. Waitable: events,
// mutexes (acquires them), threads (their end), message queues (a message
// waiting). The timeout runs on the unit's clock.
uint32_t WaitForMultipleObjects(uint32_t count, const Handle* handles, bool waitAll,
                                uint32_t timeoutMs);
uint32_t WaitForSingleObject(Handle h, uint32_t timeoutMs);

}  // namespace plat
