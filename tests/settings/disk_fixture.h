// A fresh device disk per test, with the program at
// \Apps\Orvetta\QZOrvetta.exe, a recording head unit with "DVR1:", captured
// traces and the settings store's state reset.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/portable/control.h"
#include "settings/settings_testing.h"
#include "tests/fakes/fake_head_unit.h"

// Points the platform layer at a temporary host directory, so that the code under test opens
// backslash paths while a test prepares and inspects the same files through Put, Get and Exists,
// with slash paths below root_. SetUp runs before the test body and sets the disk root, the module
// path and trace capture; TearDown stops the capture and deletes the directory.
class DiskFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp writes the unique name over the X characters, so the pattern has to be a
        // writable array.
        char pattern[] = "/tmp/qz-settings-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root_ = pattern;
        std::filesystem::create_directories(root_ + "/Apps/Orvetta");
        plat::host::SetDiskRoot(root_);
        plat::host::SetModuleFileName("\\Apps\\Orvetta\\QZOrvetta.exe");
        plat::host::CaptureTraces(true);
        unit_.Install();
        unit_.AddDriver("DVR1:");
        SettingsStore::ResetForTests();
    }

    void TearDown() override {
        plat::host::CaptureTraces(false);
        std::error_code ignored;
        // Without owner access the directory could not be emptied. Access is added to the root
        // itself, not to what lies below it.
        std::filesystem::permissions(root_, std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ignored);
        std::filesystem::remove_all(root_, ignored);
    }

    // Host path of a disk-relative path written with slashes.
    std::string Host(const std::string& relative) const { return root_ + "/" + relative; }

    void Put(const std::string& relative, const std::string& bytes) const {
        std::filesystem::create_directories(std::filesystem::path(Host(relative)).parent_path());
        std::ofstream out(Host(relative), std::ios::binary | std::ios::trunc);
        out << bytes;
    }

    std::string Get(const std::string& relative) const {
        // A missing file reads as an empty string; Exists tells the two apart.
        std::ifstream in(Host(relative), std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }

    bool Exists(const std::string& relative) const {
        return std::filesystem::exists(Host(relative));
    }

    std::string root_;
    fakes::FakeHeadUnit unit_;
};
