/*
 * Turns a BMP picture into overlay tiles in two stages: the stored rows become a one-bit mask of
 * black pixels, then the mask is regrouped into 12 x 16 tiles. GetOSDBmp runs the whole path on
 * one open stream: header, size check, mask, packing. The path-based mask functions run only the
 * first stage and open the file themselves. Sizes must pass OSDBmpTileBytes before anything is
 * allocated or decoded, because the buffer arithmetic relies on its limits.
 */
#include "osd/osd_bitmap.h"

#include <cstring>
#include <memory>
#include <new>

#include "base/byte_order.h"
#include "platform/file.h"
#include "platform/trace.h"

namespace {

constexpr uint32_t kFileHeaderBytes = 14;
constexpr uint32_t kInfoHeaderBytes = 40;

struct BmpHeader {
    uint32_t pixelOffset;
    uint32_t width;
    uint32_t height;
    uint8_t bitsPerPixel;
};

enum class HeaderResult { kOk, kOpenFailed, kShort };

// Rewinds first, so the result does not depend on where the stream stood. The header is filled
// only after both reads came back whole, and the stream is left behind the headers, so DecodeRows
// seeks again.
HeaderResult ReadHeader(plat::ReadFileStream& file, BmpHeader* header) {
    uint8_t fileHeader[kFileHeaderBytes];
    uint8_t info[kInfoHeaderBytes];
    if (!file.Seek(0) || file.Read(fileHeader, sizeof fileHeader) != sizeof fileHeader ||
        file.Read(info, sizeof info) != sizeof info) {
        return HeaderResult::kShort;
    }
    header->pixelOffset = base::GetLe32(fileHeader + 10);
    header->width = base::GetLe32(info + 4);   // file offset 18
    header->height = base::GetLe32(info + 8);  // file offset 22
    header->bitsPerPixel = info[14];           // file offset 28, low byte
    return HeaderResult::kOk;
}

HeaderResult ReadHeader(const std::string& path, BmpHeader* header) {
    plat::ReadFileStream file;
    if (!file.Open(path)) {
        return HeaderResult::kOpenFailed;
    }
    return ReadHeader(file, header);
}

// Returns null instead of throwing when memory runs out. A request for 0 bytes asks for 1.
std::unique_ptr<uint8_t[]> Allocate(size_t bytes) {
    return std::unique_ptr<uint8_t[]>(new (std::nothrow) uint8_t[bytes == 0 ? 1 : bytes]);
}

// Bit 0 is the top bit of byte 0; bit 10, for example, is mask 0x20 in byte 1.
inline void ClearMaskBit(uint8_t* mask, uint64_t bit) {
    mask[bit >> 3] = static_cast<uint8_t>(mask[bit >> 3] & ~(0x80u >> (bit & 7)));
}

inline uint32_t MaskBit(const uint8_t* mask, uint64_t bit) {
    return (mask[bit >> 3] >> (7 - (bit & 7))) & 1u;
}

// Reads the stored rows (bottom row first in the file, one block from the
// pixel-data offset on) and lets clearRow() clear the mask bits of each
// picture row's non-black pixels, top row first. Rows the file does not
// hold in full refuse the picture. The sizes are checked by the caller, so
// the block is at most a few megabytes.
template <typename ClearRow>
bool DecodeRows(plat::ReadFileStream& file, uint8_t* mask, uint32_t width, uint32_t height,
                uint32_t pixelOffset, uint32_t rowBytes, ClearRow clearRow) {
    const size_t blockBytes = static_cast<size_t>(rowBytes) * height;
    std::unique_ptr<uint8_t[]> block = Allocate(blockBytes);
    if (!block) {
        return false;
    }
    // Every pixel starts as black, so clearRow touches only the others. Accepted sizes are
    // multiples of 192 pixels, so the division by 8 is exact: 24 x 32 gives 96 bytes.
    std::memset(mask, 0xFF, static_cast<size_t>(width) * height / 8);
    std::memset(block.get(), 0, blockBytes);
    // The size limits keep blockBytes well inside 32 bits, so the cast loses nothing. When this
    // fails the mask is already all ones and must not be used.
    if (!file.Seek(pixelOffset) ||
        file.Read(block.get(), static_cast<uint32_t>(blockBytes)) != blockBytes) {
        return false;
    }
    for (uint32_t y = 0; y < height; ++y) {
        // Flips the picture: with height 32, y = 0 takes stored row 31 and y = 31 takes stored row
        // 0.
        clearRow(block.get() + static_cast<size_t>(height - 1 - y) * rowBytes,
                 static_cast<uint64_t>(y) * width);
    }
    return true;
}

bool Mask24(plat::ReadFileStream& file, uint8_t* mask, uint32_t width, uint32_t height,
            uint32_t pixelOffset) {
    // BMP rows are padded to 4 bytes, but an accepted width is a multiple of 12, so 3 * width
    // already is one: 12 pixels take 36 bytes.
    return DecodeRows(file, mask, width, height, pixelOffset, 3 * width,
                      [mask, width](const uint8_t* row, uint64_t firstBit) {
                          for (uint32_t x = 0; x < width; ++x) {
                              const uint8_t* p = row + 3 * x;
                              // Only 0,0,0 stays black; a single non-zero component makes the
                              // pixel background.
                              if ((p[0] | p[1] | p[2]) != 0) {
                                  ClearMaskBit(mask, firstBit + x);
                              }
                          }
                      });
}

bool Mask1(plat::ReadFileStream& file, uint8_t* mask, uint32_t width, uint32_t height,
           uint32_t pixelOffset) {
    // Rounds the row up to whole 32-bit words: width 12 takes 4 bytes, width 36 takes 8.
    const uint32_t rowBytes = ((width + 31) / 32) * 4;
    return DecodeRows(file, mask, width, height, pixelOffset, rowBytes,
                      [mask, width](const uint8_t* row, uint64_t firstBit) {
                          for (uint32_t x = 0; x < width; ++x) {
                              // The leftmost pixel is the top bit, so x = 10 reads bit 5 of
                              // row[1]. A set bit counts as non-black whatever the palette says.
                              if ((row[x / 8] >> (7 - x % 8)) & 1) {
                                  ClearMaskBit(mask, firstBit + x);
                              }
                          }
                      });
}

// The decoders' common start: a size the loader takes and the file open.
bool OpenForDecoding(const std::string& path, const uint8_t* mask, uint32_t width, uint32_t height,
                     plat::ReadFileStream* file) {
    uint32_t tileBytes = 0;
    // The size is checked before the open, so a refused size never touches the file. Only the
    // verdict matters here; the byte count is dropped.
    return mask != nullptr && OSDBmpTileBytes(width, height, &tileBytes) && file->Open(path);
}

}  // namespace

