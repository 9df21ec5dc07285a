// The running program: its module file name, command line, exit, and the
// start of other programs.
#pragma once

#include <cstdint>
#include <string>

#include "platform/handle.h"

namespace plat {

// The program's file as the target names it, e.g. \Apps\Orvetta\QZOrvetta.exe
// (a target path: backslashes, rooted at the device's disk).
std::string GetModuleFileName();

// The raw text after the program name, as the system passes it to the
// program's entry.
std::string GetCommandLine();

// Ends the process through the runtime's normal exit (static objects are
// destroyed).
[[noreturn]] void ExitProcess(int code);

struct ProcessInformation {
    Handle process;
    Handle thread;
    uint32_t processId;
    uint32_t threadId;
};

// Starts the program at the target path with the command line (passed as one
// text, never split or interpreted by a shell). On failure the handles stay
// null and the result is false.
bool CreateProcess(const std::string& targetPath, const std::string& commandLine,
                   ProcessInformation* info);

// The exit code of a started process; STILL_ACTIVE (259) while it runs.
bool GetExitCodeProcess(Handle process, uint32_t* code);

}  // namespace plat
