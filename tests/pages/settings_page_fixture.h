// A device disk for the playback bar and the settings page: the program at
// \Apps\Orvetta\QZOrvetta.exe with the real artwork of assets/OSDBMP, the
// settings files and the registry file a test writes, "OSD1:" routed to the
// engine model and "DVR1:" recording.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <system_error>
#include <vector>

#include "dvrlink/dvr_driver.h"
#include "osd/osd_bitmap.h"
#include "osd/osd_item_table.h"
#include "platform/portable/control.h"
#include "settings/settings_testing.h"
#include "sim/dvr/dvr_device.h"
#include "sim/osd/png_io.h"
#include "tests/fakes/fake_head_unit.h"
#include "tests/osd/osd_fixtures.h"
#include "tests/pages/golden.h"

namespace pagestest {

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;

inline fs::path Artwork() {
    return fs::path(SourceDir()) / "assets" / "OSDBMP";
}

// What the unit's settings hold before the page is created.
struct Stored {
    int clk = -1;  // OrvettaClk; -1 leaves it out
    int led = 1;
    bool autoRun = true;
    int speaker = 0;   // UseSpeaker
    int language = 0;  // Language
    int mute = -1;     // OrvettaMute; -1 leaves it out
};

class PageDisk {
  public:
    PageDisk() {
        plat::host::SetModuleFileName("\\Apps\\Orvetta\\QZOrvetta.exe");
        const fs::path program = fs::path(disk_.root()) / "Apps" / "Orvetta";
        std::error_code error;
        fs::create_directories(program, error);
        // Copies, not links: the disk refuses links.
        fs::copy(Artwork(), program / "OSDBMP", fs::copy_options::recursive, error);
        EXPECT_FALSE(error) << error.message();
        IndexPictures(program / "OSDBMP", "");
    }

    void Write(const std::string& relative, const std::string& text) const {
        disk_.Write(relative, std::vector<uint8_t>(text.begin(), text.end()));
    }

    std::string Read(const std::string& relative) const {
        std::ifstream in(Host(relative), std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }

    // The value of key in a profile file on the disk ("" when missing),
    // quotes taken off.
    std::string Value(const std::string& relative, const std::string& key) const {
        const std::string text = Read(relative);
        std::string found;
        size_t at = 0;
        while (at < text.size()) {
            size_t end = text.find('\n', at);
            if (end == std::string::npos) {
                end = text.size();
            }
            std::string line = text.substr(at, end - at);
            if (!line.empty() && line.back() == '\r') {
                line.pop_back();
            }
            if (line.compare(0, key.size() + 1, key + "=") == 0) {
                found = line.substr(key.size() + 1);
                if (found.size() >= 2 && found.front() == '"' && found.back() == '"') {
                    found = found.substr(1, found.size() - 2);
                }
            }
            at = end + 1;
        }
        return found;
    }

    // Lays out DvrSet.ini, index.ini and the registry file.
    void Store(const Stored& s) const {
        std::string dvrSet = "[DefaultSetting]\nLedStatus=" + std::to_string(s.led) + "\n";
        if (s.clk >= 0) {
            dvrSet += "OrvettaClk=" + std::to_string(s.clk) + "\n";
        }
        if (s.mute >= 0) {
            dvrSet += "OrvettaMute=" + std::to_string(s.mute) + "\n";
        }
        Write("Apps\\Orvetta\\DvrSet.ini", dvrSet);
        Write("Apps\\index.ini", std::string("[Run]\nOrvetta=") +
                                     (s.autoRun ? "Orvetta\\QZOrvetta.exe" : "\" \"") + "\n");
        char registry[256];
        std::snprintf(registry, sizeof registry,
                      "[HKEY_LOCAL_MACHINE\\Drivers\\BuiltIn\\DVR]\nUseSpeaker=dword:%08x\n\n"
                      "[HKEY_CURRENT_USER\\Software\\Shell\\Lang]\nLanguage=dword:%08x\n",
                      static_cast<unsigned>(s.speaker), static_cast<unsigned>(s.language));
        Write("Registry.ini", registry);
    }

    // The picture (relative to OSDBMP, "Language_0\\Save.bmp") whose tiles
    // are these bytes.
    std::string Name(const std::vector<uint8_t>& tiles) const {
        auto it = byTiles_.find(tiles);
        return it == byTiles_.end() ? std::string("unknown tiles") : it->second;
    }

    const osdtest::TempDisk& disk() const { return disk_; }

  private:
    std::string Host(const std::string& relative) const {
        std::string host = disk_.root() + "/" + relative;
        for (char& c : host) {
            if (c == '\\') {
                c = '/';
            }
        }
        return host;
    }

    void IndexPictures(const fs::path& folder, const std::string& prefix) {
        std::error_code error;
        for (const auto& entry : fs::directory_iterator(folder, error)) {
            const std::string name = entry.path().filename().string();
            if (entry.is_directory()) {
                IndexPictures(entry.path(), prefix + name + "\\");
                continue;
            }
            const std::string target = "\\Apps\\Orvetta\\OSDBMP\\" + prefix + name;
            uint32_t width = 0;
            uint32_t height = 0;
            uint32_t bytes = 0;
            if (!ReadOSDBmpHeader(target, &width, &height) ||
                !OSDBmpTileBytes(width, height, &bytes)) {
                continue;
            }
            std::vector<uint8_t> tiles(bytes);
            if (GetOSDBmp(target, tiles.data(), bytes)) {
                byTiles_.emplace(tiles, prefix + name);
            }
        }
    }

    osdtest::TempDisk disk_;
    std::map<std::vector<uint8_t>, std::string> byTiles_;
};

// A page on the disk, with the engine behind "OSD1:" and the driver model
// behind "DVR1:". Page is the page class.
template <typename Page>
class PageFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        OsdItemTable::Clear();
        Page::ResetMemory();
        SettingsStore::ResetForTests();
        rig_.unit.AddDriver("DVR1:", [this](const plat::host::DriverRequest& r) {
            if (onDvr_) {
                onDvr_();
            }
            return dvrModel_.Handle(r, 0);
        });
        ASSERT_TRUE(DvrDriver::Open());  // also computes the settings paths
        Flush();
    }
    void TearDown() override {
        DvrDriver::Close();
        OsdItemTable::Clear();
        Page::ResetMemory();
        SettingsStore::ResetForTests();
    }

