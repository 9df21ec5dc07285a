// An RGB picture of the screen (8 bits a channel, rows top to bottom).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace osdsim {

struct Frame {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rgb;  // width * height * 3

    Frame() = default;
    Frame(int w, int h, uint32_t colour = 0) : width(w), height(h), rgb(Bytes(w, h)) {
        Fill(colour);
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

    void Fill(uint32_t colour) {
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                Set(x, y, colour);
            }
        }
    }
};

}  // namespace osdsim
