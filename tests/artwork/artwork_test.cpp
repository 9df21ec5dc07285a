// Checks of the committed artwork against what the front end's bitmap loader
// and pages expect, and of the generator's refusal to cut text.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/byte_order.h"
#include "tools/osd-artgen/bmp.h"
#include "tools/osd-artgen/fonts.h"

namespace fs = std::filesystem;

namespace {

fs::path Assets() {
    const char* src = std::getenv("QZ_SOURCE_DIR");
    return fs::path(src != nullptr ? src : ".") / "assets";
}

std::vector<uint8_t> ReadAll(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

struct Expected {
    const char* name;
    int width;
    int height;
};

// Program folder: icons of 3 x 2 tiles, radio buttons of one tile, the
// anti-flicker button of three.
const Expected kCommon[] = {
    {"Recorder", 36, 32},     {"Recorder2", 36, 32},   {"RePlay", 36, 32},
    {"RePlay2", 36, 32},      {"PreviewLock", 36, 32}, {"PreviewLock2", 36, 32},
    {"Setting", 36, 32},      {"Setting2", 36, 32},    {"Return", 36, 32},
    {"Return2", 36, 32},      {"NextUp", 36, 32},      {"NextUp2", 36, 32},
    {"Play", 36, 32},         {"Play2", 36, 32},       {"PreviewStop", 36, 32},
    {"PreviewStop2", 36, 32}, {"NextDown", 36, 32},    {"NextDown2", 36, 32},
    {"RadioYes", 12, 16},     {"RadioNo", 12, 16},     {"50HZ", 36, 16},
    {"60HZ", 36, 16},
};

// Every language folder: labels and push buttons.
const Expected kPerLanguage[] = {
    {"FormatSdStatic", 72, 16}, {"PleaseWaitStatic", 72, 16},
    {"Format", 36, 16},         {"RunDvrStatic", 72, 16},
    {"AutoStatic", 24, 16},     {"ManualStatic", 24, 16},
    {"LedStatic", 72, 16},      {"LedOn", 24, 16},
    {"LedOff", 24, 16},         {"VolumeStatic", 72, 16},
    {"Save", 36, 16},           {"Quit", 36, 16},
};

// The header as the loader reads it (offsets 10, 18, 22, 28), plus the
// fields a well-formed file carries; returns the decoded mask.
artgen::Canvas CheckBitmap(const fs::path& p, const Expected& e, std::set<int>& depths) {
    SCOPED_TRACE(p.string());
    std::vector<uint8_t> f = ReadAll(p);
    EXPECT_GE(f.size(), 54u);
    if (f.size() < 54) {
        return artgen::Canvas(12, 16);
    }
    const uint8_t* h = f.data();
    EXPECT_EQ(h[0], 'B');
    EXPECT_EQ(h[1], 'M');
    EXPECT_EQ(base::GetLe32(h + 2), f.size());
    EXPECT_EQ(base::GetLe32(h + 14), 40u);
    EXPECT_EQ(base::GetLe32s(h + 18), e.width);
    EXPECT_EQ(base::GetLe32s(h + 22), e.height);  // positive: bottom-up rows
    EXPECT_EQ(base::GetLe16(h + 26), 1);
    EXPECT_EQ(base::GetLe32(h + 30), 0u);  // uncompressed
    int bits = base::GetLe16(h + 28);
    depths.insert(bits);
    uint32_t row = ((static_cast<uint32_t>(e.width) * static_cast<uint32_t>(bits) + 31) / 32) * 4;
    if (bits == 1) {
        EXPECT_EQ(base::GetLe32(h + 10), 62u);
        // Palette entry 0 black, entry 1 white.
        EXPECT_EQ(base::GetLe32(h + 54) & 0xFFFFFFu, 0u);
        EXPECT_EQ(base::GetLe32(h + 58) & 0xFFFFFFu, 0xFFFFFFu);
    } else {
        EXPECT_EQ(bits, 24);
        EXPECT_EQ(base::GetLe32(h + 10), 54u);
    }
    EXPECT_EQ(f.size(), base::GetLe32(h + 10) + row * static_cast<uint32_t>(e.height));
    return artgen::DecodeBmpMask(f);
}

int Differences(const artgen::Canvas& a, const artgen::Canvas& b) {
    int n = 0;
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x) {
            n += a.at(x, y) != b.at(x, y) ? 1 : 0;
        }
    }
    return n;
}

}  // namespace

