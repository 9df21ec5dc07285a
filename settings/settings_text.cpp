/*
 * Measures, cuts and joins UTF-8 texts by their UTF-16 length, so that byte buffers keep the
 * limits of wide-character ones; ReadText reads a profile value and then shortens it with
 * CutToWide.
 */
#include "settings/settings_text.h"

#include <cstring>

#include "base/utf16_units.h"

namespace SettingsText {

size_t WideLength(const char* text) {
    return base::Utf16Length(text);
}

void CutToWide(char* text, size_t wideChars) {
    if (wideChars == 0) {
        return;
    }
    // One unit stays reserved for the terminator: with wideChars 8, at most 7 UTF-16 units remain.
    text[base::Utf16PrefixBytes(text, wideChars - 1)] = '\0';
}

bool Join(char* out, size_t outBytes, size_t wideChars, const char* a, const char* b) {
    const size_t na = std::strlen(a);
    const size_t nb = std::strlen(b);
    if (outBytes == 0) {
        return false;
    }
    out[0] = '\0';
    // For wideChars 260, parts of 200 and 59 units fit, 200 and 60 do not.
    if (na + nb + 1 > outBytes || WideLength(a) + WideLength(b) > wideChars - 1) {
        return false;
    }
    std::memcpy(out, a, na);
    std::memcpy(out + na, b, nb + 1);
    return true;
}

int ReadText(plat::IniProfile::Handle h, const char* section, const char* key, char* buffer,
             size_t wideChars) {
    const int result =
        plat::IniProfile::ReadString(h, section, key, buffer, BufferBytes(wideChars));
    if (result >= 0) {
        CutToWide(buffer, wideChars);
        return static_cast<int>(std::strlen(buffer));
    }
    return result;
}

}  // namespace SettingsText
