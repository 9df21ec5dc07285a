// Starting other programs of the device with CreateProcessW: the target
// path mapped onto the disk (a path that leaves it is refused), the command
// line as one text after the quoted program token.
#include <string>
#include <vector>

#include "platform/module.h"
#include "platform/portable/control.h"
#include "platform/portable/head_unit.h"
#include "platform/win32/command_line.h"
#include "platform/win32/text.h"
#include "platform/win32/win_api.h"

namespace plat::win32 {
namespace {

struct Watch {
    HANDLE process;
    DWORD id;
};

// The backend's own thread, not one the program counts.
DWORD WINAPI WatchThread(LPVOID p) {
    const Watch w = *static_cast<Watch*>(p);
    delete static_cast<Watch*>(p);
    ::WaitForSingleObject(w.process, INFINITE);
    ::CloseHandle(w.process);
    host::CurrentHeadUnit().ProgramEnded(static_cast<int32_t>(w.id));
    return 0;
}

void WatchChildEnd(HANDLE process, DWORD id) {
    HANDLE own = nullptr;
    if (::DuplicateHandle(::GetCurrentProcess(), process, ::GetCurrentProcess(), &own, SYNCHRONIZE,
                          FALSE, 0) == FALSE) {
        return;
    }
    auto* w = new Watch{own, id};
    HANDLE t = ::CreateThread(nullptr, 0, WatchThread, w, 0, nullptr);
    if (t == nullptr) {
        delete w;
        ::CloseHandle(own);
        return;
    }
    ::CloseHandle(t);
}

}  // namespace
}  // namespace plat::win32

namespace plat {

bool CreateProcess(const std::string& targetPath, const std::string& commandLine,
                   ProcessInformation* info) {
    if (info != nullptr) {
        *info = ProcessInformation{};
    }
    std::string hostPath;
    if (!host::MapTargetPath(targetPath, &hostPath)) {
        ::SetLastError(ERROR_FILE_NOT_FOUND);
        return false;
    }
    const std::wstring app = win32::Widen(hostPath);
    std::wstring line = win32::Widen(win32::JoinCommandLine(hostPath, commandLine));
    std::vector<wchar_t> buffer(line.begin(), line.end());
    buffer.push_back(L'\0');
    // The child starts from the clock's state as it is now (it inherits the
    // environment).
    if (host::ClockOwnedByUnit()) {
        ::SetEnvironmentVariableW(
            L"HEADUNIT_CLOCK",
            win32::Widen(host::ClockStateText(host::CurrentClockState())).c_str());
    }
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (::CreateProcessW(app.c_str(), buffer.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                         &si, &pi) == FALSE) {
        return false;
    }
    // The unit waits for the new program to join before it steps its clock,
    // or until it has ended, which only this program can see.
    host::CurrentHeadUnit().ProgramStarted(static_cast<int32_t>(pi.dwProcessId));
    win32::WatchChildEnd(pi.hProcess, pi.dwProcessId);
    if (info != nullptr) {
        info->process = reinterpret_cast<Handle>(pi.hProcess);
        info->thread = reinterpret_cast<Handle>(pi.hThread);
        info->processId = pi.dwProcessId;
        info->threadId = pi.dwThreadId;
    } else {
        ::CloseHandle(pi.hProcess);
        ::CloseHandle(pi.hThread);
    }
    return true;
}

bool GetExitCodeProcess(Handle process, uint32_t* code) {
    DWORD c = 0;
    if (code == nullptr || ::GetExitCodeProcess(reinterpret_cast<HANDLE>(process), &c) == FALSE) {
        return false;
    }
    *code = c;
    return true;
}

}  // namespace plat
