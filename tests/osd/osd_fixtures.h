// Test fixtures for the OSD code: a temporary device disk, BMP files built
// in memory, and a rig that routes "OSD1:" to the engine model under the
// virtual clock with traces captured.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "base/byte_order.h"
#include "osd/osd_driver.h"
#include "osd/osd_page.h"
#include "platform/portable/control.h"
#include "sim/osd/osd_engine.h"
#include "tests/fakes/fake_head_unit.h"

namespace osdtest {

// A folder that is the device's disk for the test; removed afterwards.
class TempDisk {
  public:
    TempDisk() {
        namespace fs = std::filesystem;
        std::error_code error;
        const fs::path base = fs::temp_directory_path(error);
        std::random_device random;
        for (int attempt = 0; attempt < 100 && root_.empty() && !error; ++attempt) {
            const fs::path made = base / ("qz-osd-test-" + std::to_string(random()));
            if (fs::create_directory(made, error)) {
                root_ = made.string();
            }
        }
        if (root_.empty()) {
            ADD_FAILURE() << "cannot make a folder in " << base << ": " << error.message();
            return;
        }
        plat::host::SetDiskRoot(root_);
    }
    ~TempDisk() {
        if (root_.empty()) {
            return;
        }
        std::error_code error;
        std::filesystem::remove_all(root_, error);
        if (error) {
            ADD_FAILURE() << "cannot remove " << root_ << ": " << error.message();
        }
    }
    TempDisk(const TempDisk&) = delete;
    TempDisk& operator=(const TempDisk&) = delete;

    const std::string& root() const { return root_; }

    // Writes a file at a target-style relative path ("Apps\\Orvetta\\x.bmp"),
    // creating folders on the way.
    void Write(const std::string& relative, const std::vector<uint8_t>& bytes) const {
        const std::string host = Host(relative);
        std::error_code ignored;
        std::filesystem::create_directories(std::filesystem::path(host).parent_path(), ignored);
        std::ofstream out(host, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()),
                  static_cast<std::streamsize>(bytes.size()));
        ASSERT_TRUE(out.good()) << host;
    }

    void Remove(const std::string& relative) const {
        std::error_code ignored;
        std::filesystem::remove(Host(relative), ignored);
    }

  private:
    // The host path of a target-style relative path.
    std::string Host(const std::string& relative) const {
        std::string host = root_ + "/" + relative;
        for (char& c : host) {
            if (c == '\\') {
                c = '/';
            }
        }
        return host;
    }

    std::string root_;
};

inline void PutLe32(std::vector<uint8_t>* b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) {
        (*b)[at + i] = static_cast<uint8_t>(v >> (8 * i));
    }
}

// Whether the picture's pixel (x, y from the top) is black.
using InkFn = std::function<bool(uint32_t x, uint32_t y)>;

// An uncompressed bottom-up BMP. 24 bits: black ink, other pixels are
// colourAt's value (white when none is given). 1 bit: ink is a stored 0.
inline std::vector<uint8_t> MakeBmp(
    uint32_t width, uint32_t height, int bits, const InkFn& ink,
    const std::function<uint32_t(uint32_t, uint32_t)>& colourAt = nullptr) {
    const uint32_t palette = bits == 1 ? 8 : 0;
    const uint32_t offset = 54 + palette;
    const uint32_t rowBytes = bits == 1 ? ((width + 31) / 32) * 4 : ((width * 3 + 3) / 4) * 4;
    std::vector<uint8_t> b(offset + static_cast<size_t>(rowBytes) * height, 0);
    b[0] = 'B';
    b[1] = 'M';
    PutLe32(&b, 2, static_cast<uint32_t>(b.size()));
    PutLe32(&b, 10, offset);
    PutLe32(&b, 14, 40);
    PutLe32(&b, 18, width);
    PutLe32(&b, 22, height);
    b[26] = 1;
    b[28] = static_cast<uint8_t>(bits);
    if (bits == 1) {
        // Entry 0 black, entry 1 white (never consulted by the loader).
        b[54 + 4] = b[54 + 5] = b[54 + 6] = 0xFF;
    }
    for (uint32_t y = 0; y < height; ++y) {
        uint8_t* row = &b[offset + static_cast<size_t>(height - 1 - y) * rowBytes];
        for (uint32_t x = 0; x < width; ++x) {
            const bool black = ink(x, y);
            if (bits == 1) {
                if (!black) {
                    row[x / 8] = static_cast<uint8_t>(row[x / 8] | (0x80 >> (x % 8)));
                }
            } else {
                const uint32_t c = black ? 0 : (colourAt ? colourAt(x, y) : 0xFFFFFF);
                row[3 * x] = static_cast<uint8_t>(c);
                row[3 * x + 1] = static_cast<uint8_t>(c >> 8);
                row[3 * x + 2] = static_cast<uint8_t>(c >> 16);
            }
        }
    }
    return b;
}

