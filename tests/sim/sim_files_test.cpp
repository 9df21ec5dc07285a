// The simulator's view of the settings and registry files, and its writes
// beside the programs' own.
#include "sim/headunit/files.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "platform/portable/control.h"
#include "platform/ini_profile.h"

namespace {

namespace fs = std::filesystem;

// Gives lower-case digits with no prefix or padding, so 10 becomes "a" and 24 becomes "18". The
// registry test needs base 16 because dword text is hexadecimal: a decimal "10" would read back as
// 16.
std::string Hex(int n) {
    char text[16];
    std::snprintf(text, sizeof text, "%x", static_cast<unsigned>(n));
    return text;
}

// Each test gets a disk root of its own, so the host path Apps/Orvetta/DvrSet.ini under root_ and
// the program's \Apps\Orvetta\DvrSet.ini name the same file.
class SimFiles : public ::testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp writes the chosen name over the X's, so this has to be a writable array and not
        // a pointer to a literal.
        char pattern[] = "/tmp/qz-simfiles-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root_ = pattern;
        fs::create_directories(root_ + "/Apps/Orvetta");
        plat::host::SetDiskRoot(root_);
    }
    void TearDown() override {
        // The error_code overload keeps a failed cleanup from throwing out of TearDown.
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }
    void Put(const std::string& relative, const std::string& bytes) const {
        // Binary mode keeps CRLF and stray bytes exact. The temporary stream closes at the end of
        // the statement, so the file is complete before anyone reads it. The parent folder must
        // already exist.
        std::ofstream(root_ + "/" + relative, std::ios::binary | std::ios::trunc) << bytes;
    }
    std::string Get(const std::string& relative) const {
        // A file that cannot be opened reads as an empty string, which then fails the caller's
        // comparison.
        std::ifstream in(root_ + "/" + relative, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    std::string root_;
};

// Writers of one file in the simulator's request threads and in a program
// take turns: every key that any of them stored is there at the end, with
// the rest of the file, and no temporary file is left behind.
TEST_F(SimFiles, ConcurrentWritersOfOneFileLoseNothing) {
    Put("Apps/Orvetta/DvrSet.ini", "; settings\r\n[DefaultSetting]\r\nLedStatus=1\r\n");
    Put("Registry.ini", "[HKEY_LOCAL_MACHINE\\Drivers\\BuiltIn\\DVR]\nUseSpeaker=dword:3\n");
    constexpr int kThreads = 4;
    constexpr int kWrites = 25;
    std::vector<std::thread> threads;
    // One slot per thread: 0 to 3 for settings writers, 4 to 7 for program writers, 8 to 11 for
    // registry writers. The vector is never resized and no two threads share a slot, so it needs
    // no lock.
    std::vector<std::string> errors(3 * kThreads);
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t, &errors] {
            // A thread stops at its first error, so a later round cannot overwrite the message.
            for (int i = 0; i < kWrites && errors[t].empty(); ++i) {
                const std::string key = "sim" + std::to_string(t) + "_" + std::to_string(i);
                // One key per call makes 100 separate writes from these four threads, which gives
                // them many chances to collide with the program's writers.
                headunit::WriteSettings({{"DvrSet.ini", "DefaultSetting", key, std::to_string(i)}},
                                        &errors[t]);
            }
        });
        threads.emplace_back([t, &errors] {
            for (int i = 0; i < kWrites && errors[kThreads + t].empty(); ++i) {
                const std::string key = "fe" + std::to_string(t) + "_" + std::to_string(i);
                plat::IniProfile::Handle h =
                    plat::IniProfile::OpenOwned("\\Apps\\Orvetta\\DvrSet.ini");
                plat::IniProfile::WriteInt(h, "DefaultSetting", key.c_str(), i);
                // The error text is fetched through the handle, so this has to come before Close.
                if (!plat::IniProfile::Flush(h)) {
                    errors[kThreads + t] = plat::IniProfile::FlushError(h);
                }
                plat::IniProfile::Close(h);
            }
        });
        threads.emplace_back([t, &errors] {
            for (int i = 0; i < kWrites && errors[2 * kThreads + t].empty(); ++i) {
                const std::string name = "V" + std::to_string(t) + "_" + std::to_string(i);
                // This key is not in the file at first, so whichever thread comes first has to add
                // the section.
                headunit::WriteRegistry(
                    {{"HKEY_CURRENT_USER\\Software\\Test", name, "dword:" + Hex(i)}},
                    &errors[2 * kThreads + t]);
            }
        });
    }
    // All threads must have ended before the slots and files are read, since nothing else orders
    // those reads after the writes.
    for (std::thread& t : threads) {
        t.join();
    }
    for (const std::string& e : errors) {
        EXPECT_EQ(e, "");
    }
    const nlohmann::json settings = headunit::ReadSettings()["DvrSet.ini"]["DefaultSetting"];
    const nlohmann::json registry = headunit::ReadRegistry()["HKEY_CURRENT_USER\\Software\\Test"];
    for (int t = 0; t < kThreads; ++t) {
        for (int i = 0; i < kWrites; ++i) {
            const std::string suffix = std::to_string(t) + "_" + std::to_string(i);
            // The defaults, "" here and -1 for the registry, match no stored value, so a lost key
            // shows up as a plain mismatch.
            EXPECT_EQ(settings.value("sim" + suffix, ""), std::to_string(i)) << suffix;
            EXPECT_EQ(settings.value("fe" + suffix, ""), std::to_string(i)) << suffix;
            EXPECT_EQ(registry.value("V" + suffix, -1), i) << suffix;
        }
    }
    EXPECT_EQ(settings.value("LedStatus", ""), "1");
    // rfind from position 0 can match only at the start, so this checks that the original text
    // still heads the file, CRLF included.
    EXPECT_EQ(Get("Apps/Orvetta/DvrSet.ini")
                  .rfind("; settings\r\n[DefaultSetting]\r\nLedStatus=1\r\n", 0),
              0u);
    for (const fs::directory_entry& e : fs::recursive_directory_iterator(root_)) {
        EXPECT_NE(e.path().extension(), ".tmp") << e.path();
    }
}

