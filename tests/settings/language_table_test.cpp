/*
 * Checks, on the fixture's emulated disk, that a LanguageTable built with no arguments picks its
 * section of the language file by the registry's Language value, and falls back to the section
 * that Default points to when the first one is empty. Each row writes both files afresh before it
 * builds the table, since the table takes its entries from what is there then. A second test needs
 * no disk: it checks how the language file's path is derived from the program's path.
 */
#include "settings/language_table.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "platform/portable/control.h"
#include "tests/settings/disk_fixture.h"

namespace {

using LanguageTableTest = DiskFixture;

TEST_F(LanguageTableTest, LoadsTheConfiguredSectionOrTheFallback) {
    // 1100 characters of two bytes each. The expected text keeps 2046 bytes, which is 1023 whole
    // characters, so the limit counts characters and no pair is split.
    std::string cyrillic;
    for (int i = 0; i < 1100; ++i) {
        cyrillic += "\xD0\x96";
    }
    struct Row {
        const char* name;
        const char* language;  // registry value, null when missing
        std::string file;      // the language file, empty when missing
        std::map<std::string, std::string> entries;
    } rows[] = {
        {"10 when the registry has none",
         nullptr,
         "[Language_0]\nA=zero\n[Language_10]\nA=ten\nB=zehn\n[Default]\nLanguage=0\n",
         {{"A", "ten"}, {"B", "zehn"}}},
        {"empty section: the suffix of Default",
         "dword:3",
         "[Language_3]\n[Language_EN]\nA=en\nB=\n[Default]\nLanguage=EN\n",
         {{"A", "en"}, {"B", ""}}},
        {"empty section, no Default: empty", "dword:3", "[Language_3]\n[Language_EN]\nA=en\n", {}},
        {"no file: empty", "dword:3", "", {}},
        {"suffix cut to 7 characters",
         "dword:3",
         "[Default]\nLanguage=ABCDEFGHIJ\n[Language_ABCDEFG]\nk=v\n",
         {{"k", "v"}}},
        {"values cut to 1023 characters",
         nullptr,
         "[Language_10]\nk=" + std::string(1100, 'v') + "\nc=" + cyrillic + "\n",
         {{"k", std::string(1023, 'v')}, {"c", cyrillic.substr(0, 2046)}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A row with a null or empty input wants that file missing, so what the row before wrote
        // must go first.
        std::filesystem::remove(Host("Registry.ini"));
        std::filesystem::remove(Host("Apps/Orvetta/QZOrvetta_Language.ini"));
        if (row.language != nullptr) {
            Put("Registry.ini", std::string("[HKEY_CURRENT_USER\\Software\\Shell\\Lang]\n") +
                                    "Language=" + row.language + "\n");
        }
        if (!row.file.empty()) {
            Put("Apps/Orvetta/QZOrvetta_Language.ini", row.file);
        }
        LanguageTable table;
        // The count catches surplus entries; the loop below catches missing or wrong ones.
        EXPECT_EQ(table.Count(), row.entries.size());
        for (const auto& [key, value] : row.entries) {
            std::string found;
            EXPECT_TRUE(table.Lookup(key, &found)) << key;
            EXPECT_EQ(found, value) << key;
        }
    }
}

TEST(LanguageFilePath, CutsTheExtensionOfTheFileNameOnly) {
    struct Row {
        const char* program;
        const char* file;
    } rows[] = {
        {"\\Apps\\Orvetta\\QZOrvetta.exe", "\\Apps\\Orvetta\\QZOrvetta_Language.ini"},
        {"\\Apps\\Or.vetta\\QZOrvetta", "\\Apps\\Or.vetta\\QZOrvetta_Language.ini"},
        {"\\Apps\\a.b.exe", "\\Apps\\a.b_Language.ini"},
        {"QZOrvetta", "QZOrvetta_Language.ini"},
    };
    // In \Apps\Or.vetta\QZOrvetta the dot of the folder stays, and in a.b.exe just the last dot
    // starts the extension.
    for (const Row& row : rows) {
        EXPECT_EQ(LanguageTable::LanguageFilePath(row.program), row.file) << row.program;
    }
    // 246 + "_Language.ini" is 259 characters: it fits; one more does not.
    EXPECT_EQ(LanguageTable::LanguageFilePath(std::string(246, 'a') + ".exe").size(), 259u);
    EXPECT_EQ(LanguageTable::LanguageFilePath(std::string(247, 'a') + ".exe"), "");
}

}  // namespace
