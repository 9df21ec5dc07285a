// The registry of the head unit.
#pragma once

#include <cstdint>

#include "platform/handle.h"

namespace plat {

using RegistryRoot = uint32_t;
constexpr RegistryRoot HKEY_CURRENT_USER = 1;
constexpr RegistryRoot HKEY_LOCAL_MACHINE = 2;

constexpr uint32_t REG_NONE = 0;
constexpr uint32_t REG_SZ = 1;
constexpr uint32_t REG_BINARY = 3;
constexpr uint32_t REG_DWORD = 4;

// Opens a key below a root. A leading backslash of the sub-key is accepted
// (names are matched without regard to case). Returns ERROR_SUCCESS or an
// error code; *key is set only on success.
uint32_t RegOpenKey(RegistryRoot root, const char* subKey, Handle* key);
// Reads a value: *type gets its type, data up to *size bytes, *size the
// value's full size. ERROR_SUCCESS, ERROR_FILE_NOT_FOUND, or
// ERROR_MORE_DATA (234) when the buffer is too small.
constexpr uint32_t ERROR_MORE_DATA = 234;
uint32_t RegQueryValue(Handle key, const char* name, uint32_t* type, uint8_t* data, uint32_t* size);
uint32_t RegCloseKey(Handle key);

}  // namespace plat
