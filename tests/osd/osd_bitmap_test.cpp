// BMP pictures to tiles: the tile format, both pixel formats, and every
// file the loader refuses.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "osd/osd_bitmap.h"
#include "platform/portable/control.h"
#include "tests/fakes/fake_head_unit.h"
#include "tests/osd/osd_fixtures.h"

namespace {

using osdtest::ExpectedTiles;
using osdtest::MakeBmp;
using osdtest::NumberedInk;
using osdtest::PutLe32;

const char kPath[] = "\\pics\\a.bmp";
const char kFile[] = "pics\\a.bmp";

class OsdBitmapTest : public ::testing::Test {
  protected:
    void SetUp() override { plat::host::CaptureTraces(true); }
    void TearDown() override { plat::host::CaptureTraces(false); }

    // Converts the file at kPath into a buffer of the size its header asks
    // for; empty when the loader refuses.
    std::vector<uint8_t> Convert() {
        uint32_t w = 0;
        uint32_t h = 0;
        if (!ReadOSDBmpHeader(kPath, &w, &h)) {
            return {};
        }
        uint32_t bytes = 0;
        if (!OSDBmpTileBytes(w, h, &bytes)) {
            return {};
        }
        // A tile byte uses six bits, so its largest value is 0x3F; a byte the loader left
        // unwritten stays 0xAA and fails the comparison.
        std::vector<uint8_t> out(bytes, 0xAA);
        if (!GetOSDBmp(kPath, out.data(), bytes)) {
            return {};
        }
        return out;
    }

