/*
 * Tests the profile handle through its life: Open reads a file, writes collect on the handle and
 * are visible to its own reads, Flush merges them into the file on disk, and Close ends it. The
 * IniProfileTest cases use the temporary disk and check which bytes, or which file, a flush leaves
 * behind. The IniProfileMemory cases build a handle from bytes, or use a null one, and check
 * parsing, buffer limits, name rules and failure results without a disk.
 */
#include "platform/ini_profile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "platform/host/ini_memory.h"
#include "tests/settings/disk_fixture.h"

namespace {

using plat::IniProfile;

// The lines that carry something, in order (the writer chooses its own
// blank lines).
std::vector<std::string> Lines(const std::string& text) {
    // Blank lines and the CR of a CRLF line end are dropped, so comparisons made through this
    // helper say nothing about either. Tests that care about exact bytes compare the whole text
    // instead.
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        if (!line.empty()) {
            lines.push_back(line);
        }
    }
    return lines;
}

using IniProfileTest = DiskFixture;

// A flush changes the lines of its writes and keeps every other byte; the
// handle reads what it wrote, before and after the flush.
TEST_F(IniProfileTest, FlushKeepsEveryOtherByte) {
    // The unclosed "[broken section" starts no section, so the two Navi lines below it still
    // belong to [Run]. The last line has no line end, which matters once a section is appended.
    const std::string shell =
        "; The shell's start list\r\n"
        "[Run]\r\n"
        "explorer = \\Windows\\explorer.exe\r\n"
        "Orvetta = Orvetta\\QZOrvetta.exe\r\n"
        "[broken section\r\n"
        "Navi=\\Navi\\navi.exe\r\n"
        "Navi=\\Navi\\navi2.exe\r\n"
        "not an entry\r\n"
        "\r\n"
        "[Other]\r\n"
        "k=v\r\n"
        "; end of list";
    Put("Apps/index.ini", shell);
    // The path differs in case from the file on the host, so the lookup has to ignore case for
    // this to open the existing file; otherwise it would start out empty.
    IniProfile::Handle h = IniProfile::Open("\\APPS\\Index.ini");
    ASSERT_NE(h, nullptr);
    IniProfile::WriteString(h, "run", "ORVETTA", " ");
    IniProfile::WriteString(h, "Run", "New", "x");
    // No [Fresh] exists, so the flush must first end the last comment line with CRLF and then
    // append the heading and the entry, using the CRLF and the spaces around = found in the file.
    IniProfile::WriteInt(h, "Fresh", "a", -7);
    char value[8];
    EXPECT_EQ(IniProfile::ReadString(h, "Run", "New", value, sizeof value), 1);
    EXPECT_TRUE(IniProfile::Flush(h));
    EXPECT_STREQ(IniProfile::FlushError(h), "");
    // The file now holds a quoted blank, but the length returned is 1: the quotes are storage only
    // and don't reach the caller.
    EXPECT_EQ(IniProfile::ReadString(h, "Run", "Orvetta", value, sizeof value), 1);
    EXPECT_STREQ(value, " ");
    IniProfile::Close(h);
    const std::string text = Get("Apps/index.ini");
    // New goes after the last entry of [Run], the second Navi line, and before "not an entry",
    // which is no entry and so does not move the insertion point. Both Navi duplicates stay.
    EXPECT_EQ(text,
              "; The shell's start list\r\n"
              "[Run]\r\n"
              "explorer = \\Windows\\explorer.exe\r\n"
              "Orvetta = \" \"\r\n"
              "[broken section\r\n"
              "Navi=\\Navi\\navi.exe\r\n"
              "Navi=\\Navi\\navi2.exe\r\n"
              "New = x\r\n"
              "not an entry\r\n"
              "\r\n"
              "[Other]\r\n"
              "k=v\r\n"
              "; end of list\r\n"
              "[Fresh]\r\n"
              "a = -7\r\n");

    // Written back as it is, the file is not touched.
    struct stat before {};
    ASSERT_EQ(stat(Host("Apps/index.ini").c_str(), &before), 0);
    h = IniProfile::Open("\\Apps\\index.ini");
    // The second write to the same key replaces the first, so only the final value counts at the
    // flush. It equals what the file holds, and nothing is left to write.
    IniProfile::WriteString(h, "Run", "Orvetta", "y");
    IniProfile::WriteString(h, "Run", "Orvetta", " ");
    EXPECT_TRUE(IniProfile::Flush(h));
    IniProfile::Close(h);
    struct stat after {};
    ASSERT_EQ(stat(Host("Apps/index.ini").c_str(), &after), 0);
    // A file put in place of the old one would have another inode; the text comparison that
    // follows covers a change made within the same file.
    EXPECT_EQ(before.st_ino, after.st_ino);
    EXPECT_EQ(Get("Apps/index.ini"), text);
}

