// unit-signal.exe EVENT: sets the named event EVENT among the unit's
// programs under Wine, for the simulator's /api/signal. Exit code 0 when a
// program holds the event, 1 when nobody does (the set has no effect), 2 on
// an error.
#include <string>

#include "platform/app.h"
#include "platform/handle.h"
#include "platform/module.h"
#include "platform/sync.h"

namespace plat {

int ApplicationMain() {
    const std::string name = GetCommandLine();
    if (name.empty()) {
        return 2;
    }
    const Handle h = CreateEvent(name.c_str(), false, false);
    if (h == kNullHandle) {
        return 2;
    }
    const bool existed = GetLastError() == ERROR_ALREADY_EXISTS;
    SetEvent(h);
    CloseHandle(h);
    return existed ? 0 : 1;
}

}  // namespace plat
