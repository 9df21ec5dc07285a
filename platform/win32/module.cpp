// The program's own file name (as a target path) and its command line.
#include "platform/module.h"

#include <cstdlib>
#include <mutex>
#include <string>

#include "platform/host/env.h"
#include "platform/portable/control.h"
#include "platform/win32/command_line.h"
#include "platform/win32/text.h"
#include "platform/win32/win_api.h"

namespace plat::host {
namespace {

struct Process {
    std::mutex mutex;
    bool moduleSet = false;
    std::string module;
    bool commandLineSet = false;
    std::string commandLine;
};

Process& TheProcess() {
    static Process* process = new Process;
    return *process;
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

}  // namespace

void SetModuleFileName(const std::string& targetPath) {
    Process& p = TheProcess();
    std::lock_guard<std::mutex> lock(p.mutex);
    p.module = targetPath;
    p.moduleSet = true;
}

void SetCommandLine(const std::string& text) {
    Process& p = TheProcess();
    std::lock_guard<std::mutex> lock(p.mutex);
    p.commandLine = text;
    p.commandLineSet = true;
}

}  // namespace plat::host

namespace plat {

std::string GetModuleFileName() {
    host::Process& p = host::TheProcess();
    std::lock_guard<std::mutex> lock(p.mutex);
    if (!p.moduleSet) {
        p.module = host::DefaultModule();
        p.moduleSet = true;
    }
    return p.module;
}

std::string GetCommandLine() {
    host::Process& p = host::TheProcess();
    std::lock_guard<std::mutex> lock(p.mutex);
    if (!p.commandLineSet) {
        p.commandLine = win32::AfterProgramToken(win32::Narrow(::GetCommandLineW()));
        p.commandLineSet = true;
    }
    return p.commandLine;
}

void ExitProcess(int code) {
    std::exit(code);
}

}  // namespace plat