TEST_F(IniProfileTest, OpenRefusesWhatCannotBeAProfile) {
    // The explicit length carries the bytes past the NUL into the string; built from the bare
    // literal it would end at the NUL and be an ordinary profile.
    Put("Apps/nul.ini", std::string("[a]\nk=1\n\0junk\n", 15));
    // 4 bytes of heading plus 1048576 of filler make 1048580, just over the limit named in the
    // expected reason.
    Put("Apps/big.ini", "[a]\n" + std::string(1u << 20, ';'));
    // The first path is a directory that SetUp made, and the second climbs out of the disk root
    // with "..". The reason stays empty when the open succeeds.
    struct Case {
        const char* path;
        bool opens;
        const char* reason;
    } cases[] = {
        {"\\Apps\\Orvetta", false, "not a file"},
        {"\\Apps\\..\\..\\etc\\x.ini", false, "not a path on the disk"},
        {"\\Apps\\nul.ini", false, "not a profile file: it holds a NUL byte"},
        {"\\Apps\\big.ini", false, "not a profile file: larger than 1048576 bytes"},
        {"\\Apps\\missing.ini", true, ""},  // opens empty
        {nullptr, false, "no path"},
    };
    for (const Case& c : cases) {
        std::string reason;
        IniProfile::Handle h = IniProfile::Open(c.path, &reason);
        EXPECT_EQ(h != nullptr, c.opens) << (c.path ? c.path : "null");
        EXPECT_EQ(reason, c.reason) << (c.path ? c.path : "null");
        // Close also runs for the refused cases, so it has to accept a null handle.
        IniProfile::Close(h);
    }
    // A refused file is never rewritten.
    const std::string before = Get("Apps/nul.ini");
    // The open yields null here, as the table shows, so the write is dropped and the flush reports
    // failure. A handle that opened empty instead would replace the file's content with one key.
    IniProfile::Handle h = IniProfile::Open("\\Apps\\nul.ini");
    IniProfile::WriteInt(h, "a", "k", 2);
    EXPECT_FALSE(IniProfile::Flush(h));
    EXPECT_EQ(Get("Apps/nul.ini"), before);
}

TEST_F(IniProfileTest, MissingFileIsCreatedByTheFirstFlushOnly) {
    IniProfile::Handle h = IniProfile::Open("\\Apps\\Orvetta\\DvrSet.ini");
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(IniProfile::KeyCount(h, "DefaultSetting"), 0u);
    EXPECT_TRUE(IniProfile::Flush(h));  // nothing written: no file
    EXPECT_FALSE(Exists("Apps/Orvetta/DvrSet.ini"));
    IniProfile::WriteInt(h, "DefaultSetting", "LedStatus", 1);
    EXPECT_TRUE(IniProfile::Flush(h));
    IniProfile::Close(h);
    EXPECT_EQ(Lines(Get("Apps/Orvetta/DvrSet.ini")),
              (std::vector<std::string>{"[DefaultSetting]", "LedStatus=1"}));
    // A flush must not leave a temporary file beside the profile.
    for (const auto& e : std::filesystem::directory_iterator(Host("Apps/Orvetta"))) {
        EXPECT_NE(e.path().extension(), ".tmp") << e.path();
    }

    // In a folder that does not exist the flush fails.
    h = IniProfile::Open("\\Nowhere\\x.ini");
    // The missing folder does not show at Open, which treats the file as an empty profile. Only
    // the result of Flush tells the caller that nothing was stored.
    ASSERT_NE(h, nullptr);
    IniProfile::WriteInt(h, "s", "k", 1);
    EXPECT_FALSE(IniProfile::Flush(h));
    IniProfile::Close(h);
}

