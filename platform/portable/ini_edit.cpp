/*
 * Finds and rewrites one value in the text of an INI file without touching the bytes around it.
 * SetIniValue walks the text once with ReadIniLine, which classifies each line and says where the
 * next begins, and notes byte offsets rather than copies. From these offsets it builds the new
 * text: a value replaced, an entry inserted, or a section added at the end. The caller's string
 * changes only in the final swap, so each earlier return leaves it as it was.
 */
#include "platform/portable/ini_edit.h"

#include <cstring>
#include <string_view>

#include "base/ascii_case.h"
#include "platform/portable/ini_document.h"

namespace plat::host {
namespace {

// The array also holds a terminating zero, so comparisons name the length 3 instead of using
// sizeof.
constexpr const char kSignature[] = "\xEF\xBB\xBF";

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

// [from, to) without its outer blanks.
void Trim(const char* data, size_t* from, size_t* to) {
    while (*from < *to && IsBlank(data[*from])) {
        ++*from;
    }
    while (*to > *from && IsBlank(data[*to - 1])) {
        --*to;
    }
}

bool SameName(const char* data, size_t from, size_t to, const char* name) {
    return base::EqualsIgnoringCase(std::string_view(data + from, to - from), name);
}

// The name of a section line.
void SectionName(const char* data, const IniLine& line, size_t* from, size_t* to) {
    *from = line.start + 1;
    *to = static_cast<const char*>(std::memchr(data + *from, ']', line.end - *from)) - data;
    // The first ']' ends the name: "[ A ]x" gives "A". Only kSection lines may come here, because
    // ReadIniLine has then made sure that memchr finds a ']'.
    Trim(data, from, to);
}

}  // namespace

// With pos < size, next is past pos even for an empty line, which is what ends a loop that steps
// from next to next.
IniLine ReadIniLine(const char* data, size_t size, size_t pos) {
    IniLine line;
    size_t end = pos;
    while (end < size && data[end] != '\n' && data[end] != '\r') {
        ++end;
    }
    line.end = end;
    line.next = end;
    if (line.next < size) {
        // For "a\r\nb" end is 1 and next is 3. At the end of the text without a line end, next
        // stays equal to end, and SetIniValue tests for that.
        line.next += data[end] == '\r' && end + 1 < size && data[end + 1] == '\n' ? 2 : 1;
    }
    size_t i = pos;
    for (;;) {
        while (i < end && IsBlank(data[i])) {
            ++i;
        }
        // The length test keeps memcmp inside this line. The loop goes round again after a
        // signature because blanks or another signature may follow it.
        if (end - i < 3 || std::memcmp(data + i, kSignature, 3) != 0) {
            break;
        }
        i += 3;
    }
    line.start = i;
    if (i == end) {
        line.kind = IniLineKind::kBlank;
    } else if (data[i] == ';' || data[i] == '#') {
        line.kind = IniLineKind::kComment;
    } else if (data[i] == '[') {
        line.kind = std::memchr(data + i, ']', end - i) != nullptr ? IniLineKind::kSection
                                                                   : IniLineKind::kOther;
    } else {
        const void* eq = std::memchr(data + i, '=', end - i);
        // "=x" has its '=' at the start and becomes kOther. A kKey line therefore has a byte
        // before its '=', which SetIniValue reads.
        line.kind = eq != nullptr && eq != data + i ? IniLineKind::kKey : IniLineKind::kOther;
    }
    return line;
}

std::string QuoteIniValue(const char* value) {
    const size_t n = std::strlen(value);
    // A value already in quotes gets a second pair, since reading takes one off: "a" with its
    // quotes would otherwise come back as a bare a. A single quote character alone needs none.
    const bool quote = n > 0 && (IsBlank(value[0]) || IsBlank(value[n - 1]) ||
                                 (n >= 2 && value[0] == '"' && value[n - 1] == '"'));
    return quote ? "\"" + std::string(value, n) + "\"" : std::string(value, n);
}

std::string UnquoteIniValue(const char* stored, size_t size) {
    if (size >= 2 && stored[0] == '"' && stored[size - 1] == '"') {
        return std::string(stored + 1, size - 2);
    }
    return std::string(stored, size);
}

IniEditResult SetIniValue(std::string* text, const char* section, const char* key,
                          const char* value) {
    if (text == nullptr || !IniDocument::IsWritableSection(section) ||
        !IniDocument::IsWritableKey(key) || !IniDocument::IsWritableValue(value) ||
        text->size() > IniDocument::kMaxBytes || text->find('\0') != std::string::npos) {
        return IniEditResult::kRefused;
    }
    const char* data = text->data();
    const size_t size = text->size();

    // One pass: the last entry of the key in the section, where a new entry
    // of the section would go, and the file's line end and spacing.
    bool inSection = section[0] == '\0';
    // An empty section name means the entries before the first heading, so the search begins
    // inside that section.
    bool sectionSeen = inSection;
    size_t insertAfter = std::string::npos;  // the line a new entry follows
    size_t valueFrom = std::string::npos;
    size_t valueTo = 0;
    std::string lineEnd;
    int spaced = -1;  // 1 when the first entry has blanks around '='
    IniLine last;
    for (size_t pos = 0; pos < size; pos = last.next) {
        const IniLine line = ReadIniLine(data, size, pos);
        if (lineEnd.empty() && line.next > line.end) {
            lineEnd.assign(data + line.end, line.next - line.end);
        }
        if (line.kind == IniLineKind::kSection) {
            size_t from = 0;
            size_t to = 0;
            SectionName(data, line, &from, &to);
            // Set anew at each heading, so a section that appears twice is searched in both
            // places.
            inSection = SameName(data, from, to, section);
            if (inSection) {
                sectionSeen = true;
                insertAfter = pos;
            }
        } else if (line.kind == IniLineKind::kKey) {
            const size_t eq = static_cast<const char*>(
                                  std::memchr(data + line.start, '=', line.end - line.start)) -
                              data;
            // The first entry of the whole file decides, whatever its section, and only by the
            // byte before its '='.
            if (spaced < 0) {
                spaced = IsBlank(data[eq - 1]) ? 1 : 0;
            }
            size_t from = line.start;
            size_t to = eq;
            Trim(data, &from, &to);
            if (inSection) {
                insertAfter = pos;
                // No break here: a later match overwrites the offsets, which makes the last entry
                // win.
                if (SameName(data, from, to, key)) {
                    valueFrom = eq + 1;
                    valueTo = line.end;
                    Trim(data, &valueFrom, &valueTo);
                }
            }
        }
        last = line;
    }
    if (lineEnd.empty()) {
        lineEnd = "\n";
    }
    const std::string stored = QuoteIniValue(value);

    std::string out;
    if (valueFrom != std::string::npos) {
        // Compared without quotes, so an entry that already reads as the wanted value keeps its
        // quoting.
        if (UnquoteIniValue(data + valueFrom, valueTo - valueFrom) == value) {
            return IniEditResult::kUnchanged;
        }
        out.reserve(size + stored.size());
        out.append(data, valueFrom).append(stored).append(data + valueTo, size - valueTo);
    } else {
        const std::string entry = key + std::string(spaced == 1 ? " = " : "=") + stored;
        if (sectionSeen && insertAfter != std::string::npos) {
            // For "[A]\nx=1\n\n[B]\n" the new y=2 goes in at offset 8, right after x=1 and before
            // the blank line.
            const IniLine after = ReadIniLine(data, size, insertAfter);
            out.assign(data, after.next);
            if (after.next == after.end) {
                // The last line of a file without a final line end.
                out.append(lineEnd).append(entry);
            } else {
                out.append(entry).append(lineEnd);
            }
            out.append(data + after.next, size - after.next);
        } else if (sectionSeen) {
            // Entries before any section heading: at the top, after the
            // file's signature.
            const size_t top = size >= 3 && std::memcmp(data, kSignature, 3) == 0 ? 3 : 0;
            // The signature must stay the first three bytes, so the entry goes behind it.
            out.assign(data, top).append(entry).append(lineEnd).append(data + top, size - top);
        } else {
            out.assign(data, size);
            // An unfinished last line is closed first, or the heading would be glued to it. Empty
            // text needs no such line end.
            if (size > 0 && last.next == last.end) {
                out.append(lineEnd);
            }
            out.append("[").append(section).append("]").append(lineEnd);
            out.append(entry).append(lineEnd);
        }
    }
    if (out.size() > IniDocument::kMaxBytes) {
        return IniEditResult::kRefused;
    }
    // data points into the old text, so nothing may use it after the swap.
    text->swap(out);
    return IniEditResult::kChanged;
}

}  // namespace plat::host
