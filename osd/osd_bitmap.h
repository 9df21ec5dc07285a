// BMP pictures to OSD tiles.
//
// The engine takes one-bit tiles of 12 x 16 pixels, 32 bytes each: two
// bytes per pixel row, top row first, each byte carrying six pixels in bits
// 5 down to 0 (bits 7-6 zero). A 1 is a black pixel of the picture, which
// the engine draws in the cell's foreground colour. Tiles follow in reading
// order: left to right across the picture, then the next band of 16 rows.
//
// Accepted files: uncompressed 24 or 1 bits per pixel, rows stored bottom
// row first (positive height), width a multiple of 12 and height a multiple
// of 16, at most kOsdBmpMaxWidth x kOsdBmpMaxHeight pixels and
// kOsdBmpMaxTiles tiles. Only the pixel-data offset (file offset 10), the
// width (18), the height (22) and the low byte of the bit count (28) are
// read; the signature, compression and palette are not consulted.
//
// Everything read from the file is distrusted: a short header, a size the
// loader does not take, or a row the file does not hold in full refuse the
// picture, and nothing is written beyond the buffer size the caller gives.
#pragma once

#include <cstdint>
#include <string>

constexpr uint32_t kOsdBmpMaxWidth = 12 * 256;
constexpr uint32_t kOsdBmpMaxHeight = 16 * 256;
constexpr uint32_t kOsdBmpMaxTiles = 4096;

// Reads the file header (14 bytes) and the information header (40 bytes)
// of the picture at the target path and hands out its width, height and,
// when asked for, bit count and pixel-data offset. Traces
// "OSD Open %s fail\n" when the file cannot be opened; false then and when
// the file is shorter than the two headers (outputs untouched).
bool ReadOSDBmpHeader(const std::string& path, uint32_t* width, uint32_t* height,
                      uint8_t* bitsPerPixel = nullptr, uint32_t* pixelOffset = nullptr);

// The size in bytes of the tiles of a width x height picture
// (width x height / 192 tiles of 32 bytes). False, with *bytes = 0, for a
// size the loader refuses: zero, negative (a top-down picture's height read
// as a signed value), not whole tiles, or beyond the limits above.
bool OSDBmpTileBytes(uint32_t width, uint32_t height, uint32_t* bytes);

// Converts the picture into tiles in output, which is outputSize bytes long.
// The size the file gives must need exactly outputSize bytes: the file may
// have changed since the caller sized its buffer. On success exactly
// outputSize bytes are written; on failure nothing is, and the trace tells
// why: "not surport %xbit bitmap\n" for a bit count other than 1 or 24,
// "GetOSDBmp(%s) false\n" for a short header, a refused size, a size that
// does not match the buffer or a row the file does not hold.
bool GetOSDBmp(const std::string& path, uint8_t* output, uint32_t outputSize);

// The mask of a picture: width x height bits, one a pixel in reading order
// (top row first), most significant bit first; 1 = black. mask holds
// width x height / 8 bytes. False when the size is refused, the file cannot
// be opened, or a row lies beyond the end of the file.
bool OSDBmpMask24(const std::string& path, uint8_t* mask, uint32_t width, uint32_t height,
                  uint32_t pixelOffset);
bool OSDBmpMask1(const std::string& path, uint8_t* mask, uint32_t width, uint32_t height,
                 uint32_t pixelOffset);

// Packs a mask into tiles (width x height / 192 tiles of 32 bytes in
// output). The size must be one OSDBmpTileBytes takes; nothing is written
// for another.
void PackOSDTiles(const uint8_t* mask, uint8_t* output, uint32_t width, uint32_t height);
