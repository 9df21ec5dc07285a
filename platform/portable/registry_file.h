// The registry's text file: one INI file on the device's disk that a person
// (or the simulator) edits. Sections are key paths below a root, entries are
// values with a type prefix:
//
//   [HKEY_LOCAL_MACHINE\Drivers\BuiltIn\DVR]
//   UseSpeaker=dword:00000003
//   Name=sz:some text
//   Blob=hex:01,02,ff
//
// "dword:" takes 1 to 8 hex digits (a 32-bit number, stored as 4 bytes
// little-endian); "sz:" takes the rest of the line as UTF-8 text (stored with
// a terminating zero byte); "hex:" takes bytes as hex pairs separated by
// commas (may be empty). Prefixes and names are matched without regard to
// case. An entry that does not parse is ignored, the rest of the file is
// still read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace plat::host {

// Where the registry lives on the device's disk.
constexpr const char* kRegistryFile = "\\Registry.ini";

struct RegistryValue {
    std::string name;
    uint32_t type = 0;  // REG_DWORD, REG_SZ or REG_BINARY
    std::vector<uint8_t> data;
};

struct RegistryKeyData {
    std::string path;  // normalised: "HKEY_LOCAL_MACHINE\Drivers\BuiltIn\DVR"
    std::vector<RegistryValue> values;
};

// The keys of the file's text, in file order; sections naming the same key
// are merged (a later value of the same name wins). False (and no keys) when
// the text is refused (too large, a NUL byte).
bool ParseRegistryText(const char* data, size_t size, std::vector<RegistryKeyData>* keys);

// One entry's text after the '=': false when it does not parse.
bool ParseRegistryValue(const std::string& text, uint32_t* type, std::vector<uint8_t>* data);

// A key path with its backslashes tidied: none at either end, no doubles.
std::string NormaliseKeyPath(const std::string& path);

// Looks a normalised key path up (without regard to case). A key exists
// when a section names it or a key below it. *values gets its values.
bool FindRegistryKey(const std::vector<RegistryKeyData>& keys, const std::string& path,
                     std::vector<RegistryValue>* values);

}  // namespace plat::host
