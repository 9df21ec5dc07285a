// The program's own file name (as a target path) and its command line.
#include "platform/module.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/host/env.h"
#include "platform/portable/control.h"
#include "platform/portable/module_state.h"
#include "platform/win32/command_line.h"
#include "platform/win32/text.h"
#include "platform/win32/win_api.h"

namespace plat::host {

// The text after the program token of the line Windows was given.
std::string DefaultCommandLine() {
    return win32::AfterProgramToken(win32::Narrow(::GetCommandLineW()));
}

// The file Windows started, as a target path when it lies on the disk; else
// HEADUNIT_MODULE, else the front end's usual place.
std::string DefaultModule() {
    wchar_t buffer[MAX_PATH * 2];
    const DWORD n = ::GetModuleFileNameW(nullptr, buffer, MAX_PATH * 2);
    const std::string exe = n > 0 ? win32::Narrow(std::wstring(buffer, n)) : std::string();
    std::string target;
    if (!exe.empty() && HostToTargetPath(exe, &target)) {
        return target;
    }
    const std::string v = EnvValue("HEADUNIT_MODULE");
    if (!v.empty()) {
        return v;
    }
    std::string name = exe.substr(exe.find_last_of("\\/") + 1);
    return "\\Apps\\Orvetta\\" + (name.empty() ? std::string("QZOrvetta.exe") : name);
}

// The output written out, then the process ends at once, without the C
// runtime's exit handlers: those run while the program's other threads (the
// unit connection's) still run, and under Wine winpthreads' handler that
// deletes its thread keys now and then waited for ever for its key lock.
// Nothing of the program's own is left for them: its files are closed, its
// settings written.
void EndProcess(int code) {
    std::fflush(nullptr);
    ::TerminateProcess(::GetCurrentProcess(), static_cast<UINT>(code));
    std::_Exit(code);
}

}  // namespace plat::host
