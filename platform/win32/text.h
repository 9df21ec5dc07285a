// UTF-8 inside, UTF-16 at the Win32 calls.
#pragma once

#include <string>

namespace plat::win32 {

std::wstring Widen(const std::string& utf8);
std::string Narrow(const std::wstring& utf16);
std::string Narrow(const wchar_t* utf16);

}  // namespace plat::win32