// A byte that is not UTF-8 in any of the files is shown escaped, and the
// views still answer; a write keeps such bytes where they are.
TEST_F(SimFiles, StrayBytesAreShownEscaped) {
    Put("Apps/Orvetta/DvrSet.ini", "[DefaultSetting]\nLedStatus=1\nName=caf\xE9\n");
    // The value mixes a valid two-byte character, C3 A9, with a lone F8, so escaping must pick out
    // single bad bytes and not the whole value.
    Put("Apps/index.ini",
        "[Run]\r\nOrvetta=Orvetta\\QZOrvetta.exe\r\nN\xFF=\xC3\xA9\xF8\r\nnot a key\r\n");
    Put("Registry.ini", "[HKEY_CURRENT_USER\\Software\\\xFF]\nText=sz:a\xC0\xAF\n");
    const nlohmann::json settings = headunit::ReadSettings();
    const nlohmann::json registry = headunit::ReadRegistry();
    EXPECT_EQ(settings["DvrSet.ini"]["DefaultSetting"]["Name"], "caf\\xE9");
    EXPECT_EQ(settings["index.ini"]["Run"]["N\\xFF"], "\xC3\xA9\\xF8");
    // The first backslash in the expected key is the path separator, the second begins the escape
    // \xFF.
    EXPECT_EQ(registry["HKEY_CURRENT_USER\\Software\\\\xFF"]["Text"], "a\\xC0\\xAF");
    // dump throws on text that is not valid UTF-8, so this would catch a raw byte left anywhere in
    // the view.
    EXPECT_NO_THROW((void)settings.dump());
    EXPECT_NO_THROW((void)registry.dump());

    std::string error;
    // A value of a single blank is expected back in quotes, while its neighbours keep their raw
    // bytes, line ends and the line without an equals sign.
    ASSERT_TRUE(headunit::WriteSettings({{"index.ini", "Run", "Orvetta", " "}}, &error)) << error;
    EXPECT_EQ(Get("Apps/index.ini"),
              "[Run]\r\nOrvetta=\" \"\r\nN\xFF=\xC3\xA9\xF8\r\nnot a key\r\n");
}

}  // namespace
