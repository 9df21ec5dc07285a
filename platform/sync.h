// Events, mutexes and critical sections.
//
// Named objects are shared by every process of the same unit and user. A
// named object exists while some process holds a handle to it; a process that
// dies drops its handles, so a crash never leaves a stale object behind.
#pragma once

#include <cstdint>
#include <mutex>

#include "platform/handle.h"

namespace plat {

// Creates or opens an event. With a name, an event that exists already is
// opened and GetLastError() returns ERROR_ALREADY_EXISTS (otherwise
// ERROR_SUCCESS); manualReset and initialState then do not apply. An
// auto-reset event releases one wait and resets; several sets before a wait
// count as one. Returns null on failure.
Handle CreateEvent(const char* name, bool manualReset, bool initialState);
bool SetEvent(Handle event);
bool ResetEvent(Handle event);

// Creates or opens a mutex. The owning thread may take it again (each take
// needs its release). A named mutex is shared across processes; one whose
// owner died is released by the system. ERROR_ALREADY_EXISTS as for events.
// Taken with WaitForSingleObject. Returns null on failure.
Handle CreateMutex(const char* name, bool initialOwner);
bool ReleaseMutex(Handle mutex);

// A lock inside one process, not recursive.
class CriticalSection {
  public:
    void Enter() { mutex_.lock(); }
    void Leave() { mutex_.unlock(); }

  private:
    std::mutex mutex_;
};

}  // namespace plat
