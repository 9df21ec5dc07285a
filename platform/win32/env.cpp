// Settings of the Win32 backend from the environment, read at the first
// use. HEADUNIT_DISK is the device's disk as a Windows folder or drive
// (default D:, the drive the simulator gives its disk); HEADUNIT_UNIT is the
// simulated unit's TCP port on 127.0.0.1 (socket path of the Linux backend).
#include "platform/host/env.h"

#include <mutex>

#include "platform/portable/control.h"
#include "platform/win32/text.h"
#include "platform/win32/win_api.h"

namespace plat::host {

std::string EnvValue(const char* name) {
    const std::wstring wide = win32::Widen(name);
    wchar_t small[512];
    const DWORD n = ::GetEnvironmentVariableW(wide.c_str(), small, 512);
    if (n == 0) {
        return std::string();
    }
    if (n < 512) {
        return win32::Narrow(std::wstring(small, n));
    }
    std::wstring big(n, L'\0');
    const DWORD m = ::GetEnvironmentVariableW(wide.c_str(), &big[0], n);
    big.resize(m < n ? m : 0);
    return win32::Narrow(big);
}

namespace {

struct Settings {
    std::mutex mutex;
    bool diskSet = false;
    std::string disk;
    std::string run;
};

Settings& TheSettings() {
    static Settings* settings = new Settings;
    return *settings;
}

}  // namespace

void SetDiskRoot(const std::string& hostFolder) {
    Settings& s = TheSettings();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.disk = hostFolder;
    while (!s.disk.empty() && (s.disk.back() == '\\' || s.disk.back() == '/')) {
        s.disk.pop_back();
    }
    s.diskSet = true;
}

std::string DiskRoot() {
    Settings& s = TheSettings();
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        if (s.diskSet) {
            return s.disk;
        }
    }
    const std::string v = EnvValue("HEADUNIT_DISK");
    SetDiskRoot(v.empty() ? std::string("D:") : v);
    return DiskRoot();
}

// Named objects are Win32's own: there is no private folder.
void SetRunDir(const std::string& hostFolder) {
    Settings& s = TheSettings();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.run = hostFolder;
}

std::string RunDir() {
    Settings& s = TheSettings();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.run;
}

std::string SocketPath() {
    return EnvValue("HEADUNIT_UNIT");
}

}  // namespace plat::host