// The flush applies this handle's writes to the file as it is then: a key
// another program wrote after the open is kept. A write that changes
// nothing leaves the file alone.
TEST_F(IniProfileTest, FlushMergesAndSkipsNeedlessRewrites) {
    Put("Apps/Orvetta/DvrSet.ini", "[DefaultSetting]\nLedStatus=1\n");
    IniProfile::Handle h = IniProfile::Open("\\Apps\\Orvetta\\DvrSet.ini");
    // Stands for another program saving between this handle's open and its flush. Writing back the
    // content read at the open would lose OrvettaClk.
    Put("Apps/Orvetta/DvrSet.ini", "[DefaultSetting]\nLedStatus=1\nOrvettaClk=50\n");
    IniProfile::WriteInt(h, "DefaultSetting", "OrvettaMute", 1);
    EXPECT_TRUE(IniProfile::Flush(h));
    int32_t v = 0;
    // The handle takes over the merged content: it now reads 50, a key that was not in the file
    // when it was opened.
    EXPECT_EQ(IniProfile::ReadInt(h, "DefaultSetting", "OrvettaClk", &v), 0);
    EXPECT_EQ(v, 50);
    IniProfile::Close(h);
    EXPECT_EQ(Lines(Get("Apps/Orvetta/DvrSet.ini")),
              (std::vector<std::string>{"[DefaultSetting]", "LedStatus=1", "OrvettaClk=50",
                                        "OrvettaMute=1"}));

    struct stat before {};
    ASSERT_EQ(stat(Host("Apps/Orvetta/DvrSet.ini").c_str(), &before), 0);
    h = IniProfile::Open("\\Apps\\Orvetta\\DvrSet.ini");
    // Section and key match without regard to case, and the value is already 1, so no second entry
    // is added and no rewrite is due.
    IniProfile::WriteInt(h, "defaultsetting", "LEDSTATUS", 1);
    EXPECT_TRUE(IniProfile::Flush(h));
    IniProfile::Close(h);
    struct stat after {};
    ASSERT_EQ(stat(Host("Apps/Orvetta/DvrSet.ini").c_str(), &after), 0);
    EXPECT_EQ(before.st_ino, after.st_ino);  // not replaced
}

TEST_F(IniProfileTest, ReadOnlyFileKeepsItsContent) {
    Put("Apps/Orvetta/DvrSet.ini", "[DefaultSetting]\nLedStatus=1\n");
    // Only the file is read-only; its folder stays writable, so replacing the file by a rename
    // would still be possible. The flush has to fail all the same and leave the old content.
    ASSERT_EQ(chmod(Host("Apps/Orvetta/DvrSet.ini").c_str(), 0444), 0);
    IniProfile::Handle h = IniProfile::Open("\\Apps\\Orvetta\\DvrSet.ini");
    ASSERT_NE(h, nullptr);
    IniProfile::WriteInt(h, "DefaultSetting", "LedStatus", 0);
    EXPECT_FALSE(IniProfile::Flush(h));
    IniProfile::Close(h);
    EXPECT_EQ(Get("Apps/Orvetta/DvrSet.ini"), "[DefaultSetting]\nLedStatus=1\n");
}

TEST(IniProfileMemory, ReadIntAcceptsOnlyWholeNumbers) {
    // Blanks around the number and a leading sign are accepted, but the whole value must be
    // decimal. 2147483648 is one above INT32_MAX and fails rather than wrapping. "1 ; note" fails
    // because text after a semicolon in a value is part of the value, not a comment.
    struct Case {
        const char* stored;
        int result;
        int32_t value;
    } cases[] = {
        {"5", 0, 5},
        {" -12 ", 0, -12},
        {"+7", 0, 7},
        {"-2147483648", 0, INT32_MIN},
        {"2147483647", 0, INT32_MAX},
        {"2147483648", -1, 0},
        {"abc", -1, 0},
        {"1 ; note", -1, 0},
        {"0x10", -1, 0},
        {"", -1, 0},
        {"-", -1, 0},
    };
    for (const Case& c : cases) {
        const std::string text = std::string("[s]\nk=") + c.stored + "\n";
        IniProfile::Handle h = plat::host::OpenIniFromBytes(text.data(), text.size());
        int32_t value = 0;
        EXPECT_EQ(IniProfile::ReadInt(h, "s", "k", &value), c.result) << c.stored;
        if (c.result == 0) {
            EXPECT_EQ(value, c.value) << c.stored;
        }
        IniProfile::Close(h);
    }
}

