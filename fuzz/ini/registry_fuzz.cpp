// The registry file's parser over the bytes of a whole file.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "platform/portable/registry_file.h"
#include "platform/registry.h"

// Parses the input as a whole registry file and, if that works, checks that the resulting keys
// agree with the lookup and path functions and that each value's data fits its type. A refused
// file must leave no keys behind. The text is then cut into lines again, and each goes to the
// value parser alone, which reaches it even when the file as a whole was refused by no rule.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto* text = reinterpret_cast<const char*>(data);
    std::vector<plat::host::RegistryKeyData> keys;
    if (!plat::host::ParseRegistryText(text, size, &keys)) {
        FUZZ_CHECK(keys.empty());
        return 0;
    }
    std::vector<plat::host::RegistryValue> values;
    for (const plat::host::RegistryKeyData& key : keys) {
        FUZZ_CHECK(!key.path.empty() && key.path == plat::host::NormaliseKeyPath(key.path));
        FUZZ_CHECK(plat::host::FindRegistryKey(keys, key.path, &values));
        FUZZ_CHECK(values.size() == key.values.size());
        const size_t slash = key.path.find_last_of('\\');
        if (slash != std::string::npos) {
            // A key's parent must be listed too: A\B\C needs A\B, which in its own turn needs A.
            FUZZ_CHECK(plat::host::FindRegistryKey(keys, key.path.substr(0, slash), &values));
        }
        for (const plat::host::RegistryValue& v : key.values) {
            switch (v.type) {
                case plat::REG_DWORD:
                    FUZZ_CHECK(v.data.size() == 4);
                    break;
                case plat::REG_SZ:
                    FUZZ_CHECK(!v.data.empty() && v.data.back() == 0);
                    break;
                case plat::REG_BINARY:
                    break;
                default:
                    FUZZ_CHECK(false);
            }
        }
    }
    // Every line as a value text on its own.
    std::string line;
    for (size_t i = 0; i <= size && i < 4096; ++i) {
        // The end of the input closes the last line when it has no newline; testing i first keeps
        // text[size] from being read.
        if (i == size || text[i] == '\n') {
            uint32_t type = 0;
            std::vector<uint8_t> bytes;
            plat::host::ParseRegistryValue(line, &type, &bytes);
            line.clear();
        } else {
            line.push_back(text[i]);
        }
    }
    return 0;
}
