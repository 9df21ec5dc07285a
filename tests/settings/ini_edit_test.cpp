/*
 * Checks the in-place edit of a single INI value on plain strings, with no disk involved. A table
 * gives the text before and after an edit together with the expected result code, and texts that
 * were not refused are loaded again with IniDocument, so that editor and reader must agree on what
 * the key now holds. A second test pins the size limit the two share.
 */
#include "platform/portable/ini_edit.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/portable/ini_document.h"

namespace {

using plat::host::IniEditResult;

// One value set in the shell's files as they come: only that value's bytes
// change, or one line is added; the reader then sees the value.
TEST(IniEdit, ChangesOneValueAndKeepsEveryOtherByte) {
    // before and after are std::string because one case holds a NUL byte, which needs an explicit
    // length. An existing entry is edited wherever its section occurs, and the last of several
    // duplicates is the one that counts. Only a missing key is added, after the last entry under
    // the section's last heading: with [Run] a=1, [X], [run] b=2 it lands below b=2. A value of
    // one blank is stored as " " in quotes, because the reader drops blanks around a bare value.
    struct Case {
        const char* name;
        std::string before;
        const char* section;
        const char* key;
        const char* value;
        IniEditResult result;
        std::string after;
    } cases[] = {
        {"in place, CRLF kept", "[Run]\r\nexplorer=a\r\nOrvetta=Orvetta\\QZOrvetta.exe\r\n", "Run",
         "Orvetta", " ", IniEditResult::kChanged, "[Run]\r\nexplorer=a\r\nOrvetta=\" \"\r\n"},
        {"the last of two entries counts; other doubles kept",
         "[Run]\nOrvetta=a\nx=1\nx=2\nOrvetta=b\n", "Run", "Orvetta", "c", IniEditResult::kChanged,
         "[Run]\nOrvetta=a\nx=1\nx=2\nOrvetta=c\n"},
        {"odd lines kept", "[Run]\nnot an entry\n=x\n[broken\n\n\n; note\nOrvetta=a\n\n", "run",
         "ORVETTA", "b", IniEditResult::kChanged,
         "[Run]\nnot an entry\n=x\n[broken\n\n\n; note\nOrvetta=b\n\n"},
        {"spacing and case kept", "[ Run ] tail\n  orvetta \t=  old  \n", "Run", "Orvetta", "new",
         IniEditResult::kChanged, "[ Run ] tail\n  orvetta \t=  new  \n"},
        {"empty value", "[Run]\nOrvetta=\n", "Run", "Orvetta", "x", IniEditResult::kChanged,
         "[Run]\nOrvetta=x\n"},
        {"lone CR line ends", "[Run]\rOrvetta=a\r", "Run", "Orvetta", "b", IniEditResult::kChanged,
         "[Run]\rOrvetta=b\r"},
        {"signatures kept", "\xEF\xBB\xBF[Run]\n \xEF\xBB\xBFOrvetta=a\n", "Run", "Orvetta", "b",
         IniEditResult::kChanged, "\xEF\xBB\xBF[Run]\n \xEF\xBB\xBFOrvetta=b\n"},
        {"bytes that are not UTF-8 kept", "[Run]\nNavi=\xFF\xFE\nOrvetta=a\n; caf\xE9\n", "Run",
         "Orvetta", "b", IniEditResult::kChanged, "[Run]\nNavi=\xFF\xFE\nOrvetta=b\n; caf\xE9\n"},
        {"same value quoted: nothing", "[Run]\nOrvetta=\" \"\n", "Run", "Orvetta", " ",
         IniEditResult::kUnchanged, "[Run]\nOrvetta=\" \"\n"},
        {"quotes the reader takes off: nothing", "[Run]\nOrvetta = \"x\"\n", "Run", "Orvetta", "x",
         IniEditResult::kUnchanged, "[Run]\nOrvetta = \"x\"\n"},
        {"new key after the section's last entry, before the next one's comment",
         "[Run]\r\na=1\r\n\r\n; next\r\n[Other]\r\nOrvetta=x\r\n", "Run", "Orvetta", "on",
         IniEditResult::kChanged,
         "[Run]\r\na=1\r\nOrvetta=on\r\n\r\n; next\r\n[Other]\r\nOrvetta=x\r\n"},
        {"new key in the last heading of a section named twice", "[Run]\na=1\n[X]\n[run]\nb=2\n",
         "Run", "Orvetta", "on", IniEditResult::kChanged,
         "[Run]\na=1\n[X]\n[run]\nb=2\nOrvetta=on\n"},
        {"entry under an earlier heading of the section", "[Run]\nOrvetta=a\n[X]\n[RUN]\nb=2\n",
         "Run", "Orvetta", "on", IniEditResult::kChanged, "[Run]\nOrvetta=on\n[X]\n[RUN]\nb=2\n"},
        {"a broken heading starts no section", "[Run]\nx=1\n[Other\nOrvetta=a\n", "Run", "Orvetta",
         "b", IniEditResult::kChanged, "[Run]\nx=1\n[Other\nOrvetta=b\n"},
        {"new key right after a heading without entries", "[Run]\n;Orvetta=a\n", "Run", "Orvetta",
         "b", IniEditResult::kChanged, "[Run]\nOrvetta=b\n;Orvetta=a\n"},
        {"new key after a last line without line end", "[Run]", "Run", "Orvetta", "on",
         IniEditResult::kChanged, "[Run]\nOrvetta=on"},
        {"new key with the file's spacing", "[Run]\r\nexplorer = a\r\n", "Run", "Orvetta", "on",
         IniEditResult::kChanged, "[Run]\r\nexplorer = a\r\nOrvetta = on\r\n"},
        {"new section at the end", "[Other]\nk=v", "Run", "Orvetta", "on", IniEditResult::kChanged,
         "[Other]\nk=v\n[Run]\nOrvetta=on\n"},
        {"empty file", "", "DefaultSetting", "LedStatus", "0", IniEditResult::kChanged,
         "[DefaultSetting]\nLedStatus=0\n"},
        {"entries before any heading", "\xEF\xBB\xBF[Run]\na=1\n", "", "top", "1",
         IniEditResult::kChanged, "\xEF\xBB\xBFtop=1\n[Run]\na=1\n"},
        {"a key that would be two", "[Run]\n", "Run", "a=b", "x", IniEditResult::kRefused,
         "[Run]\n"},
        {"a value that would be two lines", "[Run]\n", "Run", "a", "x\ny=1",
         IniEditResult::kRefused, "[Run]\n"},
        {"a file the reader refuses", std::string("[Run]\0\n", 7), "Run", "a", "x",
         IniEditResult::kRefused, std::string("[Run]\0\n", 7)},
    };
    // Both the result code and the full text are compared: kUnchanged and kRefused must leave each
    // byte as it was, and kChanged must touch nothing beyond the edit.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string text = c.before;
        EXPECT_EQ(plat::host::SetIniValue(&text, c.section, c.key, c.value), c.result);
        EXPECT_EQ(text, c.after);
        // Refused edits have nothing to read back: the value was not stored, and in the NUL case
        // the reader would not load the text at all.
        if (c.result != IniEditResult::kRefused) {
            plat::host::IniDocument doc;
            ASSERT_TRUE(doc.Load(text.data(), text.size()));
            std::string value;
            EXPECT_TRUE(doc.Get(c.section, c.key, &value));
            // Get returns the value without its quotes, so a stored " " compares equal to the
            // single blank that was passed in.
            EXPECT_EQ(value, c.value);
        }
    }
}

TEST(IniEdit, NeverGrowsAFilePastTheReadersBound) {
    const size_t max = plat::host::IniDocument::kMaxBytes;
    // The text before the filler is 9 bytes ("[a]\n" and "k=x\n" are 4 each, then ";"), and the
    // last line end is 1, so max - 10 filler bytes give exactly max.
    std::string text = "[a]\nk=x\n;" + std::string(max - 10, 'f') + "\n";
    ASSERT_EQ(text.size(), max);
    const std::string before = text;
    // Replacing x by yy would make max + 1 bytes, which the reader would refuse to load later; the
    // edit is turned down and the text stays as it was.
    EXPECT_EQ(plat::host::SetIniValue(&text, "a", "k", "yy"), IniEditResult::kRefused);
    EXPECT_EQ(text, before);
    // One byte for one byte keeps the size at max, which is still allowed: the bound is inclusive.
    EXPECT_EQ(plat::host::SetIniValue(&text, "a", "k", "y"), IniEditResult::kChanged);
}

}  // namespace
