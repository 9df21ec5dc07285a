// Small files read with plain calls: the files of /proc (a process may end
// while they are read, and the C++ streams would then throw from inside,
// whatever their exception mask), the start list.
#pragma once

#include <cstddef>
#include <string>

namespace headunit {

// At most limit bytes: a read that fails (a process of /proc that ended
// meanwhile, a folder where a file was expected) gives what came so far.
// False when the file cannot be opened.
bool ReadSmallFile(const std::string& path, size_t limit, std::string* out);
// The file's bytes, empty when it cannot be read.
std::string ReadProcFile(const std::string& path, size_t limit = 64 * 1024);

}  // namespace headunit
