// How long UTF-8 text is as the target's wide (UTF-16) strings count it.
//
// One rule for every count, by the byte that starts each character: the
// lead byte of a four-byte sequence (0xF0-0xF7) stands for two units (a
// surrogate pair), a continuation byte (0x80-0xBF) for none, and every
// other byte for one: ASCII, the lead of a two- or three-byte sequence, and
// the bytes 0xF8-0xFF, which no UTF-8 text holds and which the conversion
// at the backend's edge turns into one replacement character each.
#pragma once

#include <cstddef>
#include <string_view>

namespace base {

constexpr size_t Utf16UnitsOfByte(unsigned char b) {
    if ((b & 0xC0) == 0x80) {
        return 0;
    }
    return (b & 0xF8) == 0xF0 ? 2 : 1;
}

constexpr size_t Utf16Length(std::string_view text) {
    size_t units = 0;
    for (const char c : text) {
        units += Utf16UnitsOfByte(static_cast<unsigned char>(c));
    }
    return units;
}

// The bytes of the longest prefix of text that takes at most maxUnits
// units, never ending inside a character (a character is its first byte
// and the continuation bytes after it).
constexpr size_t Utf16PrefixBytes(std::string_view text, size_t maxUnits) {
    size_t units = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        const size_t u = Utf16UnitsOfByte(static_cast<unsigned char>(text[i]));
        if (u > 0 && units + u > maxUnits) {
            return i;
        }
        units += u;
    }
    return text.size();
}

}  // namespace base
