// An RGB picture of the screen (8 bits a channel, rows top to bottom).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace osdsim {

struct Frame {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rgb;  // width * height * 3

    Frame() = default;
    // A new vector is zeroed already, so black costs no second pass.
    Frame(int w, int h, uint32_t colour = 0) : width(w), height(h), rgb(Bytes(w, h)) {
        if (colour != 0) {
            Fill(colour);
        }
    }

    static size_t Bytes(int w, int h) {
        return w > 0 && h > 0 ? static_cast<size_t>(w) * static_cast<size_t>(h) * 3 : 0;
    }

    bool Inside(int x, int y) const { return x >= 0 && y >= 0 && x < width && y < height; }

    // 0xRRGGBB.
    uint32_t At(int x, int y) const {
        const uint8_t* p = &rgb[(static_cast<size_t>(y) * width + x) * 3];
        return (static_cast<uint32_t>(p[0]) << 16) | (static_cast<uint32_t>(p[1]) << 8) | p[2];
    }

    void Set(int x, int y, uint32_t colour) {
        uint8_t* p = &rgb[(static_cast<size_t>(y) * width + x) * 3];
        p[0] = static_cast<uint8_t>(colour >> 16);
        p[1] = static_cast<uint8_t>(colour >> 8);
        p[2] = static_cast<uint8_t>(colour);
    }

    // Paints columns [x0, x1) of row y; the caller keeps them inside.
    void FillRow(int y, int x0, int x1, uint32_t colour) {
        uint8_t* p = &rgb[(static_cast<size_t>(y) * width + x0) * 3];
        const uint8_t r = static_cast<uint8_t>(colour >> 16);
        const uint8_t g = static_cast<uint8_t>(colour >> 8);
        const uint8_t b = static_cast<uint8_t>(colour);
        if (r == g && g == b) {
            std::memset(p, r, static_cast<size_t>(x1 - x0) * 3);
            return;
        }
        for (int x = x0; x < x1; ++x, p += 3) {
            p[0] = r;
            p[1] = g;
            p[2] = b;
        }
    }

    // The first row is painted, the others are copies of it.
    void Fill(uint32_t colour) {
        if (width <= 0 || height <= 0) {
            return;
        }
        FillRow(0, 0, width, colour);
        const size_t row = static_cast<size_t>(width) * 3;
        for (int y = 1; y < height; ++y) {
            std::memcpy(&rgb[static_cast<size_t>(y) * row], rgb.data(), row);
        }
    }

    // Copies the overlapping part of another frame, row by row.
    void CopyFrom(const Frame& other) {
        const int w = std::min(width, other.width);
        const int h = std::min(height, other.height);
        if (w <= 0 || h <= 0) {
            return;
        }
        for (int y = 0; y < h; ++y) {
            std::memcpy(&rgb[static_cast<size_t>(y) * width * 3],
                        &other.rgb[static_cast<size_t>(y) * other.width * 3],
                        static_cast<size_t>(w) * 3);
        }
    }
};

}  // namespace osdsim