TEST(Artwork, EveryBitmapIsThereInTheLoadersFormat) {
    fs::path osd = Assets() / "OSDBMP";
    std::set<int> depths;
    std::vector<std::pair<std::string, artgen::Canvas>> icons;
    for (const Expected& e : kCommon) {
        fs::path p = osd / (std::string(e.name) + ".bmp");
        ASSERT_TRUE(fs::is_regular_file(p)) << p;
        artgen::Canvas mask = CheckBitmap(p, e, depths);
        EXPECT_GT(mask.InkCount(), 0) << p;
        icons.emplace_back(e.name, mask);
    }
    // A pressed picture differs clearly from its normal one; the selected
    // radio button from the unselected one.
    for (size_t i = 0; i + 1 < 18; i += 2) {
        EXPECT_GT(Differences(icons[i].second, icons[i + 1].second), 36 * 32 / 4) << icons[i].first;
    }
    // The chosen radio is a filled disc, the other a ring: the whole centre
    // tells them apart.
    const artgen::Canvas& yes = icons[18].second;
    const artgen::Canvas& no = icons[19].second;
    EXPECT_GT(Differences(yes, no), 25);
    for (int y = 6; y <= 9; ++y) {
        for (int x = 4; x <= 7; ++x) {
            EXPECT_TRUE(yes.at(x, y)) << "RadioYes centre " << x << "," << y;
            EXPECT_FALSE(no.at(x, y)) << "RadioNo centre " << x << "," << y;
        }
    }
    EXPECT_EQ(yes.InkCount(), no.InkCount() + Differences(yes, no)) << "the disc covers the ring";

    std::set<int> languages;
    for (const fs::directory_entry& d : fs::directory_iterator(osd)) {
        std::string name = d.path().filename().string();
        if (!d.is_directory() || name.rfind("Language_", 0) != 0) {
            continue;
        }
        languages.insert(std::stoi(name.substr(9)));
        for (const Expected& e : kPerLanguage) {
            fs::path p = d.path() / (std::string(e.name) + ".bmp");
            ASSERT_TRUE(fs::is_regular_file(p)) << p;
            EXPECT_GT(CheckBitmap(p, e, depths).InkCount(), 0) << p;
        }
    }
    EXPECT_EQ(languages.count(0), 1u) << "Language_0 is the fallback";
    EXPECT_GE(languages.size(), 2u);
    EXPECT_EQ(depths, (std::set<int>{1, 24}));
}

TEST(Artwork, ClickIsShortMonoPcm) {
    std::vector<uint8_t> w = ReadAll(Assets() / "button.wav");
    ASSERT_GE(w.size(), 44u);
    EXPECT_EQ(std::string(w.begin(), w.begin() + 4), "RIFF");
    EXPECT_EQ(std::string(w.begin() + 8, w.begin() + 16), "WAVEfmt ");
    EXPECT_EQ(base::GetLe32(w.data() + 4), w.size() - 8);
    EXPECT_EQ(base::GetLe16(w.data() + 20), 1);   // PCM
    EXPECT_EQ(base::GetLe16(w.data() + 22), 1);   // mono
    EXPECT_EQ(base::GetLe16(w.data() + 34), 16);  // bits
    uint32_t rate = base::GetLe32(w.data() + 24);
    uint32_t data = base::GetLe32(w.data() + 40);
    EXPECT_EQ(data + 44, w.size());
    uint32_t ms = data / 2 * 1000 / rate;
    EXPECT_GE(ms, 20u);
    EXPECT_LE(ms, 50u);
    // Audible, and it ends on silence.
    int peak = 0;
    for (size_t i = 44; i + 1 < w.size(); i += 2) {
        int s = static_cast<int16_t>(base::GetLe16(w.data() + i));
        peak = std::max(peak, std::abs(s));
    }
    EXPECT_GT(peak, 8000);
    EXPECT_EQ(base::GetLe16(w.data() + w.size() - 2), 0);
}

TEST(Artwork, BitmapsRoundTripInBothDepths) {
    artgen::Canvas c(36, 16);
    for (int y = 0; y < 16; ++y) {
        for (int x = 0; x < 36; ++x) {
            c.set(x, y, (x * 7 + y * 3) % 5 == 0);
        }
    }
    for (artgen::BmpDepth d : {artgen::BmpDepth::k1Bit, artgen::BmpDepth::k24Bit}) {
        std::vector<uint8_t> f = artgen::EncodeBmp(c, d);
        EXPECT_EQ(Differences(artgen::DecodeBmpMask(f), c), 0);
    }
    // A 1-bit row of 36 pixels is padded to 8 bytes.
    EXPECT_EQ(artgen::EncodeBmp(c, artgen::BmpDepth::k1Bit).size(), 62u + 8u * 16u);
}

TEST(Artwork, TextThatDoesNotFitIsRefused) {
    // A tiny font: one glyph "A" that fills its whole 8 x 16 cell.
    const char* qz_bin = std::getenv("QZ_BINARY_DIR");
    fs::path hex = fs::path(qz_bin != nullptr ? qz_bin : ".") / "artwork_test_font.hex";
    {
        std::ofstream out(hex);
        out << "0041:" << std::string(32, 'F') << "\n";
    }
    artgen::BitmapFont font = artgen::BitmapFont::LoadHex(hex.string());
    artgen::TextStyle style{&font, 0, 4, 1};
    artgen::TextRun three = artgen::LayOut(style, "AAA");
    EXPECT_EQ(three.width, 3 * 8 + 2);

    artgen::Canvas field(24, 16);
    EXPECT_THROW(artgen::DrawRun(field, style, three, 0, "field"), std::runtime_error);
    artgen::Canvas wide(36, 16);
    EXPECT_NO_THROW(artgen::DrawRun(wide, style, three, 0, "field"));
    // A glyph the font lacks, and text that is not UTF-8, are errors too.
    EXPECT_THROW(artgen::LayOut(style, "AB"), std::runtime_error);
    EXPECT_THROW(artgen::LayOut(style, std::string("A\xC3", 2)), std::runtime_error);
    fs::remove(hex);
}
