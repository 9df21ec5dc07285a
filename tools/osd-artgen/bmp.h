// BMP files as the OSD bitmap loader takes them: uncompressed, bottom-up,
// 24 or 1 bits per pixel. Headers are written byte by byte, little-endian.
#pragma once

#include <cstdint>
#include <vector>

#include "tools/osd-artgen/raster.h"

namespace artgen {

enum class BmpDepth { k24Bit, k1Bit };

// Ink becomes black (24-bit: 0, 0, 0; 1-bit: palette entry 0), everything
// else white.
std::vector<uint8_t> EncodeBmp(const Canvas& picture, BmpDepth depth);

// The loader's view of a file: ink where a pixel is black. Throws
// std::runtime_error for anything the loader would not take (other depths,
// compression, top-down rows, sizes that are not whole 12 x 16 tiles, short
// data).
Canvas DecodeBmpMask(const std::vector<uint8_t>& file);

// Bits per pixel of an encoded file (offset 28), 0 when too short.
int BmpBitsPerPixel(const std::vector<uint8_t>& file);

}  // namespace artgen
