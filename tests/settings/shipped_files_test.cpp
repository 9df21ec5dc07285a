// The files shipped under assets/, laid out as on a fresh unit.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "settings/language_table.h"
#include "settings/settings_store.h"
#include "tests/settings/disk_fixture.h"

namespace {

// Runs on copies of the real asset files, not on text written by the test, so a changed default or
// a missing translation shows up here.
class ShippedFilesTest : public DiskFixture {
  protected:
    void SetUp() override {
        DiskFixture::SetUp();
        namespace fs = std::filesystem;
        const fs::path assets = QZ_ASSETS_DIR;
        const fs::path program = Host("Apps/Orvetta");
        fs::copy(assets / "OSDBMP", program / "OSDBMP", fs::copy_options::recursive);
        fs::copy(assets / "DvrSet.ini", program / "DvrSet.ini");
        fs::copy(assets / "QZOrvetta_Language.ini", program / "QZOrvetta_Language.ini");
        fs::copy(assets / "index.ini", Host("Apps/index.ini"));
        fs::copy(assets / "Registry.ini", Host("Registry.ini"));
        // This fixture opens no driver, so it has to compute the paths itself before a getter uses
        // them.
        SettingsStore::ComputePaths();
    }
};

TEST_F(ShippedFilesTest, FreshUnitStartsWithTheShippedSettings) {
    EXPECT_EQ(SettingsStore::GetLedStatus(), 1);
    EXPECT_EQ(SettingsStore::GetFlicker(), 0);  // Save mode
    EXPECT_EQ(SettingsStore::GetMute(), 0);
    EXPECT_EQ(SettingsStore::GetAutoRun(), 1);
    EXPECT_EQ(SettingsStore::GetSpeakerMode(), 3);
    EXPECT_EQ(SettingsStore::GetLanguageId(), 0);
    // The folder number is 0 both for language 0 and for a missing folder.
    EXPECT_EQ(SettingsStore::GetLanguageFolder(), 0);
    std::string text;
    // Building a table is enough to load it, so each one below is created after the registry has
    // been set for it.
    LanguageTable english;
    EXPECT_EQ(english.Count(), 12u);
    EXPECT_TRUE(english.Lookup("Save", &text));
    EXPECT_EQ(text, "Save");

    // The other language of the artwork has its folder and its texts.
    Put("Registry.ini", "[HKEY_CURRENT_USER\\Software\\Shell\\Lang]\nLanguage=dword:3\n");
    EXPECT_EQ(SettingsStore::GetLanguageFolder(), 3);
    LanguageTable russian;
    EXPECT_EQ(russian.Count(), 12u);
    EXPECT_TRUE(russian.Lookup("Save", &text));
    EXPECT_EQ(text, "Сохр.");
    // Without a Language value: the unit's default 10.
    Put("Registry.ini", "");
    LanguageTable fallback;
    // The count shows that the table is filled even without a Language value; it does not tell
    // which section supplied the texts.
    EXPECT_EQ(fallback.Count(), 12u);
}

}  // namespace
