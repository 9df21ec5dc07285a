// The only user of SimpleIni: everything that knows its types stays here.
#include "platform/portable/ini_document.h"

// Byte strings as they are (UTF-8 is passed through unchanged); the template
// bodies are compiled here, the library's own build is not linked.
#define SI_NO_CONVERSION
#define SI_IMPLEMENTATION
#include <SimpleIni.h>

#include <cstring>

#include "base/ascii_case.h"
#include "platform/portable/ini_edit.h"

namespace plat::host {

struct IniDocument::Impl {
    CSimpleIniA ini{true, false, false};
    // The ordered key names of the last section asked for.
    bool cacheValid = false;
    std::string cacheSection;
    std::vector<const char*> cacheKeys;

    void Clear() {
        ini.Reset();
        ini.SetUnicode(true);
        cacheValid = false;
    }

    const std::vector<const char*>& Keys(const char* section) {
        if (!cacheValid || !base::EqualsIgnoringCase(cacheSection, section)) {
            cacheKeys.clear();
            CSimpleIniA::TNamesDepend names;
            if (ini.GetAllKeys(section, names)) {
                names.sort(CSimpleIniA::Entry::LoadOrder());
                for (const CSimpleIniA::Entry& e : names) {
                    cacheKeys.push_back(e.pItem);
                }
            }
            cacheSection = section;
            cacheValid = true;
        }
        return cacheKeys;
    }
};

IniDocument::IniDocument() : impl_(new Impl) {
    impl_->Clear();
}

IniDocument::~IniDocument() = default;

bool IniDocument::Load(const char* data, size_t size) {
    impl_->Clear();
    if (size == 0) {
        return true;
    }
    if (data == nullptr || size > kMaxBytes || std::memchr(data, '\0', size) != nullptr) {
        return false;
    }
    // The parser gets the lines without their leading blanks and signatures,
    // and without the lines it would not read as anything: a broken section
    // line ("[name" without "]") would otherwise leave its section name
    // running into later lines.
    std::string parsed;
    parsed.reserve(size + 1);
    for (size_t pos = 0; pos < size;) {
        const IniLine line = ReadIniLine(data, size, pos);
        if (line.kind != IniLineKind::kOther) {
            parsed.append(data + line.start, line.end - line.start);
            parsed += '\n';
        }
        pos = line.next;
    }
    if (impl_->ini.LoadData(parsed.data(), parsed.size()) < 0) {
        impl_->Clear();
        return false;
    }
    return true;
}

bool IniDocument::Get(const char* section, const char* key, std::string* value) const {
    if (section == nullptr || key == nullptr) {
        return false;
    }
    const char* stored = impl_->ini.GetValue(section, key, nullptr);
    if (stored == nullptr) {
        return false;
    }
    if (value != nullptr) {
        *value = UnquoteIniValue(stored, std::strlen(stored));
    }
    return true;
}

uint32_t IniDocument::KeyCount(const char* section) {
    if (section == nullptr) {
        return 0;
    }
    return static_cast<uint32_t>(impl_->Keys(section).size());
}

const char* IniDocument::KeyName(const char* section, uint32_t index) {
    if (section == nullptr) {
        return nullptr;
    }
    const std::vector<const char*>& keys = impl_->Keys(section);
    return index < keys.size() ? keys[index] : nullptr;
}

std::vector<std::string> IniDocument::SectionNames() const {
    CSimpleIniA::TNamesDepend names;
    impl_->ini.GetAllSections(names);
    names.sort(CSimpleIniA::Entry::LoadOrder());
    std::vector<std::string> out;
    for (const CSimpleIniA::Entry& e : names) {
        out.emplace_back(e.pItem);
    }
    return out;
}

namespace {

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

}  // namespace

bool IniDocument::IsWritableSection(const char* section) {
    if (section == nullptr) {
        return false;
    }
    const size_t n = std::strlen(section);
    if (n > 0 && (IsBlank(section[0]) || IsBlank(section[n - 1]))) {
        return false;
    }
    return std::strpbrk(section, "]\r\n") == nullptr;
}

bool IniDocument::IsWritableKey(const char* key) {
    if (key == nullptr || key[0] == '\0') {
        return false;
    }
    const size_t n = std::strlen(key);
    if (IsBlank(key[0]) || IsBlank(key[n - 1]) || key[0] == ';' || key[0] == '#' || key[0] == '[' ||
        std::strncmp(key, "\xEF\xBB\xBF", 3) == 0) {
        return false;
    }
    return std::strpbrk(key, "=\r\n") == nullptr;
}

bool IniDocument::IsWritableValue(const char* value) {
    return value != nullptr && std::strpbrk(value, "\r\n") == nullptr;
}

}  // namespace plat::host
