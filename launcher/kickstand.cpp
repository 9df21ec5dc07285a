#include "launcher/kickstand.h"

#include <cstring>

#include "platform/clock.h"
#include "platform/handle.h"
#include "platform/module.h"
#include "platform/trace.h"

namespace kickstand {
namespace {

// Characters of the target (UTF-16 code units) that the UTF-8 text takes.
size_t TargetChars(const std::string& text) {
    size_t units = 0;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte & 0xC0) == 0x80) {
            continue;  // continuation byte
        }
        units += byte >= 0xF0 ? 2 : 1;
    }
    return units;
}

}  // namespace

bool FrontEndPath(const std::string& moduleFileName, std::string* path) {
    path->clear();
    // A module name the buffer cannot hold whole would be cut, and its last
    // backslash might then name another folder.
    if (TargetChars(moduleFileName) >= kPathChars) {
        return false;
    }
    const size_t slash = moduleFileName.rfind('\\');
    if (slash == std::string::npos) {
        return false;
    }
    std::string target = moduleFileName.substr(0, slash + 1);
    target += kFrontEnd;
    if (TargetChars(target) >= kPathChars) {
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
