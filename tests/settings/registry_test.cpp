/*
 * Tests the emulated registry at two levels: the text form of single values, then opening,
 * querying and closing keys backed by Registry.ini. The fixture writes that file before each key
 * test, and Query wraps one open, read and close, so that each of its calls starts from the file's
 * current content. A handle holds what was read when it was opened, so a changed file shows up
 * only through a new handle.
 */
#include "platform/registry.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/portable/registry_file.h"
#include "tests/settings/disk_fixture.h"

namespace {

using plat::Handle;

// A dword takes up to eight hex digits and is stored low byte first, so 1234abCD becomes cd ab 34
// 12. sz text gets a closing zero byte, which makes even empty text one byte long. hex items have
// one or two digits, with spaces allowed around them; an empty item, as after a trailing comma,
// refuses the whole value, while no items at all give empty data.
TEST(RegistryValueText, ParsesTheThreeKindsAndRefusesTheRest) {
    struct Case {
        const char* text;
        bool ok;
        uint32_t type;
        std::vector<uint8_t> data;
    } cases[] = {
        {"dword:00000003", true, plat::REG_DWORD, {3, 0, 0, 0}},
        {"DWORD:1234abCD", true, plat::REG_DWORD, {0xcd, 0xab, 0x34, 0x12}},
        {"dword:ff", true, plat::REG_DWORD, {0xff, 0, 0, 0}},
        {"dword:123456789", false, 0, {}},
        {"dword:", false, 0, {}},
        {"dword:12g4", false, 0, {}},
        {"sz:text with spaces",
         true,
         plat::REG_SZ,
         {'t', 'e', 'x', 't', ' ', 'w', 'i', 't', 'h', ' ', 's', 'p', 'a', 'c', 'e', 's', 0}},
        {"sz:", true, plat::REG_SZ, {0}},
        {"hex:01,02,ff", true, plat::REG_BINARY, {1, 2, 0xff}},
        {"hex: 1 , a ", true, plat::REG_BINARY, {1, 10}},
        {"hex:", true, plat::REG_BINARY, {}},
        {"hex:01,,02", false, 0, {}},
        {"hex:001", false, 0, {}},
        {"hex:01,", false, 0, {}},
        {"3", false, 0, {}},
        {"string:x", false, 0, {}},
    };
    for (const Case& c : cases) {
        uint32_t type = 0;
        std::vector<uint8_t> data;
        EXPECT_EQ(plat::host::ParseRegistryValue(c.text, &type, &data), c.ok) << c.text;
        // Refused text promises nothing about the outputs, so they are compared on success only.
        if (c.ok) {
            EXPECT_EQ(type, c.type) << c.text;
            EXPECT_EQ(data, c.data) << c.text;
        }
    }
}

class RegistryTest : public DiskFixture {
  protected:
    // The two bad lines stand before Name, so reading Name shows that parsing goes on after them.
    void SetUp() override {
        DiskFixture::SetUp();
        Put("Registry.ini",
            "; the head unit's registry\n"
            "[HKEY_LOCAL_MACHINE\\Drivers\\BuiltIn\\DVR]\n"
            "UseSpeaker=dword:00000003\n"
            "Broken=dword:zz\n"
            "garbage without equals\n"
            "Name=sz:DVR driver\n"
            "[HKEY_CURRENT_USER\\Software\\Shell\\Lang]\n"
            "Language=dword:00000003\n");
    }

