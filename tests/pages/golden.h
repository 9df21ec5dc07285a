// The pages' golden pictures: a rendered screen compared pixel by pixel with
// tests/pages/golden/<name>.png; QZ_UPDATE_GOLDEN=1 rewrites the stored
// picture instead.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include "sim/osd/png_io.h"

namespace pagestest {

namespace fs = std::filesystem;

inline std::string SourceDir() {
    // The environment variable wins over the path built in at compile time, so a moved source tree
    // needs no rebuild.
    const char* dir = std::getenv("QZ_SOURCE_DIR");
    return dir != nullptr ? dir : QZ_DEFAULT_SOURCE_DIR;
}

inline void ExpectGolden(const osdsim::Frame& frame, const std::string& name) {
    const fs::path golden = fs::path(SourceDir()) / "tests" / "pages" / "golden" / (name + ".png");
    const char* update = std::getenv("QZ_UPDATE_GOLDEN");
    // Just the exact value "1" rewrites; other values compare as usual.
    if (update != nullptr && std::string(update) == "1") {
        std::error_code error;
        // The error is not looked at here, because a missing folder makes WritePng fail and report
        // why.
        fs::create_directories(golden.parent_path(), error);
        std::string why;
        ASSERT_TRUE(osdsim::WritePng(golden.string(), frame, &why)) << why;
        // Skipping keeps a rewriting run from counting as a passed comparison. It returns from
        // this helper alone, so a caller's later statements still run.
        GTEST_SKIP() << "rewrote " << golden.string();
    }
    osdsim::Frame stored;
    std::string why;
    ASSERT_TRUE(osdsim::ReadPng(golden.string(), &stored, &why))
        << golden.string() << ": " << why << " (run with QZ_UPDATE_GOLDEN=1 to create it)";
    // The sizes must agree before the loop, which reads both pictures at the same coordinates.
    ASSERT_EQ(stored.width, frame.width);
    ASSERT_EQ(stored.height, frame.height);
    int differing = 0;
    int firstX = -1;
    int firstY = -1;
    for (int y = 0; y < frame.height; ++y) {
        for (int x = 0; x < frame.width; ++x) {
            // The count goes up for differing pixels alone, since && skips it otherwise, and its
            // old value 0 marks the first one.
            if (stored.At(x, y) != frame.At(x, y) && differing++ == 0) {
                firstX = x;
                firstY = y;
            }
        }
    }
    if (differing != 0) {
        const char* bin = std::getenv("QZ_BINARY_DIR");
        const std::string actual =
            std::string(bin != nullptr ? bin : "/tmp") + "/" + name + ".actual.png";
        osdsim::WritePng(actual, frame);
        ADD_FAILURE() << differing << " pixels differ, the first at (" << firstX << ", " << firstY
                      << "); this run's picture: " << actual;
    }
}

}  // namespace pagestest
