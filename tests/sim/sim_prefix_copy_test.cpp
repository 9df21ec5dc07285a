// Copies of a Wine prefix: Wine's libraries are linked to the model's files,
// everything a program may rewrite in place is a copy of its own, links stay
// links, and a copy that cannot be finished leaves nothing behind.
#include "sim/headunit/prefix_copy.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "tests/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using headunit::CopyPrefix;

// Model and copies sit under one temporary folder, hence on one file system, which hard links
// require.
class SimPrefixCopy : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_FALSE(top_.empty());
        // Only names the model. Write creates it with the first file, so a test that writes
        // nothing has a missing model.
        model_ = top_ + "/model";
    }
    void Write(const std::string& relative, const std::string& text) {
        const fs::path path = fs::path(model_) / relative;
        fs::create_directories(path.parent_path());
        std::ofstream(path) << text;
    }
    // Two paths with the same inode on one file system are hard links to one file. lstat keeps
    // symbolic links from being followed, and a path that cannot be examined gives 0.
    static ino_t Inode(const fs::path& path) {
        struct stat st {};
        return ::lstat(path.c_str(), &st) == 0 ? st.st_ino : 0;
    }
    static std::string Read(const fs::path& path) {
        std::ifstream in(path);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    testutil::TempDir folder_;
    // Refers into folder_, so it must be declared after it.
    const std::string& top_ = folder_.path();
    std::string model_;
};

TEST_F(SimPrefixCopy, LinksWinesLibrariesAndCopiesTheRest) {
    Write("system.reg", "WINE REGISTRY\n");
    Write("drive_c/windows/win.ini", "[windows]\n");
    Write("drive_c/windows/system32/kernel32.dll", "MZ32");
    Write("drive_c/windows/system32/drivers/etc/hosts", "127.0.0.1 localhost\n");
    Write("drive_c/windows/syswow64/user32.dll", "MZwow");
    Write("drive_c/windows/winsxs/manifests/a.manifest", "<assembly/>");
    // Begins with the same letters as system32 but is another folder, so a match on the bare
    // string prefix would wrongly link it.
    Write("drive_c/windows/system32x/not-linked.dll", "MZ");
    Write("drive_c/users/Public/Desktop/readme.txt", "hi");
    fs::create_directories(fs::path(model_) / "dosdevices");
    // The relative target makes the copy's c: lead to the copy's own drive_c. The z: link leads to
    // the host's root, so following it would pull in the whole file system.
    fs::create_directory_symlink("../drive_c", fs::path(model_) / "dosdevices/c:");
    fs::create_directory_symlink("/", fs::path(model_) / "dosdevices/z:");

    const std::string copy = top_ + "/slot-0";
    std::string error;
    ASSERT_TRUE(CopyPrefix(model_, copy, &error)) << error;

    // The linked folders count as whole trees: even the hosts file deep under system32 shares its
    // inode with the model, though it is no library.
    const struct {
        const char* path;
        bool linked;
    } cases[] = {
        {"system.reg", false},
        {"drive_c/windows/win.ini", false},
        {"drive_c/windows/system32/kernel32.dll", true},
        {"drive_c/windows/system32/drivers/etc/hosts", true},
        {"drive_c/windows/syswow64/user32.dll", true},
        {"drive_c/windows/winsxs/manifests/a.manifest", true},
        {"drive_c/windows/system32x/not-linked.dll", false},
        {"drive_c/users/Public/Desktop/readme.txt", false},
    };
    for (const auto& c : cases) {
        const fs::path from = fs::path(model_) / c.path;
        const fs::path to = fs::path(copy) / c.path;
        EXPECT_EQ(Read(to), Read(from)) << c.path;
        // Checks both directions: a linked file must share the inode, and a copied one must not,
        // even though their contents are equal.
        EXPECT_EQ(Inode(to) == Inode(from), c.linked) << c.path;
    }
    EXPECT_EQ(fs::read_symlink(fs::path(copy) / "dosdevices/c:"), "../drive_c");
    EXPECT_EQ(fs::read_symlink(fs::path(copy) / "dosdevices/z:"), "/");

    // A copy rewritten in place leaves the model as it was.
    std::ofstream(fs::path(copy) / "drive_c/windows/win.ini") << "[changed]\n";
    // Opening for output truncates the existing file and keeps its inode, so with a hard link the
    // model would have changed too.
    EXPECT_EQ(Read(fs::path(model_) / "drive_c/windows/win.ini"), "[windows]\n");
}

TEST_F(SimPrefixCopy, RefusesAMissingModelOrAnExistingTargetAndLeavesNoHalfCopy) {
    std::string error;
    EXPECT_FALSE(CopyPrefix(model_, top_ + "/slot-0", &error));
    EXPECT_NE(error.find("cannot copy the prefix"), std::string::npos) << error;
    EXPECT_FALSE(fs::exists(top_ + "/slot-0"));

    Write("system.reg", "x");
    // Even an empty folder at the target is enough for a refusal.
    fs::create_directory(top_ + "/slot-1");
    error.clear();
    EXPECT_FALSE(CopyPrefix(model_, top_ + "/slot-1", &error));
    EXPECT_FALSE(error.empty());

    // An unreadable folder of the model (not for root, who reads anything).
    if (::geteuid() != 0) {
        // With mode 0 the folder cannot be listed, so the copy fails inside the model although
        // system.reg, still there from above, is readable. The mode is put back afterwards so that
        // the folder can be entered and removed again.
        Write("drive_c/locked/file", "x");
        ::chmod((model_ + "/drive_c/locked").c_str(), 0);
        error.clear();
        EXPECT_FALSE(CopyPrefix(model_, top_ + "/slot-2", &error));
        // Whatever was made before the failure, the target folder itself included, has to be gone.
        EXPECT_FALSE(fs::exists(top_ + "/slot-2"));
        ::chmod((model_ + "/drive_c/locked").c_str(), 0700);
    }
}

}  // namespace
