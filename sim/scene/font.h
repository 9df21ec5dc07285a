// The bitmap font of the camera's burned-in stamp: glyphs 8 or 16 pixels
// wide and 16 high, read from GNU Unifont's .hex file ("XXXX:hexbits", one
// glyph a line) when the simulator starts. Only the Latin range is kept.
#pragma once

#include <cstdint>
#include <string>

namespace scenesim {

struct Glyph {
    uint8_t width = 0;       // 0: no glyph; else 8 or 16
    uint16_t rows[16] = {};  // bit 15 is the leftmost pixel
};

class BitmapFont {
  public:
    static constexpr int kHeight = 16;
    static constexpr char32_t kLastCodePoint = 0xFF;
    static constexpr const char* kUnifontPath = "/usr/share/unifont/unifont.hex";

    // Reads .hex text. Lines that are not a glyph, or name a code point above
    // kLastCodePoint, are skipped. The number of glyphs read is returned.
    size_t ParseHex(const std::string& text);
    // Reads a .hex file (at most 32 MiB). False (and *error) when it cannot
    // be read or holds no glyph of the Latin range.
    bool LoadHexFile(const std::string& path, std::string* error = nullptr);

    // Null for a code point without a glyph.
    const Glyph* Find(char32_t cp) const {
        return cp <= kLastCodePoint && glyphs_[cp].width ? &glyphs_[cp] : nullptr;
    }
    size_t Count() const { return count_; }

  private:
    Glyph glyphs_[kLastCodePoint + 1];
    size_t count_ = 0;
};

}  // namespace scenesim
