// A child program for the process and named-object tests. What it does is
// chosen by HELPER_MODE; HELPER_OUT names the file it reports to and
// HELPER_NAME the named object it works on.
//   echo        writes its command line and module file name, exits 7
//   hold-event  creates and sets the event, reports "ready", waits for ever
//   hold-mutex  creates and takes the mutex, reports "ready", waits for ever
//   try-mutex   opens the mutex, reports "ready", exits 0 when it could take
//               it at once (and gives it back), 3 when not
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/handle.h"
#include "platform/module.h"
#include "platform/sync.h"

namespace {

void Report(const std::string& text) {
    const char* out = std::getenv("HELPER_OUT");
    if (out == nullptr) {
        return;
    }
    const std::string temp = std::string(out) + ".tmp";
    FILE* f = std::fopen(temp.c_str(), "wb");
    if (f == nullptr) {
        return;
    }
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
    std::rename(temp.c_str(), out);
}

}  // namespace

int main() {
    const char* mode = std::getenv("HELPER_MODE");
    const char* name = std::getenv("HELPER_NAME");
    if (mode == nullptr) {
        return 2;
    }
    if (std::strcmp(mode, "echo") == 0) {
        Report("[" + plat::GetCommandLine() + "]\n[" + plat::GetModuleFileName() + "]\n");
        return 7;
    }
    if (std::strcmp(mode, "hold-event") == 0 && name != nullptr) {
        const plat::Handle h = plat::CreateEvent(name, false, false);
        plat::SetEvent(h);
        Report(h != plat::kNullHandle ? "ready" : "failed");
    } else if (std::strcmp(mode, "try-mutex") == 0 && name != nullptr) {
        const plat::Handle h = plat::CreateMutex(name, false);
        const bool taken = plat::WaitForSingleObject(h, 0) == plat::WAIT_OBJECT_0;
        Report(h != plat::kNullHandle ? "ready" : "failed");
        return taken && plat::ReleaseMutex(h) ? 0 : 3;
    } else if (std::strcmp(mode, "hold-mutex") == 0 && name != nullptr) {
        const plat::Handle h = plat::CreateMutex(name, false);
        const bool taken = plat::WaitForSingleObject(h, plat::INFINITE) == plat::WAIT_OBJECT_0;
        Report(taken ? "ready" : "failed");
    } else {
        return 2;
    }
    for (;;) {
        pause();
    }
}
