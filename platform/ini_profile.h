// The profile library: INI files read and written key by key.
//
// Names and values are UTF-8. Reads never write past the caller's buffer
// (values that do not fit are cut, always terminated). A flush changes the
// lines of the written values and keeps every other byte of the file, and
// replaces the file atomically, so a power cut leaves the old or the new
// file, never a torn one. Writers of one file, in any process, take turns.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace plat {

struct IniFile;

class IniProfile {
  public:
    using Handle = IniFile*;

    // Opens a profile at a target path. A missing file opens empty and is
    // created by the first flush. Null when the file cannot be used (a
    // folder, unreadable, outside the disk, or bytes that are not a profile);
    // *reason, when given, then says why.
    static Handle Open(const char* path, std::string* reason = nullptr);
    // Opens a profile that the program owns: a file whose bytes are not a
    // profile opens empty (IsRefusedFile), and the first flush that writes
    // sets it aside byte for byte under a name no other file has beside it
    // (SetAsideName) before it writes the new file.
    static Handle OpenOwned(const char* path, std::string* reason = nullptr);
    // -1 when the handle is null or the section or key is missing; 0 when
    // *value holds the stored integer.
    static int ReadInt(Handle h, const char* section, const char* key, int32_t* value);
    static void WriteInt(Handle h, const char* section, const char* key, int32_t value);
    // -1 when missing; otherwise the number of bytes stored in buffer
    // (without the terminator).
    static int ReadString(Handle h, const char* section, const char* key, char* buffer,
                          size_t bufferSize);
    static void WriteString(Handle h, const char* section, const char* key, const char* value);
    // True when the written values are in the file.
    static bool Flush(Handle h);
    // Why the last flush failed ("" when it did not).
    static const char* FlushError(Handle h);
    // True when the handle stands for a refused file (see OpenOwned).
    static bool IsRefusedFile(Handle h);
    // The target path the last flush set a refused file aside under, or null.
    static const char* SetAsideName(Handle h);
    static void Close(Handle h);
    // Keys of a section in file order; 0 when it is missing.
    static uint32_t KeyCount(Handle h, const char* section);
    // The name of key index of the section, or null.
    static const char* KeyName(Handle h, const char* section, uint32_t index);
};

}  // namespace plat
