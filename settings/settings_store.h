// The front end's persistent settings and the head unit's system settings.
//
// - The user's settings (LED, anti-flicker, mute) live in "DvrSet.ini" beside
//   the program, section "DefaultSetting".
// - Auto-run is the entry "Orvetta" of section "Run" in the shell's start
//   list "index.ini", in the folder above the program's.
// - The speaker configuration and the user-interface language are registry
//   values the head unit sets up.
// - Language-dependent bitmaps lie in the folders OSDBMP\Language_<number>
//   of the program's folder.
//
// Every accessor opens its file, does its one read or write (a write is
// flushed at once) and closes it; only the speaker configuration is cached.
// A missing file, section or key reads as the default.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace SettingsStore {

// A path holds 260 wide characters of the target, with the terminator; here
// as UTF-8 (see settings_text.h). A path that does not fit stays empty and
// reads as a missing file.
constexpr size_t kPathChars = 260;
constexpr size_t kPathBytes = (kPathChars - 1) * 3 + 1;

// Computed by ComputePaths from the program's own file name: the program's
// folder followed by "DvrSet.ini"; the folder above it followed by
// "index.ini"; the program's folder followed by "OSDBMP\Language".
extern char dvrSetPath[kPathBytes];
extern char indexPath[kPathBytes];
extern char languageBitmapPrefix[kPathBytes];

// The "UseSpeaker" registry value, 255 until it has been read.
extern int32_t speakerModeCache;

// Computes the three paths (the same ones at every call).
void ComputePaths();

// The LED setting: 1 (on, also when missing) or 0 (off).
int32_t GetLedStatus();
// Stores the LED setting; always 1. The LED itself is switched by the
// caller from the stored value (DvrDriver::SetLedFromSetting), so that the
// store stays below the driver.
int32_t SetLedStatus(int32_t value);

// 1 when the start list runs the front end at boot, else 0.
int32_t GetAutoRun();
// Writes the start-list entry: "Orvetta\QZOrvetta.exe" when on is non-zero,
// else " ". Always 1.
int32_t SetAutoRun(int32_t on);

// The anti-flicker frequency in Hz (50 or 60); 0 when missing.
int32_t GetFlicker();
void SetFlicker(int32_t value);

// 1 when the module's sound is off, 0 when on (also when missing).
int32_t GetMute();

// The speaker mode: "UseSpeaker" read once per process (0 when it cannot be
// read); a stored 255 is read again at every call.
int32_t GetSpeakerMode();

// The configured language number when its bitmap folder exists, else 0.
// Read anew at every call.
int32_t GetLanguageFolder();
// The configured language number, 10 when it cannot be read.
int32_t GetLanguageId();

// True only when the path names a folder whose attributes are exactly the
// directory attribute (a folder that is also read-only, hidden, system or
// archive does not count).
bool IsDirectory(const std::string& path);
bool IsDirectory(const char* path);

}  // namespace SettingsStore

// Stores the mute setting (1 muted, 0 sound on); sends nothing to the module.
void SetDvrMute(int32_t value);