bool ReadOSDBmpHeader(const std::string& path, uint32_t* width, uint32_t* height,
                      uint8_t* bitsPerPixel, uint32_t* pixelOffset) {
    BmpHeader header{};
    const HeaderResult result = ReadHeader(path, &header);
    if (result == HeaderResult::kOpenFailed) {
        plat::Trace("OSD Open %s fail\n", path.c_str());
        return false;
    }
    if (result != HeaderResult::kOk) {
        return false;
    }
    if (width != nullptr) {
        *width = header.width;
    }
    if (height != nullptr) {
        *height = header.height;
    }
    if (bitsPerPixel != nullptr) {
        *bitsPerPixel = header.bitsPerPixel;
    }
    if (pixelOffset != nullptr) {
        *pixelOffset = header.pixelOffset;
    }
    return true;
}

bool OSDBmpTileBytes(uint32_t width, uint32_t height, uint32_t* bytes) {
    *bytes = 0;
    // A negative height (rows stored top row first) reads as a huge value
    // here and falls to the height limit.
    if (width == 0 || height == 0 || width % 12 != 0 || height % 16 != 0 ||
        width > kOsdBmpMaxWidth || height > kOsdBmpMaxHeight) {
        return false;
    }
    // 24 x 32 gives 2 * 2 = 4 tiles, 128 bytes. The tile limit is needed beside the side limits:
    // 3072 x 4096 passes those but would be 65536 tiles.
    const uint64_t tiles = static_cast<uint64_t>(width / 12) * (height / 16);
    if (tiles > kOsdBmpMaxTiles) {
        return false;
    }
    *bytes = static_cast<uint32_t>(tiles * 32);
    return true;
}

