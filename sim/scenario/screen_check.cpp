/*
 * Turns PNG bytes into plain RGB, cuts a region out of a picture and compares two pictures of the
 * same size pixel by pixel. The three functions share no state and work on Image, whose rows are
 * packed without padding. Compare only counts the pixels beyond the tolerance and draws them; it
 * does not apply the budget, which is left to its caller.
 */
#include "sim/scenario/screen_check.h"

#include <png.h>

#include <cstdlib>

namespace scenario {

bool DecodePng(const std::string& bytes, Image* out, std::string* error) {
    png_image image{};
    // libpng's simplified reader wants the version set before the first call.
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) {
        *error = std::string("not a PNG: ") + image.message;
        return false;
    }
    // Tested after the header is read and before memory is taken for the pixels, which bounds the
    // buffer to 4096 * 4096 * 3 = 50331648 bytes.
    if (image.width == 0 || image.height == 0 || image.width > kMaxImageSide ||
        image.height > kMaxImageSide) {
        png_image_free(&image);
        *error = "a PNG of " + std::to_string(image.width) + "x" + std::to_string(image.height) +
                 " (at most " + std::to_string(kMaxImageSide) + " a side)";
        return false;
    }
    // Asks libpng to convert whatever the file holds, such as grey or palette pictures, to 8-bit
    // RGB.
    image.format = PNG_FORMAT_RGB;
    Image decoded;
    decoded.width = static_cast<int>(image.width);
    decoded.height = static_cast<int>(image.height);
    decoded.rgb.resize(static_cast<size_t>(decoded.width) * decoded.height * 3);
    // A row stride of 0 means packed rows, which is the layout of Image.
    if (!png_image_finish_read(&image, nullptr, decoded.rgb.data(), 0, nullptr)) {
        *error = std::string("a broken PNG: ") + image.message;
        png_image_free(&image);
        return false;
    }
    *out = std::move(decoded);
    return true;
}

// *out must not be the picture itself, as its width is overwritten before the rows are copied.
// When the region does not fit, *out is left alone.
bool Crop(const Image& picture, const Region& r, Image* out) {
    if (r.x < 0 || r.y < 0 || r.w <= 0 || r.h <= 0 || r.x + r.w > picture.width ||
        r.y + r.h > picture.height) {
        return false;
    }
    out->width = r.w;
    out->height = r.h;
    out->rgb.resize(static_cast<size_t>(r.w) * r.h * 3);
    for (int y = 0; y < r.h; ++y) {
        // In a picture 100 wide, row 1 of a region at x = 10, y = 20 starts at byte (21 * 100 +
        // 10) * 3 = 6330.
        const uint8_t* from =
            picture.rgb.data() + (static_cast<size_t>(r.y + y) * picture.width + r.x) * 3;
        std::copy(from, from + static_cast<size_t>(r.w) * 3,
                  out->rgb.begin() + static_cast<std::ptrdiff_t>(static_cast<size_t>(y) * r.w * 3));
    }
    return true;
}

namespace {

// The right and bottom edges are left out: x = 10 with w = 5 covers columns 10 to 14.
bool Masked(const ScreenCheck& check, int sx, int sy) {
    for (const Region& m : check.masks) {
        if (sx >= m.x && sx < m.x + m.w && sy >= m.y && sy < m.y + m.h) {
            return true;
        }
    }
    return false;
}

}  // namespace

// Both pictures are read at offsets worked out from the actual one, so the expected one must have
// the same size; this is not checked here.
Comparison Compare(const Image& actual, const Image& expected, const ScreenCheck& check) {
    Comparison c;
    c.difference.width = actual.width;
    c.difference.height = actual.height;
    c.difference.rgb.assign(actual.rgb.size(), 0);
    for (int y = 0; y < actual.height; ++y) {
        for (int x = 0; x < actual.width; ++x) {
            const size_t at = (static_cast<size_t>(y) * actual.width + x) * 3;
            uint8_t* d = &c.difference.rgb[at];
            // With the region at x = 100, column 10 of the picture is screen column 110, and that
            // is what a mask has to cover.
            if (Masked(check, check.region.x + x, check.region.y + y)) {
                d[2] = 160;
                continue;
            }
            bool differs = false;
            for (int ch = 0; ch < 3; ++ch) {
                // One channel is enough, and the limit itself still passes: with a tolerance of 8
                // a difference of 8 is accepted and 9 is not.
                differs = differs || std::abs(int(actual.rgb[at + ch]) -
                                              int(expected.rgb[at + ch])) > check.tolerance[ch];
            }
            if (differs) {
                ++c.differing;
                d[0] = 255;
            } else {
                for (int ch = 0; ch < 3; ++ch) {
                    // A quarter of the brightness is at most 63, so a matching pixel cannot be
                    // taken for the red of 255 or the blue of 160.
                    d[ch] = static_cast<uint8_t>(actual.rgb[at + ch] / 4);
                }
            }
        }
    }
    return c;
}

}  // namespace scenario
