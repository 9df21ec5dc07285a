// The registry on the host: the text file kRegistryFile on the device's disk
// (format in registry_file.h). The file is read anew at every RegOpenKey, so
// a change written by another program is seen at the next open; an open key
// keeps the values it was opened with.
#include "platform/registry.h"

#include <strings.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/file.h"
#include "platform/host/handles.h"
#include "platform/portable/ini_document.h"
#include "platform/portable/registry_file.h"

namespace plat::host {
namespace {

constexpr uint32_t ERROR_INVALID_PARAMETER = 87;

class RegistryKeyObject final : public HandleObject {
  public:
    explicit RegistryKeyObject(std::vector<RegistryValue> values)
        : HandleObject(HandleKind::kRegistryKey), values_(std::move(values)) {}
    const RegistryValue* Find(const char* name) const {
        for (const RegistryValue& v : values_) {
            if (strcasecmp(v.name.c_str(), name) == 0) {
                return &v;
            }
        }
        return nullptr;
    }

  private:
    std::vector<RegistryValue> values_;
};

const char* RootName(RegistryRoot root) {
    switch (root) {
        case HKEY_CURRENT_USER:
            return "HKEY_CURRENT_USER";
        case HKEY_LOCAL_MACHINE:
            return "HKEY_LOCAL_MACHINE";
        default:
            return nullptr;
    }
}

// The registry file's keys; false when the file is missing or refused.
bool LoadRegistry(std::vector<RegistryKeyData>* keys) {
    ReadFileStream in;
    if (!in.Open(kRegistryFile)) {
        return false;
    }
    std::string bytes;
    char chunk[8192];
    for (;;) {
        const uint32_t n = in.Read(chunk, sizeof chunk);
        bytes.append(chunk, n);
        if (bytes.size() > IniDocument::kMaxBytes) {
            return false;
        }
        if (n < sizeof chunk) {
            break;
        }
    }
    return ParseRegistryText(bytes.data(), bytes.size(), keys);
}

}  // namespace
}  // namespace plat::host

namespace plat {

uint32_t RegOpenKey(RegistryRoot root, const char* subKey, Handle* key) {
    const char* rootName = host::RootName(root);
    if (rootName == nullptr || key == nullptr) {
        return ERROR_INVALID_HANDLE;
    }
    std::string path = rootName;
    const std::string sub = host::NormaliseKeyPath(subKey != nullptr ? subKey : "");
    if (!sub.empty()) {
        path += "\\" + sub;
    }
    std::vector<host::RegistryKeyData> keys;
    std::vector<host::RegistryValue> values;
    if (!host::LoadRegistry(&keys)) {
        return ERROR_FILE_NOT_FOUND;
    }
    // A root always exists; any other key when the file names it.
    if (!host::FindRegistryKey(keys, path, &values) && !sub.empty()) {
        return ERROR_FILE_NOT_FOUND;
    }
    *key = host::AddHandle(std::make_shared<host::RegistryKeyObject>(std::move(values)));
    return ERROR_SUCCESS;
}

uint32_t RegQueryValue(Handle key, const char* name, uint32_t* type, uint8_t* data,
                       uint32_t* size) {
    auto object = host::LookupHandle(key, host::HandleKind::kRegistryKey);
    if (!object) {
        return ERROR_INVALID_HANDLE;
    }
    if (data != nullptr && size == nullptr) {
        return host::ERROR_INVALID_PARAMETER;
    }
    const host::RegistryValue* value =
        static_cast<host::RegistryKeyObject*>(object.get())->Find(name != nullptr ? name : "");
    if (value == nullptr) {
        return ERROR_FILE_NOT_FOUND;
    }
    if (type != nullptr) {
        *type = value->type;
    }
    const uint32_t full = static_cast<uint32_t>(value->data.size());
    if (data != nullptr && *size < full) {
        *size = full;
        return ERROR_MORE_DATA;
    }
    if (data != nullptr && full > 0) {
        std::memcpy(data, value->data.data(), full);
    }
    if (size != nullptr) {
        *size = full;
    }
    return ERROR_SUCCESS;
}

uint32_t RegCloseKey(Handle key) {
    if (!host::LookupHandle(key, host::HandleKind::kRegistryKey)) {
        return ERROR_INVALID_HANDLE;
    }
    return CloseHandle(key) ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
}

}  // namespace plat
