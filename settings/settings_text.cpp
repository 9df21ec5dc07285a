#include "settings/settings_text.h"

#include <cstring>

namespace SettingsText {
namespace {

// Wide characters of the UTF-8 sequence that starts with this byte: a
// character beyond the basic plane takes two, a continuation byte none.
size_t Units(unsigned char b) {
    if ((b & 0xC0) == 0x80) {
        return 0;
    }
    return (b & 0xF8) == 0xF0 ? 2 : 1;
}

}  // namespace

size_t WideLength(const char* text) {
    size_t n = 0;
    for (const char* p = text; *p != '\0'; ++p) {
        n += Units(static_cast<unsigned char>(*p));
    }
    return n;
}

void CutToWide(char* text, size_t wideChars) {
    if (wideChars == 0) {
        return;
    }
    size_t n = 0;
    for (char* p = text; *p != '\0'; ++p) {
        const size_t u = Units(static_cast<unsigned char>(*p));
        if (u > 0 && n + u > wideChars - 1) {
            *p = '\0';
            return;
        }
        n += u;
    }
}

bool Join(char* out, size_t outBytes, size_t wideChars, const char* a, const char* b) {
    const size_t na = std::strlen(a);
    const size_t nb = std::strlen(b);
    if (outBytes == 0) {
        return false;
    }
    out[0] = '\0';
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
