// The profile library: INI files read and written key by key.
//
// Names and values are UTF-8. Reads never write past the caller's buffer
// (values that do not fit are cut, always terminated). A flush replaces the
// file atomically (temporary file, flushed, renamed over, folder flushed), so
// a power cut leaves the old or the new file, never a torn one. Sections,
// keys and their order are kept.
#pragma once

#include <cstddef>
#include <cstdint>

namespace plat {

struct IniFile;

class IniProfile {
  public:
    using Handle = IniFile*;

    // Opens a profile at a target path. A missing file opens empty and is
    // created by the first flush. Null when the file cannot be used (a
    // folder, unreadable, or outside the disk).
    static Handle Open(const char* path);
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
    static void Close(Handle h);
    // Keys of a section in file order; 0 when it is missing.
    static uint32_t KeyCount(Handle h, const char* section);
    // The name of key index of the section, or null.
    static const char* KeyName(Handle h, const char* section, uint32_t index);
};

}  // namespace plat
