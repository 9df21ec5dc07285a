/*
 * Tests the settings store against files on the fixture's emulated disk: its getters and setters
 * over DvrSet.ini, the shell's index.ini and the registry, and the paths it derives from the
 * program's own path. Those paths are stored, so they have to be computed before a getter or
 * setter is called. The tests of storing are tables whose rows put the files into a known state,
 * empty the recorded traces, make a call and compare the files and traces. The speaker mode is
 * cached across calls and has to be reset between cases.
 */
#include "settings/settings_store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>

#include <functional>
#include <string>
#include <vector>

#include "dvrlink/dvr_driver.h"
#include "platform/ini_profile.h"
#include "platform/portable/control.h"
#include "tests/settings/disk_fixture.h"

namespace {

using plat::IniProfile;

// The stored text of a key, or "<missing>".
std::string Stored(const char* path, const char* section, const char* key) {
    IniProfile::Handle h = IniProfile::Open(path);
    char value[512];
    // A negative length means that the key is missing, which keeps a missing key apart from one
    // stored blank.
    const int n = IniProfile::ReadString(h, section, key, value, sizeof value);
    IniProfile::Close(h);
    return n < 0 ? "<missing>" : value;
}

// Builds the text of Registry.ini; an empty argument leaves out its whole section, so that the
// value is missing rather than blank.
std::string Registry(const std::string& speaker, const std::string& language) {
    std::string text;
    if (!speaker.empty()) {
        text += "[HKEY_LOCAL_MACHINE\\Drivers\\BuiltIn\\DVR]\nUseSpeaker=" + speaker + "\n";
    }
    if (!language.empty()) {
        text += "[HKEY_CURRENT_USER\\Software\\Shell\\Lang]\nLanguage=" + language + "\n";
    }
    return text;
}

class SettingsStoreTest : public DiskFixture {
  protected:
    // The disk has to be set up before the driver is opened, and TearDown closes the driver before
    // the disk goes.
    void SetUp() override {
        DiskFixture::SetUp();
        ASSERT_TRUE(DvrDriver::Open());  // computes the paths too
    }
    void TearDown() override {
        DvrDriver::Close();
        DiskFixture::TearDown();
    }

