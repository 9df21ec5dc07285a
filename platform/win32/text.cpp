/*
 * Converts text between UTF-8 and UTF-16, calling Win32 twice per non-empty string: once to
 * measure, once to fill.
 */
#include "platform/win32/text.h"

#include "platform/win32/win_api.h"

namespace plat::win32 {

std::wstring Widen(const std::string& utf8) {
    if (utf8.empty()) {
        return std::wstring();
    }
    // The explicit length keeps embedded nulls and counts no terminator: the two bytes of U+00E9
    // give n = 1.
    const int n =
        ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    // A failed measurement returns 0, so the caller gets an empty string.
    std::wstring out(static_cast<size_t>(n > 0 ? n : 0), L'\0');
    if (n > 0) {
        ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), &out[0], n);
    }
    return out;
}

std::string Narrow(const std::wstring& utf16) {
    if (utf16.empty()) {
        return std::string();
    }
    // Here n counts bytes: the single unit U+20AC gives 3.
    const int n = ::WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()),
                                        nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<size_t>(n > 0 ? n : 0), '\0');
    if (n > 0) {
        ::WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()), &out[0], n,
                              nullptr, nullptr);
    }
    return out;
}

// Stops at the first null character, unlike the wstring overload.
std::string Narrow(const wchar_t* utf16) {
    return utf16 != nullptr ? Narrow(std::wstring(utf16)) : std::string();
}

}  // namespace plat::win32
