// The bitmap font reader over random .hex text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "sim/scene/font.h"

// Parses the input into one font object that is kept between calls and emptied by assignment
// first, then looks up each code point to check the glyph widths and the count.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static scenesim::BitmapFont* font = new scenesim::BitmapFont;
    *font = scenesim::BitmapFont();
    font->ParseHex(std::string(reinterpret_cast<const char*>(data), size));
    size_t found = 0;
    for (char32_t cp = 0; cp <= scenesim::BitmapFont::kLastCodePoint; ++cp) {
        if (const scenesim::Glyph* g = font->Find(cp)) {
            if (g->width != 8 && g->width != 16) {
                std::abort();
            }
            ++found;
        }
    }
    // A code point given twice in the text is found once here, so Count must not count it twice.
    if (found != font->Count()) {
        std::abort();
    }
    return 0;
}
