// A child process for the kill test: stores the anti-flicker setting 1, 2,
// 3, ... for ever through the settings store, on the disk named by its
// argument. It prints one line once the first value is stored.
#include <unistd.h>
#include <cstdio>

#include "platform/portable/control.h"
#include "settings/settings_store.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        return 2;
    }
    plat::host::SetDiskRoot(argv[1]);
    plat::host::SetModuleFileName("\\Apps\\Orvetta\\QZOrvetta.exe");
    SettingsStore::ComputePaths();
    for (int32_t value = 1;; ++value) {
        SettingsStore::SetFlicker(value);
        if (value == 1) {
            std::fputs("ready\n", stdout);
            std::fflush(stdout);
        }
    }
}
