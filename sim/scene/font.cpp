/*
 * Fills a table of 256 glyphs from .hex text, one line at a time. LoadHexFile gathers the file in
 * memory and passes it to ParseHex, which uses ParseLine to check and decode each line and stores
 * the glyphs in range. A later call adds to the table or replaces glyphs and does not clear it.
 */
#include "sim/scene/font.h"

#include <fstream>

#include "base/hex_digits.h"

namespace scenesim {

namespace {

constexpr size_t kMaxFontFileBytes = 32u << 20;

// One line "XXXX:bits" without its line end. False when it is not a glyph.
bool ParseLine(const char* p, size_t n, char32_t* cp, Glyph* g) {
    size_t colon = 0;
    while (colon < n && p[colon] != ':') {
        ++colon;
    }
    // Four to six digits of code point; colon == n means that the line has no colon.
    if (colon < 4 || colon > 6 || colon == n) {
        return false;
    }
    char32_t code = 0;
    for (size_t i = 0; i < colon; ++i) {
        const int d = base::HexDigitValue(p[i]);
        if (d < 0) {
            return false;
        }
        code = code * 16 + static_cast<char32_t>(d);
    }
    // 16 rows of 8 pixels take 32 hex digits, and 16 rows of 16 pixels take 64.
    const size_t bits = n - colon - 1;
    if (bits != 32 && bits != 64) {
        return false;
    }
    const size_t perRow = bits / 16;  // hex digits a row: 2 or 4
    Glyph out;
    out.width = static_cast<uint8_t>(perRow * 4);
    for (int row = 0; row < 16; ++row) {
        unsigned v = 0;
        for (size_t k = 0; k < perRow; ++k) {
            const int d = base::HexDigitValue(p[colon + 1 + row * perRow + k]);
            if (d < 0) {
                return false;
            }
            v = v * 16 + static_cast<unsigned>(d);
        }
        // Narrow rows move to the upper byte, so that bit 15 is the leftmost pixel for both
        // widths: "18" becomes 0x1800.
        out.rows[row] = static_cast<uint16_t>(perRow == 2 ? v << 8 : v);
    }
    *cp = code;
    *g = out;
    return true;
}

}  // namespace

size_t BitmapFont::ParseHex(const std::string& text) {
    size_t read = 0;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos) {
            end = text.size();
        }
        size_t n = end - pos;
        if (n > 0 && text[pos + n - 1] == '\r') {
            --n;
        }
        char32_t cp = 0;
        Glyph g;
        // The longest glyph line is 6 + 1 + 64 = 71 characters, so longer ones are dropped
        // unparsed. The code point is tested before it is used as an index into glyphs_.
        if (n <= 80 && ParseLine(text.data() + pos, n, &cp, &g) && cp <= kLastCodePoint) {
            // A repeated code point replaces the glyph and raises read, but not count_.
            if (!glyphs_[cp].width) {
                ++count_;
            }
            glyphs_[cp] = g;
            ++read;
        }
        pos = end + 1;
    }
    return read;
}

bool BitmapFont::LoadHexFile(const std::string& path, std::string* error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        if (error) {
            *error = "cannot open " + path;
        }
        return false;
    }
    std::string text;
    char buf[65536];
    // The last, short block makes read fail but still leaves gcount above 0; without that second
    // test the end of the file would be lost.
    while (in.read(buf, sizeof buf) || in.gcount() > 0) {
        text.append(buf, static_cast<size_t>(in.gcount()));
        if (text.size() > kMaxFontFileBytes) {
            if (error) {
                *error = path + " is too large for a font";
            }
            return false;
        }
    }
    // Tests the glyphs of this file and not Count(), which may include those of an earlier load.
    if (ParseHex(text) == 0) {
        if (error) {
            *error = path + " holds no glyph of the Latin range";
        }
        return false;
    }
    return true;
}

}  // namespace scenesim
