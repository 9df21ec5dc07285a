// The only user of SimpleIni: everything that knows its types stays here.
#include "platform/portable/ini_document.h"

// Byte strings as they are (UTF-8 is passed through unchanged); the template
// bodies are compiled here, the library's own build is not linked.
#define SI_NO_CONVERSION
#define SI_IMPLEMENTATION
#include <SimpleIni.h>

#include <cstring>
#include <utility>

#include "base/ascii_case.h"

namespace plat::host {
namespace {

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

// True when text has an outer space or tab, or is itself wrapped in double
// quotes: such a value is stored in quotes so that it reads back unchanged.
bool NeedsQuotes(const char* text) {
    const size_t n = std::strlen(text);
    if (n == 0) {
        return false;
    }
    if (IsBlank(text[0]) || IsBlank(text[n - 1])) {
        return true;
    }
    return n >= 2 && text[0] == '"' && text[n - 1] == '"';
}

std::string Unquote(const char* stored) {
    const size_t n = std::strlen(stored);
    if (n >= 2 && stored[0] == '"' && stored[n - 1] == '"') {
        return std::string(stored + 1, n - 2);
    }
    return std::string(stored, n);
}

enum class LineKind { kBlank, kComment, kSection, kKey, kOther };

// How the parser sees one line (without its line end).
LineKind Classify(const std::string& line) {
    size_t i = 0;
    while (i < line.size() && (IsBlank(line[i]) || line[i] == '\r')) {
        ++i;
    }
    if (i == line.size()) {
        return LineKind::kBlank;
    }
    const char c = line[i];
    if (c == ';' || c == '#') {
        return LineKind::kComment;
    }
    if (c == '[') {
        return line.find(']', i) != std::string::npos ? LineKind::kSection : LineKind::kOther;
    }
    const size_t eq = line.find('=', i);
    if (eq == std::string::npos || eq == i) {
        return LineKind::kOther;
    }
    return LineKind::kKey;
}

// The lines of the text. A UTF-8 signature that begins a line (after any
// spaces), as in files put one after the other, is not part of the line.
std::vector<std::string> SplitLines(const char* data, size_t size) {
    std::vector<std::string> lines;
    std::string line;
    auto add = [&lines](std::string& text) {
        size_t start = 0;
        for (;;) {
            while (start < text.size() && IsBlank(text[start])) {
                ++start;
            }
            if (text.compare(start, 3, "\xEF\xBB\xBF") != 0) {
                break;
            }
            text.erase(start, 3);
        }
        lines.push_back(text);
    };
    for (size_t i = 0; i < size; ++i) {
        const char c = data[i];
        if (c == '\n' || c == '\r') {
            add(line);
            line.clear();
            if (c == '\r' && i + 1 < size && data[i + 1] == '\n') {
                ++i;
            }
        } else {
            line.push_back(c);
        }
    }
    if (!line.empty()) {
        add(line);
    }
    return lines;
}

}  // namespace

struct IniDocument::Impl {
    CSimpleIniA ini{true, false, false};
    // The comments after the last section or key, which the parser does not
    // attach to anything: kept here and written after everything else.
    std::vector<std::string> tail;
    bool crlf = false;
    bool signature = false;
    // The ordered key names of the last section asked for.
    bool cacheValid = false;
    std::string cacheSection;
    std::vector<const char*> cacheKeys;

    void Clear() {
        ini.Reset();
        ini.SetUnicode(true);
        ini.SetSpaces(false);
        tail.clear();
        crlf = false;
        signature = false;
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
    if (size >= 3 && std::memcmp(data, "\xEF\xBB\xBF", 3) == 0) {
        impl_->signature = true;
        data += 3;
        size -= 3;
    }
    const char* firstEnd = static_cast<const char*>(std::memchr(data, '\n', size));
    impl_->crlf = firstEnd != nullptr && firstEnd > data && firstEnd[-1] == '\r';

    // Lines that are neither blank, a comment, a section nor a key are left
    // out before parsing: a broken section line ("[name" without "]") would
    // otherwise leave the parser's section name running into later lines.
    std::vector<std::string> lines;
    std::vector<LineKind> kinds;
    for (std::string& line : SplitLines(data, size)) {
        const LineKind kind = Classify(line);
        if (kind != LineKind::kOther) {
            lines.push_back(std::move(line));
            kinds.push_back(kind);
        }
    }

    // The layout of the original: spacing around '=' and the trailing
    // comments.
    size_t lastEntry = lines.size();
    bool spacingSeen = false;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (kinds[i] == LineKind::kSection || kinds[i] == LineKind::kKey) {
            lastEntry = i;
        }
        if (kinds[i] == LineKind::kKey && !spacingSeen) {
            const size_t eq = lines[i].find('=');
            impl_->ini.SetSpaces(IsBlank(lines[i][eq - 1]));
            spacingSeen = true;
        }
    }
    size_t tailFrom = lastEntry + 1;
    if (lastEntry == lines.size()) {
        // No entry at all: the parser keeps the comment at the very top (up
        // to the first line that is not a comment) as the file's comment.
        tailFrom = 0;
        while (tailFrom < lines.size() && !lines[tailFrom].empty() &&
               (lines[tailFrom][0] == ';' || lines[tailFrom][0] == '#')) {
            ++tailFrom;
        }
    }
    size_t first = lines.size();
    size_t last = 0;
    for (size_t i = tailFrom; i < lines.size(); ++i) {
        if (kinds[i] == LineKind::kComment) {
            first = first == lines.size() ? i : first;
            last = i;
        }
    }
    for (size_t i = first; i < lines.size() && i <= last; ++i) {
        impl_->tail.push_back(kinds[i] == LineKind::kComment ? lines[i] : std::string());
    }

    std::string parsed;
    parsed.reserve(size);
    for (const std::string& line : lines) {
        parsed += line;
        parsed += '\n';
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
        *value = Unquote(stored);
    }
    return true;
}

IniDocument::SetResult IniDocument::Set(const char* section, const char* key, const char* value) {
    if (!IsWritableSection(section) || !IsWritableKey(key) || !IsWritableValue(value)) {
        return SetResult::kRefused;
    }
    const std::string stored =
        NeedsQuotes(value) ? "\"" + std::string(value) + "\"" : std::string(value);
    const char* old = impl_->ini.GetValue(section, key, nullptr);
    if (old != nullptr && stored == old) {
        return SetResult::kUnchanged;
    }
    impl_->cacheValid = false;
    if (impl_->ini.SetValue(section, key, stored.c_str()) < 0) {
        return SetResult::kRefused;
    }
    return SetResult::kChanged;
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

std::string IniDocument::Save() const {
    std::string text;
    if (impl_->ini.Save(text, impl_->signature) < 0) {
        return std::string();
    }
    if (!impl_->tail.empty()) {
        if (!text.empty()) {
            text += "\n";
        }
        for (const std::string& line : impl_->tail) {
            text += line;
            text += "\n";
        }
    }
    if (!impl_->crlf) {
        return text;
    }
    std::string out;
    out.reserve(text.size() + text.size() / 16);
    for (char c : text) {
        if (c == '\n') {
            out += '\r';
        }
        out += c;
    }
    return out;
}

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
