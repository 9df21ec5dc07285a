// Profiles held in memory only, for the fuzz targets and the tests: every
// IniProfile operation works on them; Flush fails (there is no file).
#pragma once

#include <cstddef>
#include <string>

#include "platform/ini_profile.h"

namespace plat::host {

// A profile parsed from the bytes of a whole file; null when they are
// refused (as Open refuses such a file).
IniProfile::Handle OpenIniFromBytes(const char* data, size_t size);
// The bytes a flush would write.
std::string IniToBytes(IniProfile::Handle h);

}  // namespace plat::host
