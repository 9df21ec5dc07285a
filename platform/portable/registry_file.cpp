/*
 * Turns the INI text of a registry into a list of keys with typed values and looks keys up in it.
 * ParseRegistryText loads the text into an IniDocument, makes a key path of each section name and
 * hands each entry's text to ParseRegistryValue, which picks the type by its prefix.
 * FindRegistryKey searches the finished list, which belongs to the caller; no state is kept
 * between calls.
 */
#include "platform/portable/registry_file.h"

#include <map>
#include <utility>

#include "base/ascii_case.h"
#include "base/byte_order.h"
#include "base/hex_digits.h"
#include "platform/portable/ini_document.h"
#include "platform/registry.h"

namespace plat::host {
namespace {

bool StartsWithNoCase(const std::string& text, const char* prefix, size_t* rest) {
    const size_t n = std::char_traits<char>::length(prefix);
    if (!base::StartsWithIgnoringCase(text, prefix)) {
        return false;
    }
    *rest = n;
    return true;
}

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

bool ParseDword(const std::string& text, size_t from, std::vector<uint8_t>* data) {
    size_t end = text.size();
    while (end > from && IsBlank(text[end - 1])) {
        --end;
    }
    while (from < end && IsBlank(text[from])) {
        ++from;
    }
    // Eight digits fill 32 bits exactly, so the shifts below lose nothing. "1F" is stored as 1F 00
    // 00 00.
    if (end == from || end - from > 8) {
        return false;
    }
    uint32_t v = 0;
    for (size_t i = from; i < end; ++i) {
        const int d = base::HexDigitValue(text[i]);
        if (d < 0) {
            return false;
        }
        v = (v << 4) | static_cast<uint32_t>(d);
    }
    data->assign(4, 0);
    base::PutLe32(data->data(), v);
    return true;
}

bool ParseHex(const std::string& text, size_t from, std::vector<uint8_t>* data) {
    data->clear();
    size_t i = from;
    auto skipBlanks = [&]() {
        while (i < text.size() && IsBlank(text[i])) {
            ++i;
        }
    };
    skipBlanks();
    // Nothing but blanks is a valid empty value. Once a byte has been read, though, each comma
    // needs another byte after it, so "01," is refused.
    if (i == text.size()) {
        return true;
    }
    for (;;) {
        skipBlanks();
        int value = 0;
        size_t digits = 0;
        while (i < text.size() && digits < 3 && base::HexDigitValue(text[i]) >= 0) {
            value = value * 16 + base::HexDigitValue(text[i]);
            ++i;
            ++digits;
        }
        // "1, ff" gives 01 FF. A third digit is read only to refuse the group.
        if (digits == 0 || digits > 2) {
            return false;
        }
        data->push_back(static_cast<uint8_t>(value));
        skipBlanks();
        if (i == text.size()) {
            return true;
        }
        if (text[i] != ',') {
            return false;
        }
        ++i;
    }
}

std::string Lower(std::string text) {
    for (char& c : text) {
        c = base::AsciiLower(c);
    }
    return text;
}

bool SamePath(const std::string& a, const std::string& b) {
    return base::EqualsIgnoringCase(a, b);
}

}  // namespace

// *type is set as soon as the prefix matches, even if the digits after it then fail, so both
// outputs count only when the result is true.
bool ParseRegistryValue(const std::string& text, uint32_t* type, std::vector<uint8_t>* data) {
    size_t rest = 0;
    if (StartsWithNoCase(text, "dword:", &rest)) {
        *type = REG_DWORD;
        return ParseDword(text, rest, data);
    }
    if (StartsWithNoCase(text, "sz:", &rest)) {
        *type = REG_SZ;
        data->assign(text.begin() + static_cast<std::ptrdiff_t>(rest), text.end());
        // "sz:" with no text still gives one zero byte.
        data->push_back(0);
        return true;
    }
    if (StartsWithNoCase(text, "hex:", &rest)) {
        *type = REG_BINARY;
        return ParseHex(text, rest, data);
    }
    return false;
}

std::string NormaliseKeyPath(const std::string& path) {
    std::string out;
    for (char c : path) {
        // Dropping leading and doubled backslashes here leaves at most one at the end for the step
        // below: "\A\\B\" becomes "A\B".
        if (c == '\\' && (out.empty() || out.back() == '\\')) {
            continue;
        }
        out.push_back(c);
    }
    if (!out.empty() && out.back() == '\\') {
        out.pop_back();
    }
    return out;
}

bool ParseRegistryText(const char* data, size_t size, std::vector<RegistryKeyData>* keys) {
    keys->clear();
    IniDocument doc;
    if (!doc.Load(data, size)) {
        return false;
    }
    // Lookups by the lower-case spelling keep large files linear.
    std::map<std::string, size_t> keyIndex;
    // Runs parallel to *keys: element i maps the lower-case value names of key i to their
    // positions, so both must grow together.
    std::vector<std::map<std::string, size_t>> valueIndex;
    for (const std::string& section : doc.SectionNames()) {
        const std::string path = NormaliseKeyPath(section);
        if (path.empty()) {
            continue;
        }
        // emplace keeps an existing element, so a repeated path leads back to the first key, whose
        // spelling stays.
        auto k = keyIndex.emplace(Lower(path), keys->size());
        if (k.second) {
            keys->push_back(RegistryKeyData{path, {}});
            valueIndex.emplace_back();
        }
        // Taken after the push_back above, which may move the elements.
        RegistryKeyData& key = (*keys)[k.first->second];
        std::map<std::string, size_t>& names = valueIndex[k.first->second];
        const uint32_t count = doc.KeyCount(section.c_str());
        for (uint32_t i = 0; i < count; ++i) {
            const char* name = doc.KeyName(section.c_str(), i);
            std::string text;
            RegistryValue value;
            if (name == nullptr || !doc.Get(section.c_str(), name, &text) ||
                !ParseRegistryValue(text, &value.type, &value.data)) {
                // Skipped before names is touched, so a value already held under this name
                // survives a bad later entry.
                continue;
            }
            value.name = name;
            auto v = names.emplace(Lower(value.name), key.values.size());
            if (v.second) {
                key.values.push_back(std::move(value));
            } else {
                // The later value takes the place of the earlier one, so the order of first
                // appearance stays.
                key.values[v.first->second] = std::move(value);
            }
        }
    }
    return true;
}

bool FindRegistryKey(const std::vector<RegistryKeyData>& keys, const std::string& path,
                     std::vector<RegistryValue>* values) {
    bool found = false;
    values->clear();
    for (const RegistryKeyData& k : keys) {
        if (SamePath(k.path, path)) {
            *values = k.values;
            found = true;
        } else if (k.path.size() > path.size() && k.path[path.size()] == '\\' &&
                   base::StartsWithIgnoringCase(k.path, path)) {
            // A parent of a named key exists without values of its own. The backslash test keeps
            // "A\B" from matching "A\BC".
            found = true;
        }
    }
    return found;
}

}  // namespace plat::host
