// Shared set-up of the serial tests: a private run folder and disk for the
// process, the virtual clock, captured traces.
#pragma once

#include <ftw.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>

#include <string>

#include "platform/portable/control.h"

namespace serial_test {

// A temporary folder for the whole test program (named objects, the disk),
// removed when the program ends.
struct Scratch {
    std::string dir;
    ~Scratch() {
        if (dir.rfind("/tmp/qz-serial-", 0) == 0) {
            nftw(
                dir.c_str(),
                [](const char* path, const struct stat*, int, struct FTW*) {
                    return ::remove(path);
                },
                16, FTW_DEPTH | FTW_PHYS);
        }
    }
};

inline const std::string& ScratchDir() {
    static const Scratch scratch = []() {
        char pattern[] = "/tmp/qz-serial-XXXXXX";
        const char* made = mkdtemp(pattern);
        return Scratch{made != nullptr ? made : "/tmp"};
    }();
    return scratch.dir;
}

// 9 May 2013, 08:30:05 local time.
inline plat::SystemTime StartTime() {
    plat::SystemTime t{};
    t.year = 2013;
    t.month = 5;
    t.day = 9;
    t.hour = 8;
    t.minute = 30;
    t.second = 5;
    return t;
}

inline void UseTestHost() {
    plat::host::SetRunDir(ScratchDir() + "/run");
    plat::host::SetDiskRoot(ScratchDir() + "/disk");
    plat::host::UseVirtualClock(StartTime());
    plat::host::CaptureTraces(true);
    plat::host::JournalOn(false);
}

}  // namespace serial_test
