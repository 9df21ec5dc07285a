// An INI file held in memory for reading: parsed from bytes (by SimpleIni),
// looked up key by key. The profile library, the registry file and the
// simulator's views are built on it; writes go through SetIniValue
// (ini_edit.h), which changes the file's bytes in place.
//
// The lines as the reader sees them are described in ini_edit.h. Section and
// key names are matched without regard to ASCII letter case; the spelling
// found in the file is kept. A value wrapped in double quotes (written so to
// keep its outer blanks: Orvetta=" ") reads without them.
//
// Input is bounded: more than kMaxBytes or a NUL byte refuses the file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace plat::host {

class IniDocument {
  public:
    static constexpr size_t kMaxBytes = 1u << 20;

    IniDocument();
    ~IniDocument();
    IniDocument(const IniDocument&) = delete;
    IniDocument& operator=(const IniDocument&) = delete;

    // Replaces the content by the parsed bytes. False (and empty) when the
    // input is refused.
    bool Load(const char* data, size_t size);
    // The value of a key, without the quotes that keep outer spaces. False
    // when the section or the key is missing.
    bool Get(const char* section, const char* key, std::string* value) const;

    // Keys of a section in file order (the names as spelled in the file).
    uint32_t KeyCount(const char* section);
    // Null when the section is missing or the index is past its end. The
    // name stays valid until the next Load.
    const char* KeyName(const char* section, uint32_t index);
    // Section names in file order.
    std::vector<std::string> SectionNames() const;

    // Names and values that a line of the file can carry.
    static bool IsWritableSection(const char* section);
    static bool IsWritableKey(const char* key);
    static bool IsWritableValue(const char* value);

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace plat::host
