#include "settings/settings_store.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "base/byte_order.h"
#include "platform/file.h"
#include "platform/ini_profile.h"
#include "platform/module.h"
#include "platform/registry.h"
#include "platform/trace.h"
#include "settings/settings_testing.h"
#include "settings/settings_text.h"

namespace SettingsStore {

char dvrSetPath[kPathBytes];
char indexPath[kPathBytes];
char languageBitmapPrefix[kPathBytes];
int32_t speakerModeCache = 255;

namespace {

using plat::IniProfile;

constexpr const char* kSettingsSection = "DefaultSetting";
constexpr const char* kLedKey = "LedStatus";
constexpr const char* kFlickerKey = "OrvettaClk";
constexpr const char* kMuteKey = "OrvettaMute";
constexpr const char* kRunSection = "Run";
constexpr const char* kRunKey = "Orvetta";
// The shell starts what the entry names, relative to the start list's
// folder; the entry is always this path, wherever the program lies.
constexpr const char* kRunValueOn = "Orvetta\\QZOrvetta.exe";
constexpr const char* kRunValueOff = " ";
constexpr const char* kProgramName = "QZOrvetta.exe";
constexpr const char* kSpeakerKey = "Drivers\\BuiltIn\\DVR";
constexpr const char* kSpeakerValue = "UseSpeaker";
constexpr const char* kLanguageKey = "\\Software\\Shell\\Lang";
constexpr const char* kLanguageValue = "Language";
constexpr int32_t kDefaultLanguageId = 10;

// An empty path (one that did not fit) opens nothing: reads report missing,
// writes do nothing.
IniProfile::Handle OpenProfile(const char* path) {
    return path[0] != '\0' ? IniProfile::Open(path) : nullptr;
}

int32_t ReadSetting(const char* key, int32_t fallback) {
    int32_t value = fallback;
    IniProfile::Handle h = OpenProfile(dvrSetPath);
    if (IniProfile::ReadInt(h, kSettingsSection, key, &value) == -1) {
        value = fallback;
    }
    IniProfile::Close(h);
    return value;
}

// The settings file's keys with the values the program uses when they are
// missing.
struct Setting {
    const char* key;
    int32_t fallback;
};
constexpr Setting kSettings[] = {{kLedKey, 1}, {kFlickerKey, 0}, {kMuteKey, 0}};

// A failed store changes nothing; it says which file and why.
void TraceFailure(const char* routine, const char* path, const char* reason) {
    plat::Trace("%s: %s not written: %s\n", routine, path, reason);
}

// Stores one setting. A settings file that cannot be read as a profile (its
// bytes are kept under another name) is written anew: the values the
// program is using (as read, the defaults where none could be read) and the
// one stored.
void WriteSetting(const char* routine, const char* key, int32_t value) {
    if (dvrSetPath[0] == '\0') {
        return;
    }
    std::string reason;
    IniProfile::Handle h = IniProfile::OpenOwned(dvrSetPath, &reason);
    if (h == nullptr) {
        TraceFailure(routine, dvrSetPath, reason.c_str());
        return;
    }
    if (IniProfile::IsRefusedFile(h)) {
        for (const Setting& s : kSettings) {
            IniProfile::WriteInt(h, kSettingsSection, s.key, ReadSetting(s.key, s.fallback));
        }
    }
    IniProfile::WriteInt(h, kSettingsSection, key, value);
    if (!IniProfile::Flush(h)) {
        TraceFailure(routine, dvrSetPath, IniProfile::FlushError(h));
    } else if (IniProfile::SetAsideName(h) != nullptr) {
        plat::Trace("%s: %s could not be read; kept as %s and written anew\n", routine, dvrSetPath,
                    IniProfile::SetAsideName(h));
    }
    IniProfile::Close(h);
}

// Sets a path only when it differs: the paths are computed again while
// other threads read them, always to the same text.
void StorePath(char* path, const char* value) {
    if (std::strcmp(path, value) != 0) {
        std::memcpy(path, value, std::strlen(value) + 1);
    }
}

// "Language" when it is a 32-bit number of exactly 4 bytes.
bool ReadLanguage(int32_t* number) {
    plat::Handle key = plat::kNullHandle;
    if (plat::RegOpenKey(plat::HKEY_CURRENT_USER, kLanguageKey, &key) != plat::ERROR_SUCCESS) {
        return false;
    }
    uint8_t bytes[4] = {0, 0, 0, 0};
    uint32_t size = sizeof bytes;
    uint32_t type = plat::REG_NONE;
    const bool ok =
        plat::RegQueryValue(key, kLanguageValue, &type, bytes, &size) == plat::ERROR_SUCCESS &&
        type == plat::REG_DWORD && size == 4;
    plat::RegCloseKey(key);
    if (ok) {
        *number = base::GetLe32s(bytes);
    }
    return ok;
}

}  // namespace

void ComputePaths() {
    const std::string module = plat::GetModuleFileName();
    char dvrSet[kPathBytes] = "";
    char index[kPathBytes] = "";
    char prefix[kPathBytes] = "";
    const size_t slash = module.find_last_of('\\');
    if (module.size() < kPathBytes && SettingsText::WideLength(module.c_str()) < kPathChars &&
        slash != std::string::npos) {
        const std::string folder = module.substr(0, slash + 1);
        SettingsText::Join(dvrSet, sizeof dvrSet, kPathChars, folder.c_str(), "DvrSet.ini");
        SettingsText::Join(prefix, sizeof prefix, kPathChars, folder.c_str(), "OSDBMP\\Language");
        // The parent: the folder without its trailing backslash, cut after
        // its last backslash. A program in the root folder has none.
        const size_t up = folder.find_last_of('\\', slash == 0 ? std::string::npos : slash - 1);
        if (slash > 0 && up != std::string::npos) {
            SettingsText::Join(index, sizeof index, kPathChars, folder.substr(0, up + 1).c_str(),
                               "index.ini");
        }
    }
    StorePath(dvrSetPath, dvrSet);
    StorePath(indexPath, index);
    StorePath(languageBitmapPrefix, prefix);
}

int32_t GetLedStatus() {
    return ReadSetting(kLedKey, 1) != 0 ? 1 : 0;
}

int32_t SetLedStatus(int32_t value) {
    WriteSetting("SetLedStatus", kLedKey, value);
    return 1;
}

int32_t GetAutoRun() {
    char entry[SettingsText::BufferBytes(kPathChars)];
    IniProfile::Handle h = OpenProfile(indexPath);
    int32_t on = 0;
    if (SettingsText::ReadText(h, kRunSection, kRunKey, entry, kPathChars) != -1) {
        on = std::strstr(entry, kProgramName) != nullptr ? 1 : 0;
    }
    IniProfile::Close(h);
    return on;
}

int32_t SetAutoRun(int32_t on) {
    if (indexPath[0] == '\0') {
        return 1;
    }
    // The start list is the shell's: only the one entry's line changes, and
    // a file that cannot be read is left as it is.
    std::string reason;
    IniProfile::Handle h = IniProfile::Open(indexPath, &reason);
    IniProfile::WriteString(h, kRunSection, kRunKey, on != 0 ? kRunValueOn : kRunValueOff);
    if (h == nullptr) {
        TraceFailure("SetAutoRun", indexPath, reason.c_str());
    } else if (!IniProfile::Flush(h)) {
        TraceFailure("SetAutoRun", indexPath, IniProfile::FlushError(h));
    }
    IniProfile::Close(h);
    return 1;
}

int32_t GetFlicker() {
    return ReadSetting(kFlickerKey, 0);
}

void SetFlicker(int32_t value) {
    WriteSetting("SetFlicker", kFlickerKey, value);
}

int32_t GetMute() {
    return ReadSetting(kMuteKey, 0);
}

int32_t GetSpeakerMode() {
    if (speakerModeCache != 255) {
        return speakerModeCache;
    }
    speakerModeCache = 0;
    plat::Handle key = plat::kNullHandle;
    if (plat::RegOpenKey(plat::HKEY_LOCAL_MACHINE, kSpeakerKey, &key) != plat::ERROR_SUCCESS) {
        return 0;
    }
    // Four bytes whatever the type; a shorter value fills the low bytes.
    uint8_t bytes[4] = {0, 0, 0, 0};
    uint32_t size = sizeof bytes;
    uint32_t type = plat::REG_NONE;
    if (plat::RegQueryValue(key, kSpeakerValue, &type, bytes, &size) == plat::ERROR_SUCCESS) {
        speakerModeCache = base::GetLe32s(bytes);
    }
    plat::RegCloseKey(key);
    return speakerModeCache;
}

int32_t GetLanguageFolder() {
    int32_t number = 0;
    if (!ReadLanguage(&number) || languageBitmapPrefix[0] == '\0') {
        return 0;
    }
    char suffix[16];
    std::snprintf(suffix, sizeof suffix, "_%d", static_cast<int>(number));
    char folder[kPathBytes];
    if (!SettingsText::Join(folder, sizeof folder, kPathChars, languageBitmapPrefix, suffix)) {
        return 0;
    }
    return IsDirectory(folder) ? number : 0;
}

int32_t GetLanguageId() {
    int32_t number = 0;
    return ReadLanguage(&number) ? number : kDefaultLanguageId;
}

bool IsDirectory(const std::string& path) {
    uint32_t attributes = 0;
    return plat::FindFirstFileAttributes(path, &attributes) &&
           attributes == plat::FILE_ATTRIBUTE_DIRECTORY;
}

bool IsDirectory(const char* path) {
    return path != nullptr && IsDirectory(std::string(path));
}

void ResetForTests() {
    speakerModeCache = 255;
    dvrSetPath[0] = '\0';
    indexPath[0] = '\0';
    languageBitmapPrefix[0] = '\0';
}

}  // namespace SettingsStore

void SetDvrMute(int32_t value) {
    plat::Trace("SetDvrMute %d\n", static_cast<int>(value));
    SettingsStore::WriteSetting("SetDvrMute", SettingsStore::kMuteKey, value);
}
