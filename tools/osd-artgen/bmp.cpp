/*
 * Turns a Canvas of ink pixels into the bytes of an uncompressed BMP and back. Encoding works out
 * the full size first, then fills one buffer by offset; decoding checks the header fields and the
 * data length before it touches a pixel. Both directions take the row stride from RowBytes and
 * count rows from the bottom, so the two must change together. Ink that was encoded comes back as
 * ink, as long as the canvas meets the size limits of the decoder.
 */
#include "tools/osd-artgen/bmp.h"

#include <stdexcept>
#include <string>

#include "base/byte_order.h"

namespace artgen {
namespace {

constexpr uint32_t kFileHeaderSize = 14;
constexpr uint32_t kInfoHeaderSize = 40;
constexpr uint32_t kPixelsPerMetre = 2835;  // 72 dots per inch

// BMP rows are padded to a multiple of four bytes. 12 pixels at 24 bits are 288 bits, (288 + 31) /
// 32 = 9 words, 36 bytes; at 1 bit they still take 4 bytes.
uint32_t RowBytes(int width, int bits) {
    return ((static_cast<uint32_t>(width) * static_cast<uint32_t>(bits) + 31) / 32) * 4;
}

}  // namespace

std::vector<uint8_t> EncodeBmp(const Canvas& picture, BmpDepth depth) {
    const int bits = depth == BmpDepth::k24Bit ? 24 : 1;
    const uint32_t palette_size = depth == BmpDepth::k1Bit ? 2 * 4 : 0;
    const uint32_t offset = kFileHeaderSize + kInfoHeaderSize + palette_size;
    const uint32_t row_bytes = RowBytes(picture.width(), bits);
    const uint32_t image_size = row_bytes * static_cast<uint32_t>(picture.height());
    // The zero fill is relied on below: row padding, palette entry 0 and the ink bits of a 1-bit
    // picture are not written again.
    std::vector<uint8_t> out(offset + image_size, 0);
    uint8_t* p = out.data();

    // File header.
    p[0] = 'B';
    p[1] = 'M';
    base::PutLe32(p + 2, static_cast<uint32_t>(out.size()));
    base::PutLe16(p + 6, 0);
    base::PutLe16(p + 8, 0);
    base::PutLe32(p + 10, offset);
    // Information header.
    uint8_t* h = p + kFileHeaderSize;
    base::PutLe32(h + 0, kInfoHeaderSize);
    base::PutLe32(h + 4, static_cast<uint32_t>(picture.width()));
    base::PutLe32(h + 8, static_cast<uint32_t>(picture.height()));  // positive: bottom-up
    base::PutLe16(h + 12, 1);                                       // planes
    base::PutLe16(h + 14, static_cast<uint16_t>(bits));
    base::PutLe32(h + 16, 0);  // no compression
    base::PutLe32(h + 20, image_size);
    base::PutLe32(h + 24, kPixelsPerMetre);
    base::PutLe32(h + 28, kPixelsPerMetre);
    base::PutLe32(h + 32, depth == BmpDepth::k1Bit ? 2 : 0);  // colours used
    base::PutLe32(h + 36, 0);                                 // all important
    if (depth == BmpDepth::k1Bit) {
        // Entry 0 black (ink), entry 1 white; blue, green, red, reserved.
        uint8_t* pal = h + kInfoHeaderSize;
        pal[4] = 0xFF;
        pal[5] = 0xFF;
        pal[6] = 0xFF;
    }

    for (int y = 0; y < picture.height(); ++y) {
        // Rows are stored bottom row first.
        uint8_t* row = p + offset + static_cast<uint32_t>(picture.height() - 1 - y) * row_bytes;
        for (int x = 0; x < picture.width(); ++x) {
            bool ink = picture.at(x, y);
            if (depth == BmpDepth::k24Bit) {
                uint8_t v = ink ? 0x00 : 0xFF;
                row[3 * x] = v;
                row[3 * x + 1] = v;
                row[3 * x + 2] = v;
            } else if (!ink) {
                // The leftmost pixel is the highest bit. White at x = 10 sets 0x80 >> 2 = 0x20 in
                // byte 1, while ink stays 0 and so points at palette entry 0.
                row[x / 8] = static_cast<uint8_t>(row[x / 8] | (0x80 >> (x % 8)));
            }
        }
    }
    return out;
}

int BmpBitsPerPixel(const std::vector<uint8_t>& file) {
    return file.size() < 30 ? 0 : base::GetLe16(file.data() + 28);
}

Canvas DecodeBmpMask(const std::vector<uint8_t>& file) {
    if (file.size() < kFileHeaderSize + kInfoHeaderSize || file[0] != 'B' || file[1] != 'M') {
        throw std::runtime_error("not a BMP file");
    }
    const uint8_t* p = file.data();
    uint32_t offset = base::GetLe32(p + 10);
    int32_t width = base::GetLe32s(p + 18);
    int32_t height = base::GetLe32s(p + 22);
    int bits = base::GetLe16(p + 28);
    uint32_t compression = base::GetLe32(p + 30);
    if (bits != 1 && bits != 24) {
        throw std::runtime_error("unsupported depth " + std::to_string(bits));
    }
    if (compression != 0) {
        throw std::runtime_error("compressed BMP");
    }
    // A negative height, which marks top-down rows, is refused here too. The upper limits also
    // keep the size product below within 32 bits: 12288 bytes a row times 4096 rows.
    if (width <= 0 || height <= 0 || width % 12 != 0 || height % 16 != 0 || width > 4096 ||
        height > 4096) {
        throw std::runtime_error("size " + std::to_string(width) + " x " + std::to_string(height) +
                                 " is not whole 12 x 16 tiles");
    }
    uint32_t row_bytes = RowBytes(width, bits);
    // The offset is compared first because the unsigned subtraction after it would wrap for an
    // offset past the end.
    if (offset > file.size() || file.size() - offset < row_bytes * static_cast<uint32_t>(height)) {
        throw std::runtime_error("pixel data cut short");
    }
    Canvas mask(width, height);
    for (int y = 0; y < height; ++y) {
        const uint8_t* row = p + offset + static_cast<uint32_t>(height - 1 - y) * row_bytes;
        for (int x = 0; x < width; ++x) {
            // In 24 bits only pure 0, 0, 0 counts as ink. In 1 bit a clear bit does, matching the
            // black palette entry 0 of EncodeBmp.
            bool black = bits == 24 ? (row[3 * x] | row[3 * x + 1] | row[3 * x + 2]) == 0
                                    : (row[x / 8] & (0x80 >> (x % 8))) == 0;
            mask.set(x, y, black);
        }
    }
    return mask;
}

}  // namespace artgen