// The bit count is not looked at here, so the caller must pick the function that matches the file
// and pass the pixel offset from its header.
bool OSDBmpMask24(const std::string& path, uint8_t* mask, uint32_t width, uint32_t height,
                  uint32_t pixelOffset) {
    plat::ReadFileStream file;
    return OpenForDecoding(path, mask, width, height, &file) &&
           Mask24(file, mask, width, height, pixelOffset);
}

bool OSDBmpMask1(const std::string& path, uint8_t* mask, uint32_t width, uint32_t height,
                 uint32_t pixelOffset) {
    plat::ReadFileStream file;
    return OpenForDecoding(path, mask, width, height, &file) &&
           Mask1(file, mask, width, height, pixelOffset);
}

void PackOSDTiles(const uint8_t* mask, uint8_t* output, uint32_t width, uint32_t height) {
    uint32_t tileBytes = 0;
    if (mask == nullptr || output == nullptr || !OSDBmpTileBytes(width, height, &tileBytes)) {
        return;
    }
    const uint32_t across = width / 12;
    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t t = 0; t < across; ++t) {
            // Index of the first of this tile's 12 pixels in row y of the mask.
            const uint64_t bit = static_cast<uint64_t>(y) * width + t * 12;
            uint8_t groups[2] = {0, 0};
            for (uint32_t c = 0; c < 12; ++c) {
                // Pixels 0-5 fill bits 5 down to 0 of the first byte and pixels 6-11 those of the
                // second, which leaves bits 7-6 zero.
                groups[c / 6] =
                    static_cast<uint8_t>(groups[c / 6] | (MaskBit(mask, bit + c) << (5 - c % 6)));
            }
            // With width 24, y = 17 and t = 1 this is tile 1 * 2 + 1 = 3, and its row 1 starts at
            // output byte 3 * 32 + 2 = 98.
            const uint32_t tile = (y / 16) * across + t;
            uint8_t* out = output + static_cast<size_t>(tile) * 32 + 2 * (y % 16);
            out[0] = groups[0];
            out[1] = groups[1];
        }
    }
}

bool GetOSDBmp(const std::string& path, uint8_t* output, uint32_t outputSize) {
    if (output == nullptr) {
        return false;
    }
    // One open for the header and the rows: what is converted is what the
    // header describes.
    plat::ReadFileStream file;
    if (!file.Open(path)) {
        plat::Trace("OSD Open %s fail\n", path.c_str());
        return false;
    }
    BmpHeader header{};
    uint32_t tileBytes = 0;
    // The order matters: the size is examined only once the header was read, and the match with
    // outputSize is what keeps PackOSDTiles inside the caller's buffer.
    if (ReadHeader(file, &header) != HeaderResult::kOk ||
        !OSDBmpTileBytes(header.width, header.height, &tileBytes) || tileBytes != outputSize) {
        plat::Trace("GetOSDBmp(%s) false\n", path.c_str());
        return false;
    }
    std::unique_ptr<uint8_t[]> mask =
        Allocate(static_cast<size_t>(header.width) * header.height / 8);
    if (!mask) {
        return false;
    }
    bool decoded;
    if (header.bitsPerPixel == 1) {
        decoded = Mask1(file, mask.get(), header.width, header.height, header.pixelOffset);
    } else if (header.bitsPerPixel == 24) {
        decoded = Mask24(file, mask.get(), header.width, header.height, header.pixelOffset);
    } else {
        // The count is printed in hexadecimal, so 16 bits per pixel shows as 10.
        plat::Trace("not surport %xbit bitmap\n", static_cast<unsigned>(header.bitsPerPixel));
        return false;
    }
    if (!decoded) {
        plat::Trace("GetOSDBmp(%s) false\n", path.c_str());
        return false;
    }
    // The only write to output; the failure returns above leave it untouched.
    PackOSDTiles(mask.get(), output, header.width, header.height);
    return true;
}