    // The LED values sent since the last call, as hex, "|" between requests.
    std::string LedRequests() {
        std::string out;
        for (const auto& r : unit_.TakeRequests()) {
            if (r.driver == "DVR1:" && r.code == IOCTL_DVR_SET_LED) {
                out += (out.empty() ? "" : "|") + fakes::Hex(r.in);
            }
        }
        return out;
    }
};

TEST_F(SettingsStoreTest, SettingsEdgeCases) {
    using namespace SettingsStore;
    const char* kDvrSet = "\\Apps\\Orvetta\\DvrSet.ini";
    const char* kIndex = "\\Apps\\index.ini";
    // Only the first 259 characters of the value count, here all of them the letter a, so the
    // QZOrvetta.exe at the end is not seen and auto run reads as off.
    const std::string longEntry = "Orvetta=" + std::string(300, 'a') + "QZOrvetta.exe\n";
    // One row is one call on a fresh pair of files. SetLedStatus and SetAutoRun return 1 whether
    // they store 0 or 1, so the stored value is checked in the file or read back inside the call.
    // The led column is empty throughout: none of these calls sends an LED request.
    struct Row {
        const char* name;
        const char* dvrSet;  // DvrSet.ini before, null when missing
        std::string index;   // index.ini before, empty when missing
        std::function<int32_t()> call;
        int32_t result;
        const char* path;  // the stored text afterwards, when not null
        const char* section;
        const char* key;
        const char* stored;
        const char* led;     // LED requests sent
        const char* traces;  // traces printed
    } rows[] = {
        {"no file: LED on", nullptr, "", GetLedStatus, 1, nullptr, "", "", "", "", ""},
        {"no file: flicker 0", nullptr, "", GetFlicker, 0, nullptr, "", "", "", "", ""},
        {"no file: mute 0", nullptr, "", GetMute, 0, nullptr, "", "", "", "", ""},
        {"LedStatus 5 is on", "[DefaultSetting]\nLedStatus=5\n", "", GetLedStatus, 1, nullptr, "",
         "", "", "", ""},
        {"LedStatus 0 is off", "[DefaultSetting]\nLedStatus=0\n", "", GetLedStatus, 0, nullptr, "",
         "", "", "", ""},
        {"LedStatus not a number is the default", "[DefaultSetting]\nLedStatus=off\n", "",
         GetLedStatus, 1, nullptr, "", "", "", "", ""},
        {"flicker unchecked", "[DefaultSetting]\nOrvettaClk=55\n", "", GetFlicker, 55, nullptr, "",
         "", "", "", ""},
        {"SetLedStatus 1 stores 1", nullptr, "", [] { return SetLedStatus(1); }, 1, kDvrSet,
         "DefaultSetting", "LedStatus", "1", "", ""},
        {"SetLedStatus 0 stores 0", "[DefaultSetting]\nLedStatus=1\n", "",
         [] { return SetLedStatus(0); }, 1, kDvrSet, "DefaultSetting", "LedStatus", "0", "", ""},
        {"SetFlicker", nullptr, "",
         [] {
             SetFlicker(60);
             return GetFlicker();
         },
         60, kDvrSet, "DefaultSetting", "OrvettaClk", "60", "", ""},
        {"SetDvrMute stores, sends nothing", nullptr, "",
         [] {
             SetDvrMute(1);
             return GetMute();
         },
         1, kDvrSet, "DefaultSetting", "OrvettaMute", "1", "", "SetDvrMute 1\n"},
        {"SetAutoRun 0 blanks the entry", nullptr,
         "[Run]\nexplorer=x.exe\nOrvetta=Orvetta\\QZOrvetta.exe\n",
         [] {
             EXPECT_EQ(SetAutoRun(0), 1);
             return GetAutoRun();
         },
         0, kIndex, "Run", "Orvetta", " ", "", ""},
        {"SetAutoRun 1 writes the fixed path", nullptr, "",
         [] {
             EXPECT_EQ(SetAutoRun(1), 1);
             return GetAutoRun();
         },
         1, kIndex, "Run", "Orvetta", "Orvetta\\QZOrvetta.exe", "", ""},
        {"longer path is on", nullptr, "[Run]\nOrvetta=\\SDMMC\\Apps\\Orvetta\\QZOrvetta.exe\n",
         GetAutoRun, 1, nullptr, "", "", "", "", ""},
        {"other letter case is off", nullptr, "[Run]\nOrvetta=Orvetta\\qzorvetta.EXE\n", GetAutoRun,
         0, nullptr, "", "", "", "", ""},
        {"no entry is off", nullptr, "[Run]\nexplorer=x.exe\n", GetAutoRun, 0, nullptr, "", "", "",
         "", ""},
        {"name beyond 259 characters is cut off", nullptr, "[Run]\n" + longEntry, GetAutoRun, 0,
         nullptr, "", "", "", "", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::filesystem::remove(Host("Apps/Orvetta/DvrSet.ini"));
        std::filesystem::remove(Host("Apps/index.ini"));
        if (row.dvrSet != nullptr) {
            Put("Apps/Orvetta/DvrSet.ini", row.dvrSet);
        }
        if (!row.index.empty()) {
            Put("Apps/index.ini", row.index);
        }
        // Both logs are emptied just before the call, so that the driver's opening and the row
        // before leave nothing in the comparison.
        LedRequests();
        plat::host::TakeTraces();
        EXPECT_EQ(row.call(), row.result);
        if (row.path != nullptr) {
            // Looks at the file itself, since a getter would hide how a value is stored: auto run
            // switched off is a single space, not a removed key.
            EXPECT_EQ(Stored(row.path, row.section, row.key), row.stored);
        }
        EXPECT_EQ(LedRequests(), row.led);
        EXPECT_EQ(plat::host::TakeTraces(), row.traces);
    }
    // The blanked entry stays where it was, among the shell's others.
    Put("Apps/index.ini", "[Run]\nexplorer=x.exe\nOrvetta=Orvetta\\QZOrvetta.exe\nNavi=n.exe\n");
    EXPECT_EQ(SettingsStore::SetAutoRun(0), 1);
    IniProfile::Handle h = IniProfile::Open(kIndex);
    // Switching off must keep the key and its position, as the list also holds other programs'
    // entries: three keys before, three after.
    ASSERT_EQ(IniProfile::KeyCount(h, "Run"), 3u);
    EXPECT_STREQ(IniProfile::KeyName(h, "Run", 0), "explorer");
    EXPECT_STREQ(IniProfile::KeyName(h, "Run", 1), "Orvetta");
    EXPECT_STREQ(IniProfile::KeyName(h, "Run", 2), "Navi");
    IniProfile::Close(h);
}

// A store that cannot be written says which file and why, and changes
// nothing else: the files stay as they were.
TEST_F(SettingsStoreTest, FailedStoresAreTracedAndChangeNothingElse) {
    const std::string settings = "[DefaultSetting]\nLedStatus=1\n";
    // The length is given because the constructor would otherwise stop at the zero byte: 6
    // characters of section line, 30 of entry line and the zero byte make 37.
    const std::string shellList = std::string("[Run]\nOrvetta=Orvetta\\QZOrvetta.exe\n\0", 37);
    // Each store fails for its own reason, and the trace names the setter, the file and that
    // reason. SetDvrMute prints its value before it tries to write, so the last row expects two
    // lines.
    struct Row {
        const char* name;
        const char* readOnly;  // disk-relative path made read-only, or null
        std::function<void()> store;
        std::string traces;
    } rows[] = {
        {"read-only disk", "Apps/Orvetta", [] { SettingsStore::SetLedStatus(0); },
         "SetLedStatus: \\Apps\\Orvetta\\DvrSet.ini not written: the folder is read-only\n"},
        {"read-only file", "Apps/Orvetta/DvrSet.ini", [] { SettingsStore::SetFlicker(60); },
         "SetFlicker: \\Apps\\Orvetta\\DvrSet.ini not written: the file is read-only\n"},
        {"the shell's list is never set aside", nullptr, [] { SettingsStore::SetAutoRun(0); },
         "SetAutoRun: \\Apps\\index.ini not written: not a profile file: it holds a NUL byte\n"},
        {"a folder in the file's place", nullptr,
         [this] {
             std::filesystem::remove(Host("Apps/Orvetta/DvrSet.ini"));
             std::filesystem::create_directory(Host("Apps/Orvetta/DvrSet.ini"));
             SetDvrMute(1);
         },
         "SetDvrMute 1\nSetDvrMute: \\Apps\\Orvetta\\DvrSet.ini not written: not a file\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::filesystem::remove_all(Host("Apps/Orvetta/DvrSet.ini"));
        Put("Apps/Orvetta/DvrSet.ini", settings);
        Put("Apps/index.ini", shellList);
        if (row.readOnly != nullptr) {
            // Write permission goes only after the files are in place, and comes back before the
            // next row has to write them.
            ASSERT_EQ(chmod(Host(row.readOnly).c_str(), 0555), 0);
        }
        plat::host::TakeTraces();
        row.store();
        EXPECT_EQ(plat::host::TakeTraces(), row.traces);
        if (row.readOnly != nullptr) {
            ASSERT_EQ(chmod(Host(row.readOnly).c_str(), 0755), 0);
        }
        if (std::filesystem::is_regular_file(Host("Apps/Orvetta/DvrSet.ini"))) {
            EXPECT_EQ(Get("Apps/Orvetta/DvrSet.ini"), settings);
        }
        EXPECT_EQ(Get("Apps/index.ini"), shellList);
        // A refused index.ini stays in place: starting it anew, as is done with DvrSet.ini, would
        // lose the other programs' entries.
        EXPECT_FALSE(Exists("Apps/index.ini.bad1"));
    }
}

// A settings file the profile library refuses keeps its bytes under a name
// no older copy has, and is written anew with the values in use and the one
// stored.
TEST_F(SettingsStoreTest, RefusedSettingsFileIsSetAsideAndWrittenAnew) {
    // A zero byte after each ASCII character makes UTF-16 with the low byte first. The first row
    // puts a byte order mark in front and the second does not; both are refused.
    std::string utf16;
    for (char c : std::string("[DefaultSetting]\r\nLedStatus=0\r\n")) {
        utf16 += c;
        utf16 += '\0';
    }
    // 30 bytes of ordinary text up to the semicolon and 1048576 more make 1048606, just over 1
    // MiB; here the size gets the file refused.
    const std::string huge = "[DefaultSetting]\nLedStatus=0\n;" + std::string(1u << 20, 'x');
    // The refused content supplies no values: its LedStatus=0 is not carried over, and the new
    // file gets the default 1 unless the call itself stores 0. The mute of 1 from the first row is
    // gone in the second, because Put has replaced that file with an unreadable one.
    struct Row {
        std::string before;
        std::function<void()> store;
        const char* kept;
        std::string after;
        std::string traces;
    } rows[] = {
        {"\xFF\xFE" + utf16, [] { SetDvrMute(1); }, "DvrSet.ini.bad1",
         "[DefaultSetting]\nLedStatus=1\nOrvettaClk=0\nOrvettaMute=1\n",
         "SetDvrMute 1\nSetDvrMute: \\Apps\\Orvetta\\DvrSet.ini could not be read; kept as "
         "\\Apps\\Orvetta\\DvrSet.ini.bad1 and written anew\n"},
        {utf16, [] { SettingsStore::SetLedStatus(0); }, "DvrSet.ini.bad2",
         "[DefaultSetting]\nLedStatus=0\nOrvettaClk=0\nOrvettaMute=0\n",
         "SetLedStatus: \\Apps\\Orvetta\\DvrSet.ini could not be read; kept as "
         "\\Apps\\Orvetta\\DvrSet.ini.bad2 and written anew\n"},
        {huge, [] { SettingsStore::SetFlicker(50); }, "DvrSet.ini.bad3",
         "[DefaultSetting]\nLedStatus=1\nOrvettaClk=50\nOrvettaMute=0\n",
         "SetFlicker: \\Apps\\Orvetta\\DvrSet.ini could not be read; kept as "
         "\\Apps\\Orvetta\\DvrSet.ini.bad3 and written anew\n"},
    };
    // The rows build on each other: the copies stay on the disk, so the number grows from bad1 to
    // bad3, and after each row the earlier copies are compared again to show that none was
    // overwritten.
    std::vector<std::string> kept;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.kept);
        Put("Apps/Orvetta/DvrSet.ini", row.before);
        plat::host::TakeTraces();
        row.store();
        EXPECT_EQ(plat::host::TakeTraces(), row.traces);
        EXPECT_EQ(Get("Apps/Orvetta/DvrSet.ini"), row.after);
        kept.push_back(row.before);
        for (size_t i = 0; i < kept.size(); ++i) {
            EXPECT_EQ(Get("Apps/Orvetta/DvrSet.ini.bad" + std::to_string(i + 1)), kept[i]);
        }
    }
    // Once it reads again, a store changes its one line.
    plat::host::TakeTraces();
    // The last row left OrvettaClk=50; only that line changes to 60, and nothing is traced.
    SettingsStore::SetFlicker(60);
    EXPECT_EQ(plat::host::TakeTraces(), "");
    EXPECT_EQ(Get("Apps/Orvetta/DvrSet.ini"),
              "[DefaultSetting]\nLedStatus=1\nOrvettaClk=60\nOrvettaMute=0\n");
    EXPECT_EQ(SettingsStore::GetFlicker(), 60);
}

TEST_F(SettingsStoreTest, PathsFollowTheProgramAndStayWithinTheirBuffers) {
    const std::string fits(247, 'a');  // \<247>\DvrSet.ini is 259 characters
    const std::string wide(247, 'x');
    std::string cyrillic;
    for (int i = 0; i < 247; ++i) {
        cyrillic += "\xD0\x96";  // one character in two bytes
    }
    // Each path that would pass 259 characters comes out empty on its own. With the 247-letter
    // folder DvrSet.ini just fits, but the bitmap prefix needs 1 + 247 + 16 = 264. The Cyrillic
    // folder gives the same result in nearly twice the bytes, so characters are counted. A program
    // in the root has no parent folder and so no index path, and the 300-letter folder empties all
    // three, even the short index path.
    struct Row {
        std::string module;
        std::string dvrSet;
        std::string index;
        std::string prefix;
    } rows[] = {
        {"\\Apps\\Orvetta\\QZOrvetta.exe", "\\Apps\\Orvetta\\DvrSet.ini", "\\Apps\\index.ini",
         "\\Apps\\Orvetta\\OSDBMP\\Language"},
        {"\\A\\B\\C\\x.exe", "\\A\\B\\C\\DvrSet.ini", "\\A\\B\\index.ini",
         "\\A\\B\\C\\OSDBMP\\Language"},
        {"\\QZOrvetta.exe", "\\DvrSet.ini", "", "\\OSDBMP\\Language"},
        {"\\" + fits + "\\Q.exe", "\\" + fits + "\\DvrSet.ini", "\\index.ini", ""},
        {"\\" + cyrillic + "\\Q.exe", "\\" + cyrillic + "\\DvrSet.ini", "\\index.ini", ""},
        {"\\" + wide + "a\\Q.exe", "", "\\index.ini", ""},
        {"\\" + std::string(300, 'a') + "\\Q.exe", "", "", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.module.substr(0, 40));
        plat::host::SetModuleFileName(row.module);
        // The paths are stored, so a new program path has no effect until this call.
        SettingsStore::ComputePaths();
        EXPECT_EQ(SettingsStore::dvrSetPath, row.dvrSet);
        EXPECT_EQ(SettingsStore::indexPath, row.index);
        EXPECT_EQ(SettingsStore::languageBitmapPrefix, row.prefix);
    }
    // A path that did not fit reads as a missing file and is never written.
    EXPECT_EQ(SettingsStore::GetLedStatus(), 1);
    // The last row left all three paths empty, so the setters store nothing and the getters give
    // their defaults, 1 for the LED and 0 for mute.
    SettingsStore::SetLedStatus(0);
    SetDvrMute(1);
    EXPECT_EQ(SettingsStore::GetLedStatus(), 1);
    EXPECT_EQ(SettingsStore::GetMute(), 0);
}

TEST_F(SettingsStoreTest, SpeakerModeIsReadOnceUnlessItIs255) {
    // Missing: 0 for the whole run, even once the value is there.
    EXPECT_EQ(SettingsStore::GetSpeakerMode(), 0);
    Put("Registry.ini", Registry("dword:00000003", ""));
    EXPECT_EQ(SettingsStore::GetSpeakerMode(), 0);
    EXPECT_EQ(SettingsStore::speakerModeCache, 0);

    SettingsStore::ResetForTests();
    EXPECT_EQ(SettingsStore::GetSpeakerMode(), 3);
    Put("Registry.ini", Registry("dword:00000001", ""));
    EXPECT_EQ(SettingsStore::GetSpeakerMode(), 3);

    // A stored 255 looks like "not read yet": read again at every call.
    SettingsStore::ResetForTests();
    Put("Registry.ini", Registry("dword:000000ff", ""));
    EXPECT_EQ(SettingsStore::GetSpeakerMode(), 255);
    Put("Registry.ini", Registry("dword:00000002", ""));
    EXPECT_EQ(SettingsStore::GetSpeakerMode(), 2);

    // The type is not looked at: four bytes of whatever is stored; a value
    // longer than four bytes cannot be read and gives 0.
    struct Row {
        // A shorter value fills the low bytes and the rest are zero: hex:01 gives 1, and sz:1, the
        // bytes 31 00, gives 0x31. sz:long is five bytes with its closing zero byte, one too many.
        const char* stored;
        int32_t mode;
    } rows[] = {{"hex:01", 1}, {"hex:03,00,00,00", 3}, {"sz:1", 0x31}, {"sz:long", 0}};
    for (const Row& row : rows) {
        SettingsStore::ResetForTests();
        Put("Registry.ini", Registry(row.stored, ""));
        EXPECT_EQ(SettingsStore::GetSpeakerMode(), row.mode) << row.stored;
    }
}

// The id is the number in the registry, or 10 when there is no usable one; the folder number
// equals it only if the folder exists, and is 0 otherwise. A two-byte value is refused here, while
// the speaker mode takes short ones. The language is not cached: the rows change the registry
// without a reset.
TEST_F(SettingsStoreTest, LanguageNumberAndItsFolder) {
    struct Row {
        const char* name;
        const char* language;  // registry value, "" when missing
        bool folder;           // OSDBMP\Language_3 present
        int32_t folderResult;
        int32_t id;
    } rows[] = {
        {"3 with its folder", "dword:00000003", true, 3, 3},
        {"3 without its folder", "dword:00000003", false, 0, 3},
        {"missing", "", true, 0, 10},
        {"not a number", "sz:3", true, 0, 10},
        {"not 4 bytes", "hex:03,00", true, 0, 10},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::filesystem::remove_all(Host("Apps/Orvetta/osdbmp"));
        if (row.folder) {
            // Lower case here against OSDBMP\Language in the path prefix: the 3 of the first row
            // rests on lookups that ignore letter case.
            std::filesystem::create_directories(Host("Apps/Orvetta/osdbmp/language_3"));
        }
        Put("Registry.ini", Registry("dword:00000003", row.language));
        EXPECT_EQ(SettingsStore::GetLanguageFolder(), row.folderResult);
        EXPECT_EQ(SettingsStore::GetLanguageId(), row.id);
    }
    std::filesystem::remove(Host("Registry.ini"));
    EXPECT_EQ(SettingsStore::GetLanguageFolder(), 0);
    EXPECT_EQ(SettingsStore::GetLanguageId(), 10);
}

// Only a folder whose attributes are exactly the directory attribute counts.
TEST_F(SettingsStoreTest, IsDirectoryWantsThePlainDirectoryAttribute) {
    Put("Registry.ini", Registry("", "dword:00000003"));
    const std::string folder = Host("Apps/Orvetta/OSDBMP/Language_3");
    std::filesystem::create_directories(folder);
    Put("Apps/Orvetta/OSDBMP/file.bmp", "x");
    EXPECT_TRUE(SettingsStore::IsDirectory("\\Apps\\Orvetta\\OSDBMP\\Language_3"));
    EXPECT_FALSE(SettingsStore::IsDirectory("\\Apps\\Orvetta\\OSDBMP\\file.bmp"));
    EXPECT_FALSE(SettingsStore::IsDirectory(std::string("\\Apps\\Orvetta\\OSDBMP\\none")));
    EXPECT_FALSE(SettingsStore::IsDirectory(static_cast<const char*>(nullptr)));
    EXPECT_EQ(SettingsStore::GetLanguageFolder(), 3);

    // The archive attribute besides; where the file system keeps no user
    // attributes, the read-only attribute (the owner may not write).
    if (setxattr(folder.c_str(), "user.headunit.attributes", "0x20", 4, 0) != 0) {
        ASSERT_EQ(chmod(folder.c_str(), 0555), 0);
    }
    EXPECT_FALSE(SettingsStore::IsDirectory("\\Apps\\Orvetta\\OSDBMP\\Language_3"));
    // The folder is still there, but with a further attribute it does not count, so the folder
    // number falls to 0 while the id, taken from the registry alone, stays 3.
    EXPECT_EQ(SettingsStore::GetLanguageFolder(), 0);
    EXPECT_EQ(SettingsStore::GetLanguageId(), 3);
    chmod(folder.c_str(), 0755);
}

}  // namespace
