// The front end's artwork: every OSD bitmap with its folder and name, and
// the key click. Built in memory; main.cpp writes it out.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/osd-artgen/fonts.h"
#include "tools/osd-artgen/raster.h"

namespace artgen {

// How the OSD engine colours a picture: the ink in `foreground`, the rest
// in `background` (0xRRGGBB).
struct Colours {
    uint32_t foreground;
    uint32_t background;
};

constexpr Colours kIconNormal{0xFFFFFF, 0x000000};
constexpr Colours kIconPressed{0xC58415, 0x000000};
constexpr Colours kPushButton{0x0000FF, 0xFFFFFF};
constexpr Colours kPushButtonPressed{0xFFFFFF, 0xC58415};
constexpr Colours kRadio{0x0000FF, 0x000000};
constexpr Colours kLabel{0xC58415, 0x000000};

struct Asset {
    std::string path;  // relative to the program folder, '/' between folders
    std::vector<uint8_t> bytes;
    // Bitmaps only: the picture (true = black pixel) and its usual colours.
    bool is_bitmap = false;
    Canvas picture{12, 16};
    Colours colours{kIconNormal};
};

struct FontSet {
    BitmapFont regular;  // 8 x 16, for everything that fits
    BitmapFont narrow;   // narrower and lower, for short fields
};

struct LanguageInfo {
    int number;        // the folder number, OSDBMP/Language_<number>
    const char* name;  // for the documentation and the preview
};

// The languages that get a label folder, Language_0 (the fallback) first.
const std::vector<LanguageInfo>& Languages();

// Builds everything; throws std::runtime_error when a text does not fit its
// bitmap or a symbol leaves its frame.
std::vector<Asset> BuildArtwork(const FontSet& fonts);

}  // namespace artgen
