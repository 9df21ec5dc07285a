/*
 * Copies the key and text pairs of one language section into a map and answers lookups from
 * memory. Construction runs Load, which derives the file from the program's path and picks the
 * section by the configured number, or by the file's own default when that section has no keys.
 * The map has no lock, so Load must not overlap a Lookup on another thread.
 */
#include "settings/language_table.h"

#include <cstdio>

#include "platform/ini_profile.h"
#include "platform/module.h"
#include "settings/settings_store.h"
#include "settings/settings_text.h"

namespace {

using plat::IniProfile;

// Buffers of the target, in wide characters with the terminator.
constexpr size_t kPathChars = 260;
constexpr size_t kSuffixChars = 8;
constexpr size_t kValueChars = 1024;
// With no fallback configured the section is named with this control
// character, which no file has: the table stays empty.
constexpr char kNoSuffix = 0x1E;

}  // namespace

LanguageTable::LanguageTable() {
    Load();
}

LanguageTable::~LanguageTable() {
    entries_.clear();
}

std::string LanguageTable::LanguageFilePath(const std::string& programPath) {
    if (SettingsText::WideLength(programPath.c_str()) >= kPathChars) {
        return std::string();
    }
    // Without an extension in the file name the suffix goes to the whole
    // path.
    const size_t slash = programPath.find_last_of('\\');
    const size_t dot = programPath.find_last_of('.');
    // A dot before the last backslash belongs to a folder: \My.Apps\Prog becomes
    // \My.Apps\Prog_Language.ini.
    const bool hasDot = dot != std::string::npos && (slash == std::string::npos || dot > slash);
    std::string path = (hasDot ? programPath.substr(0, dot) : programPath) + "_Language.ini";
    // Swapping ".exe" for the suffix adds 9 characters, so a 251-character program path passes the
    // first check but reaches 260 here.
    if (SettingsText::WideLength(path.c_str()) >= kPathChars) {
        return std::string();
    }
    return path;
}

void LanguageTable::Load() {
    const std::string path = LanguageFilePath(plat::GetModuleFileName());
    IniProfile::Handle h = path.empty() ? nullptr : IniProfile::Open(path.c_str());
    if (h == nullptr) {
        return;
    }
    char section[64];
    std::snprintf(section, sizeof section, "Language_%d",
                  static_cast<int>(SettingsStore::GetLanguageId()));
    uint32_t count = IniProfile::KeyCount(h, section);
    if (count == 0) {
        char suffix[SettingsText::BufferBytes(kSuffixChars)] = "";
        SettingsText::ReadText(h, "Default", "Language", suffix, kSuffixChars);
        if (suffix[0] == '\0') {
            suffix[0] = kNoSuffix;
            suffix[1] = '\0';
        }
        std::snprintf(section, sizeof section, "Language_%s", suffix);
        count = IniProfile::KeyCount(h, section);
    }
    entries_.clear();
    char value[SettingsText::BufferBytes(kValueChars)];
    for (uint32_t i = 0; i < count; ++i) {
        const char* name = IniProfile::KeyName(h, section, i);
        if (name == nullptr) {
            continue;
        }
        const std::string key = name;
        // The buffer is shared by all rounds; emptying it keeps a failed read from storing the
        // previous key's text. The key still gets an entry.
        if (SettingsText::ReadText(h, section, key.c_str(), value, kValueChars) < 0) {
            value[0] = '\0';
        }
        entries_[key] = value;
    }
    IniProfile::Close(h);
}

bool LanguageTable::Lookup(const std::string& key, std::string* value) const {
    auto it = entries_.find(key);
    if (it == entries_.end()) {
        return false;
    }
    // A null value makes this a pure existence test; a miss leaves the caller's string untouched.
    if (value != nullptr) {
        *value = it->second;
    }
    return true;
}
