// An INI file held in memory: parsed from bytes, changed key by key, written
// back as bytes. The profile library and the registry file are built on it.
//
// The text format (the parsing itself is SimpleIni's):
// - "[name]" starts a section; "key=value" is an entry; lines whose first
//   visible character is ';' or '#' are comments; other lines are ignored
//   (and dropped when the file is written back).
// - Section and key names are matched without regard to ASCII letter case;
//   the spelling found in the file is kept.
// - Spaces around names and values are not part of them. A value that must
//   keep its outer spaces is written in double quotes ("Orvetta=" "") and read
//   without them.
// - Writing keeps the other sections, keys, their order and the comments;
//   new sections go to the end of the file, new keys to the end of their
//   section. Line ends (LF or CRLF), a UTF-8 signature and the spacing
//   around '=' of the original are kept.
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

    enum class SetResult { kRefused, kUnchanged, kChanged };
    // Sets a key, adding its section when needed. Refused when a name or the
    // value cannot be written as one line (see IsWritable*).
    SetResult Set(const char* section, const char* key, const char* value);

    // Keys of a section in file order (the names as spelled in the file).
    uint32_t KeyCount(const char* section);
    // Null when the section is missing or the index is past its end. The
    // name stays valid until the next Load or Set.
    const char* KeyName(const char* section, uint32_t index);
    // Section names in file order.
    std::vector<std::string> SectionNames() const;

    // The whole file as bytes.
    std::string Save() const;

    // Names and values that a line of the file can carry.
    static bool IsWritableSection(const char* section);
    static bool IsWritableKey(const char* key);
    static bool IsWritableValue(const char* value);

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace plat::host
