// A region of the screen against a baseline picture: a tolerance per
// channel, a budget of pixels that may differ by more, and masks that are
// not compared.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sim/scenario/scenario.h"

namespace scenario {

struct Image {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rgb;  // rows top to bottom, 3 bytes a pixel
};

// The largest picture read, either way (the screen's largest).
constexpr int kMaxImageSide = 4096;

// Decodes PNG bytes into RGB. False (and *error) for anything that is not
// a PNG of at most kMaxImageSide a side.
bool DecodePng(const std::string& bytes, Image* out, std::string* error);

// The part of picture inside region; false when the region leaves it.
bool Crop(const Image& picture, const Region& region, Image* out);

struct Comparison {
    uint64_t differing = 0;  // pixels beyond the tolerance, masks left out
    Image difference;        // red where they differ, masks blue, the rest dimmed
};

// Compares the region's actual pixels with the expected ones (both of the
// region's size); masks are in screen coordinates.
Comparison Compare(const Image& actual, const Image& expected, const ScreenCheck& check);

}  // namespace scenario