// The tiles a picture must give, worked out pixel by pixel.
inline std::vector<uint8_t> ExpectedTiles(uint32_t width, uint32_t height, const InkFn& ink) {
    std::vector<uint8_t> out(static_cast<size_t>(width) * height / 6, 0);
    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t x = 0; x < width; ++x) {
            if (ink(x, y)) {
                const uint32_t tile = (y / 16) * (width / 12) + x / 12;
                const uint32_t c = x % 12;
                out[tile * 32 + 2 * (y % 16) + c / 6] |= static_cast<uint8_t>(1u << (5 - c % 6));
            }
        }
    }
    return out;
}

// A distinct picture for each tile slot: tile k of the picture shows the
// number seed + k in its first row, so the engine's tiles can be checked.
inline InkFn NumberedInk(uint32_t seed, uint32_t width) {
    return [seed, width](uint32_t x, uint32_t y) {
        const uint32_t tile = (y / 16) * (width / 12) + x / 12;
        const uint32_t value = (seed + tile) & 0xFFF;
        if (y % 16 == 0) {
            return ((value >> (11 - x % 12)) & 1) != 0;
        }
        return y % 16 == 15 && x % 12 == 11;  // a corner pixel
    };
}

// A driver request in a few words, for readable sequences:
// "put 1 0 3 6 rec", "clear 1 0 3 3 null", "load 6 6", "block 1 3 0 3 2 33 2".
inline std::string Describe(const fakes::FakeHeadUnit::Request& r) {
    const std::vector<uint8_t>& b = r.in;
    auto le = [&](size_t at) { return b.size() >= at + 4 ? base::GetLe32(&b[at]) : 0u; };
    auto n = [](uint32_t v) { return std::to_string(v); };
    auto s = [&](uint32_t v) { return std::to_string(static_cast<int32_t>(v)); };
    auto rec = [&](size_t at) { return le(at) != 0 ? " rec" : " null"; };
    if (b.empty()) {
        return "empty";
    }
    switch (r.code) {
        case 0x1001:
            return "enable " + n(b[0]) + " " + n(le(4));
        case 0x1002:
            return b.size() == 3 ? "size " + n(b[0]) + " " + n(b[1]) + " " + n(b[2]) : "size ?";
        case 0x1003:
            return "pos " + n(b[0]) + " " + s(le(4)) + " " + s(le(8));
        case 0x1004:
            return "geometry " + n(b[0]);
        case 0x1007:
            return "fill " + n(b[0]) + " " + n(b[1]) + " " + n(b[2]) + " " + n(b[3]) + rec(4);
        case 0x1008:
            return "put " + n(b[0]) + " " + n(b[1]) + " " + n(b[2]) + " " + n(b[3]) + rec(4);
        case 0x100A:
            return "get " + n(b[0]) + " " + n(b[1]) + " " + n(b[2]);
        case 0x100C:
            return "clear " + n(b[0]) + " " + n(b[1]) + " " + n(b[2]) + " " + n(b[3]) + rec(8);
        case 0x100E:
            return "block " + n(b[0]) + " " + n(le(4)) + " " + n(le(8)) + " " + n(le(12)) + " " +
                   n(le(16)) + " " + n(b[20]) + " " + n(b[21]);
        case 0x1012:
            return "load " + n(b[4]) + " " + n(b[5]);
        default:
            return "code " + n(r.code);
    }
}

inline std::vector<std::string> Describe(const std::vector<fakes::FakeHeadUnit::Request>& rs) {
    std::vector<std::string> out;
    for (const auto& r : rs) {
        out.push_back(Describe(r));
    }
    return out;
}

// OSD1: routed to the engine model; virtual clock; traces captured.
class OsdRig {
  public:
    explicit OsdRig(bool open = true) {
        plat::host::UseVirtualClock(plat::SystemTime{2024, 5, 1, 3, 8, 12, 0, 0});
        plat::host::CaptureTraces(true);
        unit.AddDriver("OSD1:",
                       [this](const plat::host::DriverRequest& r) { return engine.Execute(r); });
        unit.Install();
        if (open) {
            EXPECT_TRUE(OsdDriver::Open());
        }
        unit.TakeRequests();
        plat::host::TakePauses();
    }
    ~OsdRig() {
        OsdDriver::Close();
        plat::host::JournalOn(false);
        plat::host::CaptureTraces(false);
    }
    OsdRig(const OsdRig&) = delete;
    OsdRig& operator=(const OsdRig&) = delete;

    std::vector<fakes::FakeHeadUnit::Request> Requests() { return unit.TakeRequests(); }

    fakes::FakeHeadUnit unit;
    osdsim::OsdEngine engine;
};

// Expects the four edges of a rectangle; what names it in a failure.
inline void ExpectRect(const OsdRect& actual, const OsdRect& expected, const std::string& what) {
    EXPECT_EQ(actual.left, expected.left) << what;
    EXPECT_EQ(actual.top, expected.top) << what;
    EXPECT_EQ(actual.right, expected.right) << what;
    EXPECT_EQ(actual.bottom, expected.bottom) << what;
}

}  // namespace osdtest
