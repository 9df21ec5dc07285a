// The bytes of a whole profile file, then every operation on it: reads of
// every key into small buffers, and writes taken from the input, each of
// which must change only the bytes of one line (or add lines), read back as
// written and leave every other entry's value as it was.
#include <strings.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "platform/host/ini_memory.h"
#include "platform/ini_profile.h"
#include "platform/portable/ini_document.h"
#include "settings/settings_text.h"

namespace {

using plat::IniProfile;

struct Entry {
    std::string section;
    std::string key;
    std::string value;
};

std::vector<Entry> AllEntries(const std::string& bytes) {
    plat::host::IniDocument doc;
    std::vector<Entry> out;
    if (!doc.Load(bytes.data(), bytes.size())) {
        return out;
    }
    for (const std::string& section : doc.SectionNames()) {
        const uint32_t n = doc.KeyCount(section.c_str());
        for (uint32_t i = 0; i < n && i < 512; ++i) {
            const char* key = doc.KeyName(section.c_str(), i);
            FUZZ_CHECK(key != nullptr);
            Entry e{section, key, {}};
            FUZZ_CHECK(doc.Get(section.c_str(), key, &e.value));
            out.push_back(e);
        }
        FUZZ_CHECK(doc.KeyName(section.c_str(), n) == nullptr);
    }
    return out;
}

bool SameName(const std::string& a, const std::string& b) {
    return a.size() == b.size() && strncasecmp(a.c_str(), b.c_str(), a.size()) == 0;
}

// The bytes an edit took out of the text: the part between the longest
// common beginning and end.
std::string Removed(const std::string& before, const std::string& after) {
    size_t head = 0;
    while (head < before.size() && head < after.size() && before[head] == after[head]) {
        ++head;
    }
    size_t tail = 0;
    while (tail < before.size() - head && tail < after.size() - head &&
           before[before.size() - 1 - tail] == after[after.size() - 1 - tail]) {
        ++tail;
    }
    return before.substr(head, before.size() - head - tail);
}

void BoundedReads(IniProfile::Handle h, const Entry& e) {
    for (size_t size : {0u, 1u, 2u, 3u, 5u, 8u}) {
        char buffer[16];
        std::memset(buffer, 0x55, sizeof buffer);
        const int n = IniProfile::ReadString(h, e.section.c_str(), e.key.c_str(), buffer, size);
        FUZZ_CHECK(n >= 0);
        FUZZ_CHECK(static_cast<size_t>(n) <= e.value.size());
        if (size > 0) {
            FUZZ_CHECK(static_cast<size_t>(n) < size && buffer[n] == '\0');
            FUZZ_CHECK(std::memcmp(buffer, e.value.data(), static_cast<size_t>(n)) == 0);
        }
        for (size_t i = size; i < sizeof buffer; ++i) {
            FUZZ_CHECK(buffer[i] == 0x55);
        }
    }
    for (size_t chars : {1u, 2u, 8u}) {
        char buffer[SettingsText::BufferBytes(8)];
        const int n = SettingsText::ReadText(h, e.section.c_str(), e.key.c_str(), buffer, chars);
        FUZZ_CHECK(n >= 0 && static_cast<size_t>(n) < sizeof buffer);
        FUZZ_CHECK(SettingsText::WideLength(buffer) <= chars - 1);
    }
    int32_t value = 0;
    IniProfile::ReadInt(h, e.section.c_str(), e.key.c_str(), &value);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The last bytes (after a 0xFF byte) choose the writes; the rest is the
    // file.
    const auto* text = reinterpret_cast<const char*>(data);
    const void* split = std::memchr(data, 0xFF, size);
    const size_t fileSize =
        split != nullptr ? static_cast<size_t>(static_cast<const uint8_t*>(split) - data) : size;
    const std::string file(text, fileSize);
    const std::string writes =
        fileSize < size ? std::string(text + fileSize + 1, size - fileSize - 1) : std::string();

    IniProfile::Handle h = plat::host::OpenIniFromBytes(file.data(), file.size());
    if (h == nullptr) {
        FUZZ_CHECK(file.size() > plat::host::IniDocument::kMaxBytes ||
                   std::memchr(file.data(), '\0', file.size()) != nullptr);
        return 0;
    }
    std::vector<Entry> entries = AllEntries(file);
    for (size_t i = 0; i < entries.size() && i < 256; ++i) {
        BoundedReads(h, entries[i]);
    }
    FUZZ_CHECK(IniProfile::ReadInt(h, "no such", "key", nullptr) == -1);

    // Writes: "section\nkey\nvalue\n" triples; refused ones change nothing.
    std::vector<std::string> parts;
    size_t from = 0;
    while (from <= writes.size() && parts.size() < 30) {
        size_t end = writes.find('\n', from);
        end = end == std::string::npos ? writes.size() : end;
        parts.push_back(writes.substr(from, end - from));
        from = end + 1;
    }
    for (size_t i = 0; i + 2 < parts.size(); i += 3) {
        const char* section = parts[i].c_str();
        const char* key = parts[i + 1].c_str();
        // What is written is the text up to a NUL byte.
        const std::string value = parts[i + 2].c_str();
        const std::string old = plat::host::IniToBytes(h);
        const std::vector<Entry> oldEntries = AllEntries(old);
        IniProfile::WriteString(h, section, key, value.c_str());
        const std::string now = plat::host::IniToBytes(h);
        const bool writable = plat::host::IniDocument::IsWritableSection(section) &&
                              plat::host::IniDocument::IsWritableKey(key) &&
                              plat::host::IniDocument::IsWritableValue(value.c_str());
        if (!writable || now.size() > plat::host::IniDocument::kMaxBytes) {
            FUZZ_CHECK(now == old || writable);
            continue;
        }
        if (now == old) {
            // Refused for the size bound, or the value was already there.
            continue;
        }
        // One line's value replaced, or lines added: nothing taken out
        // crosses a line end.
        const std::string removed = Removed(old, now);
        FUZZ_CHECK(removed.find_first_of("\r\n") == std::string::npos);
        char buffer[256];
        const int n = IniProfile::ReadString(h, section, key, buffer, sizeof buffer);
        FUZZ_CHECK(n >= 0);
        if (value.size() < sizeof buffer) {
            FUZZ_CHECK(value == buffer);
        }
        // Every other entry keeps its value.
        const std::vector<Entry> newEntries = AllEntries(now);
        for (const Entry& e : oldEntries) {
            if (SameName(e.section, section) && SameName(e.key, key)) {
                continue;
            }
            std::string seen;
            plat::host::IniDocument doc;
            FUZZ_CHECK(doc.Load(now.data(), now.size()));
            FUZZ_CHECK(doc.Get(e.section.c_str(), e.key.c_str(), &seen) && seen == e.value);
        }
        FUZZ_CHECK(newEntries.size() == oldEntries.size() ||
                   newEntries.size() == oldEntries.size() + 1);
    }
    if (writes.empty()) {
        FUZZ_CHECK(plat::host::IniToBytes(h) == file);
    }
    IniProfile::Close(h);
    return 0;
}
