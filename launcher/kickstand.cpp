#include "launcher/kickstand.h"

#include <cstring>

#include "base/utf16_units.h"
#include "platform/clock.h"
#include "platform/handle.h"
#include "platform/module.h"
#include "platform/trace.h"

namespace kickstand {

bool FrontEndPath(const std::string& moduleFileName, std::string* path) {
    path->clear();
    // A module name the buffer cannot hold whole would be cut, and its last
    // backslash might then name another folder.
    if (base::Utf16Length(moduleFileName) >= kPathChars) {
        return false;
    }
    const size_t slash = moduleFileName.rfind('\\');
    if (slash == std::string::npos) {
        return false;
    }
    std::string target = moduleFileName.substr(0, slash + 1);
    target += kFrontEnd;
    if (base::Utf16Length(target) >= kPathChars) {
        return false;
    }
    *path = target;
    return true;
}

int Run() {
    // A writable copy, as the system's process start wants one.
    char commandLine[sizeof kCommandLine];
    std::memcpy(commandLine, kCommandLine, sizeof kCommandLine);
    plat::ProcessInformation info{};

    std::string target;
    const bool havePath = FrontEndPath(plat::GetModuleFileName(), &target);

    for (int attempt = 0; attempt < kStartTries; ++attempt) {
        if (havePath && plat::CreateProcess(target, commandLine, &info)) {
            break;
        }
        plat::Trace("run Recorder.exe fail!!\n");
        plat::Sleep(kRetryPauseMs);
    }

    plat::Sleep(kSettlePauseMs);
    // After a failed start both are null and closing them does nothing.
    plat::CloseHandle(info.process);
    plat::CloseHandle(info.thread);
    return 1;
}

}  // namespace kickstand
