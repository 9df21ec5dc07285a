/*
 * Loads bitmap fonts from .hex and PSF2 files into one map from code point to glyph, then sets
 * text with them. Both loaders expand packed bits to one byte per pixel, so later code need not
 * know the source format. LayOut decodes the UTF-8 text, trims each glyph to its inked columns and
 * records where it goes; DrawRun then puts those glyphs on a canvas with the same style. A TextRun
 * points into the font's glyphs, so the font has to outlive it. Problems are reported by
 * exceptions rather than by a partial result.
 */
#include "tools/osd-artgen/fonts.h"

#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <stdexcept>

#include "base/byte_order.h"
#include "base/hex_digits.h"

namespace artgen {
namespace {

std::string BaseName(const std::string& path) {
    size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Reads a whole file, inflating it when it is gzip-compressed (zlib passes
// plain files through unchanged).
std::vector<uint8_t> ReadMaybeGz(const std::string& path) {
    gzFile f = gzopen(path.c_str(), "rb");
    if (f == nullptr) {
        throw std::runtime_error("cannot open font " + path);
    }
    std::vector<uint8_t> data;
    uint8_t buf[16384];
    for (;;) {
        int n = gzread(f, buf, sizeof buf);
        // gzread gives a negative count on error and 0 at the end of the data. The handle has no
        // destructor, so it is closed by hand before the throw.
        if (n < 0) {
            gzclose(f);
            throw std::runtime_error("cannot read font " + path);
        }
        if (n == 0) {
            break;
        }
        data.insert(data.end(), buf, buf + n);
    }
    gzclose(f);
    return data;
}

// Does no bounds check: the caller makes sure that four bytes exist at this position, as LoadPsf
// does by asking for 32 bytes first.
uint32_t Le32(const std::vector<uint8_t>& d, size_t at) {
    return base::GetLe32(&d[at]);
}

// Decodes one UTF-8 sequence at text[i]; advances i. Throws on malformed input.
char32_t NextCodePoint(const std::string& text, size_t& i) {
    auto byte = [&](size_t k) { return static_cast<uint8_t>(text[k]); };
    uint8_t b0 = byte(i);
    int extra = 0;
    char32_t cp = 0;
    // The high bits of the lead byte tell how many continuation bytes follow, and each of those
    // adds six bits. For 0xC3 0xA4 the lead leaves 3, and (3 << 6) | 0x24 gives 0xE4.
    if (b0 < 0x80) {
        cp = b0;
    } else if ((b0 & 0xE0) == 0xC0) {
        extra = 1;
        cp = b0 & 0x1F;
    } else if ((b0 & 0xF0) == 0xE0) {
        extra = 2;
        cp = b0 & 0x0F;
    } else if ((b0 & 0xF8) == 0xF0) {
        extra = 3;
        cp = b0 & 0x07;
    } else {
        throw std::runtime_error("invalid UTF-8 in \"" + text + "\"");
    }
    // The sum is the index of the sequence's last byte, so this test must come before the loop
    // that reads the continuation bytes.
    if (i + static_cast<size_t>(extra) >= text.size()) {
        throw std::runtime_error("truncated UTF-8 in \"" + text + "\"");
    }
    for (int k = 1; k <= extra; ++k) {
        uint8_t b = byte(i + static_cast<size_t>(k));
        if ((b & 0xC0) != 0x80) {
            throw std::runtime_error("invalid UTF-8 in \"" + text + "\"");
        }
        cp = (cp << 6) | (b & 0x3F);
    }
    i += static_cast<size_t>(extra) + 1;
    return cp;
}

}  // namespace

// Reads one glyph per line: the code point in hex, a colon, then the bitmap digits from the top
// row down. When a code point occurs twice, the later line replaces the earlier one.
BitmapFont BitmapFont::LoadHex(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw std::runtime_error("cannot open font " + path);
    }
    BitmapFont font;
    font.name_ = BaseName(path);
    font.height_ = 16;
    std::string line;
    int line_no = 0;
    while (std::getline(in, line)) {
        ++line_no;
        // getline removes only the newline. A carriage return left from a CRLF file would count as
        // a digit and fail the glyph size check.
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        if (line.empty()) {
            continue;
        }
        size_t colon = line.find(':');
        // Six hex digits are enough for the highest Unicode code point, 10FFFF, and keep the
        // shifts below from overflowing.
        if (colon == std::string::npos || colon == 0 || colon > 6) {
            throw std::runtime_error(path + ":" + std::to_string(line_no) + ": malformed line");
        }
        char32_t cp = 0;
        for (size_t k = 0; k < colon; ++k) {
            int v = base::HexDigitValue(line[k]);
            if (v < 0) {
                throw std::runtime_error(path + ":" + std::to_string(line_no) + ": bad code point");
            }
            cp = (cp << 4) | static_cast<char32_t>(v);
        }
        std::string hex = line.substr(colon + 1);
        int width = 0;
        // A digit holds four pixels, so 16 rows of 8 pixels take 32 digits and 16 rows of 16
        // pixels take 64.
        if (hex.size() == 32) {
            width = 8;
        } else if (hex.size() == 64) {
            width = 16;
        } else {
            throw std::runtime_error(path + ":" + std::to_string(line_no) + ": bad glyph size");
        }
        Glyph g;
        g.width = width;
        g.height = 16;
        g.bits.assign(static_cast<size_t>(width * 16), 0);
        int digits_per_row = width / 4;
        for (int y = 0; y < 16; ++y) {
            for (int d = 0; d < digits_per_row; ++d) {
                int v = base::HexDigitValue(hex[static_cast<size_t>(y * digits_per_row + d)]);
                if (v < 0) {
                    throw std::runtime_error(path + ":" + std::to_string(line_no) +
                                             ": bad glyph data");
                }
                // The highest bit of a digit is its leftmost pixel. In an 8-pixel row, an A (1010)
                // as the second digit inks columns 4 and 6.
                for (int b = 0; b < 4; ++b) {
                    if (v & (8 >> b)) {
                        g.bits[static_cast<size_t>(y * width + d * 4 + b)] = 1;
                    }
                }
            }
        }
        font.glyphs_[cp] = std::move(g);
    }
    if (font.glyphs_.empty()) {
        throw std::runtime_error("no glyphs in font " + path);
    }
    return font;
}

// The file holds a header, then the glyph bitmaps, then a table that lists the code points of each
// glyph in the same order. A glyph is copied into the map once for every single code point it
// newly serves.
BitmapFont BitmapFont::LoadPsf(const std::string& path) {
    std::vector<uint8_t> d = ReadMaybeGz(path);
    if (d.size() < 32 || Le32(d, 0) != 0x864AB572u) {
        throw std::runtime_error(path + ": not a PSF2 font");
    }
    uint32_t header_size = Le32(d, 8);
    uint32_t flags = Le32(d, 12);
    uint32_t count = Le32(d, 16);
    uint32_t glyph_bytes = Le32(d, 20);
    uint32_t height = Le32(d, 24);
    uint32_t width = Le32(d, 28);
    uint32_t row_bytes = (width + 7) / 8;
    // These checks come before any glyph is indexed, so glyph_at can read without testing bounds.
    // The end of the bitmaps is summed in 64 bits because a large header size could wrap a 32-bit
    // sum.
    if (width == 0 || height == 0 || width > 64 || height > 64 ||
        glyph_bytes != row_bytes * height || count == 0 || count > 65536 ||
        static_cast<uint64_t>(header_size) + static_cast<uint64_t>(count) * glyph_bytes >
            d.size()) {
        throw std::runtime_error(path + ": malformed PSF2 header");
    }
    // Bit 0 of the flags announces the Unicode table. Without that table there is no way to tell
    // which character a glyph stands for.
    if ((flags & 1u) == 0) {
        throw std::runtime_error(path + ": PSF2 font without a Unicode table");
    }
    BitmapFont font;
    font.name_ = BaseName(path);
    font.height_ = static_cast<int>(height);

    auto glyph_at = [&](uint32_t index) {
        Glyph g;
        g.width = static_cast<int>(width);
        g.height = static_cast<int>(height);
        g.bits.assign(static_cast<size_t>(width * height), 0);
        size_t base = header_size + static_cast<size_t>(index) * glyph_bytes;
        for (uint32_t y = 0; y < height; ++y) {
            for (uint32_t x = 0; x < width; ++x) {
                // Each row starts on a new byte: a font 6 pixels wide uses one byte a row and
                // ignores its two low bits, one 12 pixels wide uses two.
                uint8_t byte = d[base + y * row_bytes + x / 8];
                if (byte & (0x80 >> (x % 8))) {
                    g.bits[y * width + x] = 1;
                }
            }
        }
        return g;
    };

    // Unicode table: per glyph, UTF-8 code points, then 0xFE-led sequences
    // (combinations, ignored here), closed by 0xFF.
    size_t at = header_size + static_cast<size_t>(count) * glyph_bytes;
    for (uint32_t index = 0; index < count && at < d.size(); ++index) {
        std::string singles;
        bool in_sequence = false;
        // The bytes 0xFE and 0xFF do not occur in valid UTF-8, so the table can be split at them
        // before anything is decoded. Once a sequence starts, the rest of this glyph's entry is
        // skipped.
        while (at < d.size() && d[at] != 0xFF) {
            if (d[at] == 0xFE) {
                in_sequence = true;
            } else if (!in_sequence) {
                singles.push_back(static_cast<char>(d[at]));
            }
            ++at;
        }
        ++at;  // the 0xFF
        size_t i = 0;
        while (i < singles.size()) {
            char32_t cp = NextCodePoint(singles, i);
            // The first glyph that claims a code point keeps it, unlike in LoadHex.
            if (font.glyphs_.count(cp) == 0) {
                font.glyphs_[cp] = glyph_at(index);
            }
        }
    }
    if (font.glyphs_.empty()) {
        throw std::runtime_error("no glyphs in font " + path);
    }
    return font;
}

// The result points into the font's own map, so it must not be kept longer than the font.
const Glyph* BitmapFont::Find(char32_t cp) const {
    auto it = glyphs_.find(cp);
    return it == glyphs_.end() ? nullptr : &it->second;
}

std::u32string DecodeUtf8(const std::string& text) {
    std::u32string out;
    size_t i = 0;
    while (i < text.size()) {
        out.push_back(NextCodePoint(text, i));
    }
    return out;
}

// Places glyphs with a pen that moves from left to right. With a gap of 1, glyphs inked 5 and 4
// columns wide land at 0 and 6 and the run is 10 wide. A space of 3 between them moves the second
// to 9, since the gap is still added, and the width becomes 13.
TextRun LayOut(const TextStyle& style, const std::string& text) {
    TextRun run;
    int pen = 0;
    bool any = false;
    for (char32_t cp : DecodeUtf8(text)) {
        if (cp == U' ') {
            pen += style.space;
            continue;
        }
        const Glyph* g = style.font->Find(cp);
        if (g == nullptr) {
            char code[16];
            std::snprintf(code, sizeof code, "U+%04X", static_cast<unsigned>(cp));
            throw std::runtime_error("font " + style.font->name() + " has no glyph " + code +
                                     " for \"" + text + "\"");
        }
        // Starting at the glyph's width and at -1 lets the first inked column replace both; last
        // stays at -1 when there is no ink.
        int first = g->width;
        int last = -1;
        for (int x = 0; x < g->width; ++x) {
            for (int y = 0; y < g->height; ++y) {
                if (g->at(x, y)) {
                    first = first < x ? first : x;
                    last = x;
                }
            }
        }
        // A blank glyph has no inked range, and going on would move the pen backwards: for width
        // 8, -1 - 8 + 1 = -8.
        if (last < 0) {
            throw std::runtime_error("font " + style.font->name() +
                                     " draws nothing for a glyph of \"" + text + "\"");
        }
        // The gap goes in front of every glyph but the first, so none is counted after the last
        // one.
        if (any) {
            pen += style.gap;
        }
        run.glyphs.push_back(PlacedGlyph{pen, g, first, last});
        pen += last - first + 1;
        // The width is taken only after a glyph, so spaces at the end of the text do not widen the
        // run.
        run.width = pen;
        any = true;
    }
    if (!any) {
        throw std::runtime_error("empty text");
    }
    return run;
}

// Only inked pixels are tested against the canvas, so blank rows of a shifted glyph may lie
// outside it. Pixels set before a throw stay on the canvas.
void DrawRun(Canvas& canvas, const TextStyle& style, const TextRun& run, int x,
             const std::string& what) {
    for (const PlacedGlyph& pg : run.glyphs) {
        for (int gy = 0; gy < pg.glyph->height; ++gy) {
            for (int gx = pg.first; gx <= pg.last; ++gx) {
                if (!pg.glyph->at(gx, gy)) {
                    continue;
                }
                // Subtracting the first inked column removes the glyph's left margin: with x = 10,
                // a pen position of 6 and first = 2, glyph column 2 lands at 16.
                int px = x + pg.x + gx - pg.first;
                int py = gy + style.baseline_shift;
                if (px < 0 || py < 0 || px >= canvas.width() || py >= canvas.height()) {
                    throw std::runtime_error(what + ": text does not fit " +
                                             std::to_string(canvas.width()) + " x " +
                                             std::to_string(canvas.height()) + " pixels");
                }
                canvas.set(px, py, true);
            }
        }
    }
}

}  // namespace artgen
