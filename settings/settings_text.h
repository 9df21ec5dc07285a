// Texts in the fixed buffers of the settings code.
//
// The target keeps paths and profile texts in buffers of wide (UTF-16)
// characters: 260 for a path, 8 and 1024 for the language file's texts. Here
// texts are UTF-8; a buffer for N wide characters takes BufferBytes(N) bytes,
// enough for any text of N - 1 wide characters, and a text counts as long as
// the target would count it.
#pragma once

#include <cstddef>

#include "platform/ini_profile.h"

namespace SettingsText {

constexpr size_t BufferBytes(size_t wideChars) {
    return (wideChars - 1) * 3 + 1;
}

// The number of wide characters the text takes on the target.
size_t WideLength(const char* text);

// Cuts text (in place) so that it fits wideChars with the terminator, never
// inside a character.
void CutToWide(char* text, size_t wideChars);

// out = a followed by b, when that fits wideChars with the terminator (and
// outBytes); otherwise out is empty and the result false. out must not
// overlap a or b.
bool Join(char* out, size_t outBytes, size_t wideChars, const char* a, const char* b);

// IniProfile::ReadString into a buffer of BufferBytes(wideChars) bytes, the
// value cut to wideChars with the terminator. -1 when missing.
int ReadText(plat::IniProfile::Handle h, const char* section, const char* key, char* buffer,
             size_t wideChars);

}  // namespace SettingsText
