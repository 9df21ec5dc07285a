// Copies of a Wine prefix for the simulators that run at the same time.
//
// A prefix is mostly Wine's own libraries (drive_c/windows/system32,
// syswow64, winsxs: over a GB on Wine 8), which no program under the unit
// writes to. A copy links those files to the original's instead of copying
// them, so a prefix per simulator costs a few MB of disk and no wineboot;
// the rest (the registry, the user's folders, the INI files Wine rewrites in
// place) is copied. Symbolic links are copied as links.
#pragma once

#include <string>

namespace headunit {

// True when path, relative to a prefix's folder, is in one of the folders
// whose files a copy links.
bool IsLinkedInPrefixCopy(const std::string& relative);

// Makes to (which must not exist) a copy of the prefix at from. False (and
// *error) when it cannot; what was made is then removed again.
bool CopyPrefix(const std::string& from, const std::string& to, std::string* error);

}  // namespace headunit
