// Bitmap fonts read from the system's font packages at generation time:
// GNU Unifont's .hex file and PSF2 console fonts (plain or gzip-compressed).
// Nothing of a font is kept in this repository.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "tools/osd-artgen/raster.h"

namespace artgen {

struct Glyph {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> bits;  // row-major, 1 = ink

    bool at(int x, int y) const { return bits[static_cast<size_t>(y * width + x)] != 0; }
};

class BitmapFont {
  public:
    // Both throw std::runtime_error when the file is missing or malformed.
    static BitmapFont LoadHex(const std::string& path);
    static BitmapFont LoadPsf(const std::string& path);

    const std::string& name() const { return name_; }
    int height() const { return height_; }
    // Null when the font has no glyph for the code point.
    const Glyph* Find(char32_t cp) const;

  private:
    std::string name_;
    int height_ = 0;
    std::map<char32_t, Glyph> glyphs_;
};

// How a font is set into a 16-pixel-high label.
struct TextStyle {
    const BitmapFont* font = nullptr;
    int baseline_shift = 0;  // rows added to the glyph row (negative moves up)
    int space = 3;           // advance of a space
    int gap = 1;             // blank columns between two glyphs
};

// A line of text set proportionally: each glyph is trimmed to its inked
// columns and followed by `gap` blank columns.
struct PlacedGlyph {
    int x = 0;  // where the glyph's first inked column lands
    const Glyph* glyph = nullptr;
    int first = 0;  // first and last inked column of the glyph
    int last = 0;
};

struct TextRun {
    int width = 0;  // from the first to the last inked column
    std::vector<PlacedGlyph> glyphs;
};

// Throws when the text is not valid UTF-8 or the font lacks a character.
std::u32string DecodeUtf8(const std::string& text);
TextRun LayOut(const TextStyle& style, const std::string& text);
// Draws the run with its left edge at x. Throws when any inked pixel would
// fall outside the canvas, so that no text is ever cut silently.
void DrawRun(Canvas& canvas, const TextStyle& style, const TextRun& run, int x,
             const std::string& what);

}  // namespace artgen