TEST(IniProfileMemory, ReadStringNeverPassesTheBuffer) {
    // size counts the terminator, while the result counts the bytes copied before it: abcdef with
    // size 4 gives abc and 3. UTF-8 text is cut at a letter boundary: two 2-byte letters with size
    // 4 leave room for 3 bytes, but only the first letter fits whole, so the result is 2.
    struct Case {
        const char* stored;
        size_t size;
        int result;
        const char* expected;
    } cases[] = {
        {"abcdef", 7, 6, "abcdef"},
        {"abcdef", 4, 3, "abc"},
        {"abcdef", 1, 0, ""},
        {"\xD0\x96\xD0\x96", 4, 2, "\xD0\x96"},  // two 2-byte letters: cut between them
        {"\xD0\x96\xD0\x96", 3, 2, "\xD0\x96"},
        {"\xD0\x96\xD0\x96", 2, 0, ""},  // never half a letter
        {"", 4, 0, ""},
    };
    for (const Case& c : cases) {
        const std::string text = std::string("[s]\nk=") + c.stored + "\n";
        IniProfile::Handle h = plat::host::OpenIniFromBytes(text.data(), text.size());
        char buffer[16];
        // The fill makes a write beyond the given size visible: the bytes from c.size onward must
        // still be Z afterwards. It also means that the string comparison passes only if
        // ReadString wrote the terminator itself.
        std::memset(buffer, 'Z', sizeof buffer);
        EXPECT_EQ(IniProfile::ReadString(h, "s", "k", buffer, c.size), c.result) << c.stored;
        EXPECT_STREQ(buffer, c.expected) << c.stored;
        for (size_t i = c.size; i < sizeof buffer; ++i) {
            EXPECT_EQ(buffer[i], 'Z') << c.stored << " byte " << i;
        }
        IniProfile::Close(h);
    }
}

TEST(IniProfileMemory, KeysInFileOrderAndUnwritableNamesRefused) {
    const std::string text = "[L]\nzeta=1\nAlpha=2\nmid=3\n[M]\n";
    IniProfile::Handle h = plat::host::OpenIniFromBytes(text.data(), text.size());
    IniProfile::WriteString(h, "l", "new", "4");
    IniProfile::WriteString(h, "L", "ALPHA", "5");   // same key, other case
    IniProfile::WriteString(h, "L", "a=b", "x");     // would be another key
    IniProfile::WriteString(h, "L", "c", "x\nd=y");  // would be another line
    IniProfile::WriteString(h, "x]y", "k", "x");     // would end the section name
    IniProfile::WriteString(h, "L", ";k", "x");      // would be a comment
    IniProfile::WriteString(h, "L", "k", nullptr);
    // Three original keys plus "new". The ALPHA write changed the existing entry, and the refused
    // names and values, like the null value, added nothing.
    ASSERT_EQ(IniProfile::KeyCount(h, "l"), 4u);
    const char* expected[] = {"zeta", "Alpha", "mid", "new"};
    for (uint32_t i = 0; i < 4; ++i) {
        EXPECT_STREQ(IniProfile::KeyName(h, "L", i), expected[i]);
    }
    // An index equal to the count gives null, so a caller can also walk the keys until the name is
    // null.
    EXPECT_EQ(IniProfile::KeyName(h, "L", 4), nullptr);
    // A section with a heading but no entries and a section that does not exist both count zero;
    // the count cannot tell them apart.
    EXPECT_EQ(IniProfile::KeyCount(h, "M"), 0u);
    EXPECT_EQ(IniProfile::KeyCount(h, "nope"), 0u);
    // Alpha keeps its place and its spelling from the file although it was written as ALPHA. The
    // new key joins [L] ahead of [M], and no section came from "x]y".
    EXPECT_EQ(Lines(plat::host::IniToBytes(h)),
              (std::vector<std::string>{"[L]", "zeta=1", "Alpha=5", "mid=3", "new=4", "[M]"}));
    IniProfile::Close(h);
}

TEST(IniProfileMemory, NullHandleReadsMissingAndWritesNothing) {
    IniProfile::Handle h = nullptr;
    // The two reads fail differently: ReadInt leaves the caller's variable alone, so a default set
    // beforehand survives, while ReadString empties the buffer, so old text in it is not mistaken
    // for a value. Both return -1, which also sets a missing string apart from an empty one, whose
    // result is 0.
    int32_t v = 42;
    char buffer[4] = "abc";
    EXPECT_EQ(IniProfile::ReadInt(h, "s", "k", &v), -1);
    EXPECT_EQ(v, 42);
    EXPECT_EQ(IniProfile::ReadString(h, "s", "k", buffer, sizeof buffer), -1);
    EXPECT_STREQ(buffer, "");
    IniProfile::WriteInt(h, "s", "k", 1);
    IniProfile::WriteString(h, "s", "k", "x");
    EXPECT_FALSE(IniProfile::Flush(h));
    EXPECT_EQ(IniProfile::KeyCount(h, "s"), 0u);
    EXPECT_EQ(IniProfile::KeyName(h, "s", 0), nullptr);
    IniProfile::Close(h);
}

}  // namespace
