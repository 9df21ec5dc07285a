// Baseline and screen pictures of random bytes: each is decoded within its
// bounds or refused, and a decoded one compares with itself without a
// differing pixel.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "sim/scenario/screen_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    scenario::Image image;
    std::string error;
    if (!scenario::DecodePng(bytes, &image, &error)) {
        return error.empty() ? (std::abort(), 0) : 0;
    }
    if (image.width < 1 || image.height < 1 || image.width > scenario::kMaxImageSide ||
        image.height > scenario::kMaxImageSide ||
        image.rgb.size() != static_cast<size_t>(image.width) * image.height * 3) {
        std::abort();
    }
    scenario::ScreenCheck check;
    check.region = {0, 0, image.width, image.height};
    scenario::Image part;
    if (!scenario::Crop(image, check.region, &part) ||
        scenario::Compare(part, image, check).differing != 0) {
        std::abort();
    }
    return 0;
}