    osdtest::TempDisk disk_;
};

TEST_F(OsdBitmapTest, RowOfTwelvePixelsBecomesTwoSixBitGroups) {
    // Row 0: black x3, white x6, black x3; row 1 all black; the rest white.
    const auto ink = [](uint32_t x, uint32_t y) { return (y == 0 && (x < 3 || x >= 9)) || y == 1; };
    for (int bits : {24, 1}) {
        SCOPED_TRACE(bits);
        disk_.Write(kFile, MakeBmp(12, 16, bits, ink));
        const std::vector<uint8_t> tiles = Convert();
        ASSERT_EQ(tiles.size(), 32u);
        // A byte holds six pixels of a row, the leftmost in bit 5, and black sets the bit. In row
        // 0, x 0 to 2 give 111000, which is 0x38, and x 9 to 11 give 000111, which is 0x07. Bytes
        // 2 and 3 are row 1.
        EXPECT_EQ(tiles[0], 0x38);
        EXPECT_EQ(tiles[1], 0x07);
        EXPECT_EQ(tiles[2], 0x3F);
        EXPECT_EQ(tiles[3], 0x3F);
        for (size_t i = 4; i < 32; ++i) {
            EXPECT_EQ(tiles[i], 0x00) << i;
        }
    }
    EXPECT_EQ(plat::host::TakeTraces(), "");
}

TEST_F(OsdBitmapTest, TilesFollowInReadingOrderInBothFormats) {
    struct Size {
        uint32_t w, h;
    };
    // 36 x 32 is a button (six tiles, 192 bytes); 96 wide 1-bit rows are
    // 12 bytes long; 72 x 16 is a wide label.
    for (Size s : {Size{36, 32}, Size{96, 16}, Size{72, 16}, Size{12, 48}}) {
        // BMP rows are padded to a multiple of four bytes: a 1-bit row of 72 pixels takes 9 bytes
        // and is stored in 12, while 96 pixels fill 12 exactly. The padding must not reach the
        // tiles.
        for (int bits : {24, 1}) {
            SCOPED_TRACE(std::to_string(s.w) + "x" + std::to_string(s.h) + " " +
                         std::to_string(bits) + "-bit");
            const auto ink = NumberedInk(100, s.w);
            const auto file = MakeBmp(s.w, s.h, bits, ink);
            if (bits == 1 && s.w == 96) {
                ASSERT_EQ(file.size(), 62u + 12u * 16u);  // headers, palette, 12-byte rows
            }
            disk_.Write(kFile, file);
            const std::vector<uint8_t> tiles = Convert();
            // A tile is 12 x 16 pixels, 192 of them in 32 bytes: 36 x 32 is 1152 pixels, so six
            // tiles and 192 bytes.
            EXPECT_EQ(tiles.size(), s.w * s.h / 192 * 32);
            EXPECT_EQ(tiles, ExpectedTiles(s.w, s.h, ink));
        }
    }
    EXPECT_EQ(plat::host::TakeTraces(), "");
}

// Each colour has a single non-zero byte, in a different place each time, so a loader that tested
// only two of the three bytes would take one of them for black.
TEST_F(OsdBitmapTest, OnlyAllZeroColourBytesAreBlack) {
    // Every pixel has colour bytes 0, 0, 1 (or 1, 0, 0): not black.
    for (uint32_t colour : {0x000001u, 0x010000u, 0x000100u}) {
        disk_.Write(kFile, MakeBmp(
                               12, 16, 24, [](uint32_t, uint32_t) { return false; },
                               [colour](uint32_t, uint32_t) { return colour; }));
        EXPECT_EQ(Convert(), std::vector<uint8_t>(32, 0)) << std::hex << colour;
    }
}

TEST_F(OsdBitmapTest, HeaderFieldsAreHandedOut) {
    auto file = MakeBmp(36, 32, 24, [](uint32_t, uint32_t) { return true; });
    file[29] = 0x01;  // bit count 0x0118: only the low byte counts
    disk_.Write(kFile, file);
    uint32_t w = 0;
    uint32_t h = 0;
    uint8_t bits = 0;
    uint32_t offset = 0;
    ASSERT_TRUE(ReadOSDBmpHeader(kPath, &w, &h, &bits, &offset));
    EXPECT_EQ(w, 36u);
    EXPECT_EQ(h, 32u);
    EXPECT_EQ(bits, 24);
    EXPECT_EQ(offset, 54u);
    EXPECT_EQ(Convert(), std::vector<uint8_t>(192, 0x3F));
}

TEST_F(OsdBitmapTest, MissingFileIsReportedByTheHeaderReader) {
    uint32_t w = 7;
    uint32_t h = 7;
    EXPECT_FALSE(ReadOSDBmpHeader("\\pics\\none.bmp", &w, &h));
    EXPECT_EQ(w, 7u);
    EXPECT_EQ(plat::host::TakeTraces(), "OSD Open \\pics\\none.bmp fail\n");
    uint8_t out[32];
    EXPECT_FALSE(GetOSDBmp("\\pics\\none.bmp", out, sizeof out));
    EXPECT_EQ(plat::host::TakeTraces(), "OSD Open \\pics\\none.bmp fail\n");
    // kPath was not written in this test, yet no open failure is traced: the null buffer is
    // refused before the file is opened.
    EXPECT_FALSE(GetOSDBmp(kPath, nullptr, 32));
    EXPECT_EQ(plat::host::TakeTraces(), "");
}

// Files the loader must refuse without writing a byte, each with the trace
// it gives.
TEST_F(OsdBitmapTest, RefusedFilesWriteNothing) {
    const auto good = [] { return MakeBmp(36, 32, 24, NumberedInk(7, 36)); };
    const std::string refused = std::string("GetOSDBmp(") + kPath + ") false\n";
    struct Case {
        const char* name;
        std::vector<uint8_t> file;
        std::string trace;
    };
    std::vector<Case> cases;
    {
        auto f = good();
        // Byte 28 is the low byte of the bit count. The expected trace gives it in hexadecimal, so
        // 32 shows as 20.
        f[28] = 32;
        cases.push_back({"32 bits per pixel", f, "not surport 20bit bitmap\n"});
        f[28] = 8;
        cases.push_back({"8 bits per pixel", f, "not surport 8bit bitmap\n"});
    }
    {
        auto f = good();
        f.resize(53);
        cases.push_back({"short header", f, refused});
    }
    cases.push_back({"empty file", {}, refused});
    // Overwrites one 32-bit little-endian header field of a valid picture: 10 is the offset of the
    // pixel data, 18 the width and 22 the height.
    auto withField = [&](const char* name, size_t at, uint32_t value) {
        auto f = good();
        PutLe32(&f, at, value);
        cases.push_back({name, f, refused});
    };
    withField("zero width", 18, 0);
    withField("zero height", 22, 0);
    withField("width not whole tiles", 18, 30);
    withField("height not whole tiles", 22, 24);
    // A negative BMP height means rows stored from the top. Read as unsigned, -32 is 4294967264,
    // still a multiple of 16, so the whole-tile rule alone would not refuse it.
    withField("top-down rows", 22, static_cast<uint32_t>(-32));
    withField("absurd width", 18, 12u * 1000000u);
    withField("width x height overflows 32 bits", 18, 12u * 0x1000000u);
    {
        auto f = good();
        PutLe32(&f, 18, 12 * 64);
        PutLe32(&f, 22, 16 * 65);
        cases.push_back({"more than 4096 tiles", f, refused});
    }
    // This offset plus the 3456 pixel bytes passes 2147483647, so a bounds check summed in signed
    // 32 bits would overflow.
    withField("pixel data past the end", 10, 0x7FFFFFF0u);
    withField("pixel data at the last byte", 10, static_cast<uint32_t>(good().size() - 1));
    {
        auto f = good();
        f.resize(f.size() - 1);
        cases.push_back({"last row one byte short", f, refused});
        f.resize(54 + 36 * 3 * 5);
        cases.push_back({"only five rows", f, refused});
    }
    {
        auto f = MakeBmp(96, 16, 1, NumberedInk(3, 96));
        f.resize(f.size() - 12);
        cases.push_back({"1-bit file one row short", f, refused});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        disk_.Write(kFile, c.file);
        // 192 is the right size for the valid 36 x 32 picture, and the 64 bytes behind it show
        // writes past the end. Everything must stay 0xAA, so a file that holds only some of its
        // rows has to be refused before the first one is stored.
        std::vector<uint8_t> out(192 + 64, 0xAA);
        EXPECT_FALSE(GetOSDBmp(kPath, out.data(), 192));
        EXPECT_EQ(out, std::vector<uint8_t>(192 + 64, 0xAA));
        EXPECT_EQ(plat::host::TakeTraces(), c.trace);
    }
}

TEST_F(OsdBitmapTest, PictureThatChangedSinceTheHeaderReadIsRefused) {
    disk_.Write(kFile, MakeBmp(36, 32, 24, NumberedInk(1, 36)));
    uint32_t w = 0;
    uint32_t h = 0;
    ASSERT_TRUE(ReadOSDBmpHeader(kPath, &w, &h));
    uint32_t bytes = 0;
    ASSERT_TRUE(OSDBmpTileBytes(w, h, &bytes));
    ASSERT_EQ(bytes, 192u);
    // Another program replaces the file with a larger (or smaller) picture.
    for (uint32_t newWidth : {72u, 12u}) {
        disk_.Write(kFile, MakeBmp(newWidth, 32, 24, NumberedInk(1, newWidth)));
        // 72 x 32 needs 384 bytes and 12 x 32 only 64. Both are refused for 192: the size must
        // match, not merely fit. The vector has room for the larger picture, so an overrun would
        // show in the comparison.
        std::vector<uint8_t> out(192 + 192, 0xAA);
        EXPECT_FALSE(GetOSDBmp(kPath, out.data(), bytes)) << newWidth;
        EXPECT_EQ(out, std::vector<uint8_t>(384, 0xAA));
        EXPECT_EQ(plat::host::TakeTraces(), std::string("GetOSDBmp(") + kPath + ") false\n");
    }
}

// A case with bytes 0 is a refused size. 256 tiles across pass and 257 do not; 64 x 64 = 4096
// tiles pass and 65 x 64 = 4160 do not. A height of 0x80000000 would make 134217728 tiles of 32
// bytes, 4294967296 in all, which wraps to 0 in 32 bits.
TEST_F(OsdBitmapTest, TileSizesTheLoaderTakes) {
    struct Case {
        uint32_t w, h, bytes;
    };
    for (Case c : {Case{12, 16, 32}, Case{36, 32, 192}, Case{12 * 256, 16, 256 * 32},
                   Case{12 * 64, 16 * 64, 4096 * 32}, Case{12 * 65, 16 * 64, 0}, Case{11, 16, 0},
                   Case{12, 15, 0}, Case{0, 16, 0}, Case{12, 0, 0}, Case{12, 0x80000000u, 0},
                   Case{12 * 257, 16, 0}}) {
        // Starts at 99 to show that a refusal sets the result to 0, whereas a failed
        // ReadOSDBmpHeader leaves the width as it was.
        uint32_t bytes = 99;
        EXPECT_EQ(OSDBmpTileBytes(c.w, c.h, &bytes), c.bytes != 0) << c.w << "x" << c.h;
        EXPECT_EQ(bytes, c.bytes) << c.w << "x" << c.h;
    }
}

TEST_F(OsdBitmapTest, PackWritesEachTileRowOnceAndNothingElse) {
    const uint32_t w = 24;
    const uint32_t h = 32;
    std::vector<uint8_t> mask(w * h / 8);
    // 37 is odd, so the 96 bytes all differ modulo 256 and a swapped or repeated one shows.
    for (size_t i = 0; i < mask.size(); ++i) {
        mask[i] = static_cast<uint8_t>(i * 37 + 11);
    }
    std::vector<uint8_t> out(w * h / 6 + 32, 0xAA);
    PackOSDTiles(mask.data(), out.data(), w, h);
    // Reads the mask as unpadded rows from the top, highest bit first: pixel (9, 1) is bit 24 + 9
    // = 33, so byte 4 shifted right by 6.
    const auto ink = [&](uint32_t x, uint32_t y) {
        const size_t bit = y * w + x;
        return ((mask[bit / 8] >> (7 - bit % 8)) & 1) != 0;
    };
    const auto expected = ExpectedTiles(w, h, ink);
    EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + expected.size()), expected);
    EXPECT_EQ(std::vector<uint8_t>(out.begin() + expected.size(), out.end()),
              std::vector<uint8_t>(32, 0xAA));
    // A size the loader refuses packs nothing.
    std::vector<uint8_t> untouched(64, 0xAA);
    PackOSDTiles(mask.data(), untouched.data(), 13, 16);
    EXPECT_EQ(untouched, std::vector<uint8_t>(64, 0xAA));
}

}  // namespace