    // Forgets what was asked, paused and traced so far.
    void Flush() {
        dvrSeen_ = dvrModel_.history().size();
        rig_.unit.TakeRequests();
        plat::host::TakePauses();
        plat::host::TakeTraces();
        plat::host::TakeJournal();
    }

    // The requests to "OSD1:" in a few words; what the "DVR1:" model was
    // switched to since the last call ("led 0").
    Strings Osd() {
        Split();
        Strings out = osdtest::Describe(osd_);
        osd_.clear();
        return out;
    }
    Strings Dvr() {
        Split();
        dvr_.clear();
        Strings out;
        const auto& history = dvrModel_.history();
        for (size_t i = dvrSeen_; i < history.size(); ++i) {
            out.push_back(history[i].what + " " + std::to_string(history[i].value));
        }
        dvrSeen_ = history.size();
        return out;
    }
    // The pictures the loads since the last call carried, as
    // "tile first: file".
    Strings Loads() {
        Split();
        Strings out;
        for (const auto& r : osd_) {
            if (r.code == 0x1012 && !r.regions.empty()) {
                out.push_back(std::to_string(r.in[4]) + ": " + disk_.Name(r.regions[0].bytes));
            }
        }
        osd_.clear();
        return out;
    }

    // The picture whose tiles the engine holds from first on.
    std::string TilesShow(int first, int count) const {
        std::vector<uint8_t> tiles;
        for (int t = 0; t < count; ++t) {
            const auto pattern = rig_.engine.GetTile(static_cast<uint8_t>(first + t));
            tiles.insert(tiles.end(), pattern.begin(), pattern.end());
        }
        return disk_.Name(tiles);
    }

    // The journal since the last call, OSD requests named by their code
    // ("load", "put" and so on), other entries as they stand.
    Strings Journal() {
        static const std::map<std::string, std::string> names = {
            {"0x1001", "enable"}, {"0x1002", "size"}, {"0x1003", "pos"}, {"0x1004", "geometry"},
            {"0x1007", "fill"},   {"0x1008", "put"},  {"0x100a", "get"}, {"0x100c", "clear"},
            {"0x100e", "block"},  {"0x1012", "load"},
        };
        Strings out;
        for (const std::string& e : plat::host::TakeJournal()) {
            const std::string head = "ioctl OSD1: ";
            if (e.compare(0, head.size(), head) == 0) {
                const std::string code =
                    e.substr(head.size(), e.find(' ', head.size()) - head.size());
                auto it = names.find(code);
                out.push_back(it != names.end() ? it->second : code);
            } else {
                out.push_back(e);
            }
        }
        return out;
    }

    PageDisk disk_;
    osdtest::OsdRig rig_;
    Page page_;
    // Runs at every "DVR1:" request, before the driver model handles it.
    std::function<void()> onDvr_;

  private:
    void Split() {
        for (auto& r : rig_.unit.TakeRequests()) {
            (r.driver == "OSD1:" ? osd_ : dvr_).push_back(std::move(r));
        }
    }
    std::vector<fakes::FakeHeadUnit::Request> osd_;
    std::vector<fakes::FakeHeadUnit::Request> dvr_;
    sim::DvrDevice dvrModel_;
    size_t dvrSeen_ = 0;
};

}  // namespace pagestest
