// Events and mutexes are Win32's own, named in Win32's namespace of the
// session, so they work across the unit's programs under the same Wine
// server (a second creator sees ERROR_ALREADY_EXISTS). Win32 mutexes are
// recursive, as the front end needs.
#include "platform/sync.h"

#include "platform/win32/text.h"
#include "platform/win32/win_api.h"

namespace plat {

Handle CreateEvent(const char* name, bool manualReset, bool initialState) {
    const std::wstring wide = name != nullptr ? win32::Widen(name) : std::wstring();
    HANDLE h = ::CreateEventW(nullptr, manualReset ? TRUE : FALSE, initialState ? TRUE : FALSE,
                              name != nullptr ? wide.c_str() : nullptr);
    if (h != nullptr && ::GetLastError() != ERROR_ALREADY_EXISTS) {
        ::SetLastError(ERROR_SUCCESS);
    }
    return reinterpret_cast<Handle>(h);
}

bool SetEvent(Handle event) {
    return ::SetEvent(reinterpret_cast<HANDLE>(event)) != FALSE;
}

bool ResetEvent(Handle event) {
    return ::ResetEvent(reinterpret_cast<HANDLE>(event)) != FALSE;
}

Handle CreateMutex(const char* name, bool initialOwner) {
    const std::wstring wide = name != nullptr ? win32::Widen(name) : std::wstring();
    HANDLE h = ::CreateMutexW(nullptr, initialOwner ? TRUE : FALSE,
                              name != nullptr ? wide.c_str() : nullptr);
    if (h != nullptr && ::GetLastError() != ERROR_ALREADY_EXISTS) {
        ::SetLastError(ERROR_SUCCESS);
    }
    return reinterpret_cast<Handle>(h);
}

bool ReleaseMutex(Handle mutex) {
    return ::ReleaseMutex(reinterpret_cast<HANDLE>(mutex)) != FALSE;
}

}  // namespace plat