    // Opens, reads one value with a buffer of bufferSize, closes.
    uint32_t Query(plat::RegistryRoot root, const char* key, const char* name, uint32_t* type,
                   std::vector<uint8_t>* data, uint32_t bufferSize, uint32_t* size) {
        Handle h = plat::kNullHandle;
        const uint32_t open = plat::RegOpenKey(root, key, &h);
        if (open != plat::ERROR_SUCCESS) {
            return open;
        }
        // Four bytes beyond the size passed in are filled with 0xEE too, so a write past the
        // buffer shows up.
        data->assign(bufferSize + 4, 0xEE);
        *size = bufferSize;
        const uint32_t result = plat::RegQueryValue(h, name, type, data->data(), size);
        EXPECT_EQ(plat::RegCloseKey(h), plat::ERROR_SUCCESS);
        return result;
    }
};

TEST_F(RegistryTest, OpensKeysAndReadsValuesWithinTheBuffer) {
    uint32_t type = 0;
    uint32_t size = 0;
    std::vector<uint8_t> data;
    // Leading backslash, other letter case: the same key and value.
    EXPECT_EQ(Query(plat::HKEY_LOCAL_MACHINE, "\\drivers\\BUILTIN\\dvr", "usespeaker", &type, &data,
                    4, &size),
              plat::ERROR_SUCCESS);
    EXPECT_EQ(type, plat::REG_DWORD);
    EXPECT_EQ(size, 4u);
    EXPECT_EQ(fakes::Hex(data), "03 00 00 00 ee ee ee ee");

    // Too small a buffer: the full size, nothing written.
    EXPECT_EQ(
        Query(plat::HKEY_LOCAL_MACHINE, "Drivers\\BuiltIn\\DVR", "Name", &type, &data, 4, &size),
        plat::ERROR_MORE_DATA);
    // Ten characters plus the closing zero byte, which counts as part of the value.
    EXPECT_EQ(size, 11u);
    EXPECT_EQ(fakes::Hex(data), "ee ee ee ee ee ee ee ee");
    EXPECT_EQ(
        Query(plat::HKEY_LOCAL_MACHINE, "Drivers\\BuiltIn\\DVR", "Name", &type, &data, 11, &size),
        plat::ERROR_SUCCESS);
    EXPECT_EQ(std::string(data.begin(), data.begin() + 11), std::string("DVR driver\0", 11));
    EXPECT_EQ(data[11], 0xEE);

    // The bad lines are skipped, the rest is read.
    EXPECT_EQ(
        Query(plat::HKEY_LOCAL_MACHINE, "Drivers\\BuiltIn\\DVR", "Broken", &type, &data, 4, &size),
        plat::ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(Query(plat::HKEY_CURRENT_USER, "\\Software\\Shell\\Lang", "Language", &type, &data, 4,
                    &size),
              plat::ERROR_SUCCESS);

    // A parent of a key exists; other keys and roots do not.
    Handle h = plat::kNullHandle;
    // No section names this key; it exists because a deeper one does.
    EXPECT_EQ(plat::RegOpenKey(plat::HKEY_LOCAL_MACHINE, "Drivers\\BuiltIn", &h),
              plat::ERROR_SUCCESS);
    EXPECT_EQ(plat::RegCloseKey(h), plat::ERROR_SUCCESS);
    EXPECT_EQ(plat::RegCloseKey(h), plat::ERROR_INVALID_HANDLE);
    h = plat::kNullHandle;
    // Built is the start of BuiltIn as text but not a whole part of the path, so it must not
    // match.
    EXPECT_EQ(plat::RegOpenKey(plat::HKEY_LOCAL_MACHINE, "Drivers\\Built", &h),
              plat::ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(plat::RegOpenKey(plat::HKEY_CURRENT_USER, "Drivers\\BuiltIn\\DVR", &h),
              plat::ERROR_FILE_NOT_FOUND);
    // An unknown root has its own error code, different from that of a missing key. After these
    // failed opens the handle must still be the null set above.
    EXPECT_EQ(plat::RegOpenKey(77, "Drivers", &h), plat::ERROR_INVALID_HANDLE);
    EXPECT_EQ(h, plat::kNullHandle);
}

TEST_F(RegistryTest, FileIsReadAgainAtEveryOpen) {
    Handle before = plat::kNullHandle;
    ASSERT_EQ(plat::RegOpenKey(plat::HKEY_CURRENT_USER, "Software\\Shell\\Lang", &before),
              plat::ERROR_SUCCESS);
    Put("Registry.ini", "[HKEY_CURRENT_USER\\Software\\Shell\\Lang]\nLanguage=dword:7\n");
    Handle after = plat::kNullHandle;
    ASSERT_EQ(plat::RegOpenKey(plat::HKEY_CURRENT_USER, "Software\\Shell\\Lang", &after),
              plat::ERROR_SUCCESS);
    uint8_t data[4];
    uint32_t size = sizeof data;
    // A null type pointer is accepted when the type is not wanted. The size is both input and
    // output: it holds 4 again after this call and serves the next one.
    ASSERT_EQ(plat::RegQueryValue(before, "Language", nullptr, data, &size), plat::ERROR_SUCCESS);
    EXPECT_EQ(data[0], 3);  // an open key keeps what it was opened with
    ASSERT_EQ(plat::RegQueryValue(after, "Language", nullptr, data, &size), plat::ERROR_SUCCESS);
    EXPECT_EQ(data[0], 7);
    // The size alone.
    size = 0;
    // With no data pointer a size of 0 is not too small: the call succeeds and reports 4.
    EXPECT_EQ(plat::RegQueryValue(after, "Language", nullptr, nullptr, &size), plat::ERROR_SUCCESS);
    EXPECT_EQ(size, 4u);
    plat::RegCloseKey(before);
    plat::RegCloseKey(after);

    std::filesystem::remove(Host("Registry.ini"));
    EXPECT_EQ(plat::RegOpenKey(plat::HKEY_CURRENT_USER, "Software\\Shell\\Lang", &after),
              plat::ERROR_FILE_NOT_FOUND);
}

}  // namespace
