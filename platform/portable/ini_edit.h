// The lines of an INI file as the reader sees them, and the edit of one value
// in place: every other byte of the file stays as it is (other entries, a
// second entry of the same key, comments, lines the reader ignores, blank
// lines, line ends, a UTF-8 signature, the spacing around '=').
//
// A line ends at "\r\n", "\n" or a lone "\r". Blanks (space, tab) and UTF-8
// signatures at the start of a line are skipped. Then a line is blank, a
// comment (';' or '#'), a section ("[name]", anything after ']' ignored), an
// entry ("key=value", the key not empty) or something else, which the reader
// ignores (a "[name" without ']' starts no section). Names and values are
// trimmed of blanks; names are matched without regard to ASCII letter case.
// When a key appears more than once in a section (or in two lines of the same
// section name), the last one counts.
#pragma once

#include <cstddef>
#include <string>

namespace plat::host {

enum class IniLineKind { kBlank, kComment, kSection, kKey, kOther };

struct IniLine {
    IniLineKind kind = IniLineKind::kBlank;
    size_t start = 0;  // the first byte after the leading blanks and signatures
    size_t end = 0;    // the end of the line's text (its line end excluded)
    size_t next = 0;   // where the next line begins (after the line end)
};

// The line that begins at pos (< size).
IniLine ReadIniLine(const char* data, size_t size, size_t pos);

enum class IniEditResult { kRefused, kUnchanged, kChanged };

// Sets section/key to value in the text of a whole INI file. An existing
// entry (the last one, see above) gets the new value in place of the old
// one. A missing key is added after the last entry of its section's last
// heading (or after the heading), a missing section at the end of the file,
// with the file's own line end (LF in a file that has none) and its spacing
// around '='. A value with outer blanks, or one wrapped in double quotes, is
// written in double quotes (the reader takes them off).
// Refused, and text unchanged, when the names or the value cannot be written
// as one line, or the text or the result is not a file the reader accepts
// (a NUL byte, more than IniDocument::kMaxBytes).
IniEditResult SetIniValue(std::string* text, const char* section, const char* key,
                          const char* value);

// The value as a line stores it, and back.
std::string QuoteIniValue(const char* value);
std::string UnquoteIniValue(const char* stored, size_t size);

}  // namespace plat::host
