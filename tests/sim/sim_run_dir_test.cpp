// The simulator's private folder: one of its own even when a simulator of
// another PID namespace with the same pid holds u<pid>, and only the folders
// of simulators that are gone cleared.
#include "sim/headunit/run_dir.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using headunit::RemoveStaleRunDirs;
using headunit::RunDir;

class SimRunDir : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_FALSE(top_.empty());
        base_ = top_ + "/headunit-sim";
    }
    void TearDown() override {
        for (int fd : held_) {
            ::close(fd);
        }
    }
    // A pid whose process has ended.
    static pid_t GonePid() {
        const pid_t pid = fork();
        if (pid == 0) {
            _exit(0);
        }
        EXPECT_EQ(waitpid(pid, nullptr, 0), pid);
        return pid;
    }
    // Holds the folder's lock until the test ends, as a live simulator does.
    void Hold(const std::string& path) {
        const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(fd, 0) << path;
        ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0) << path;
        held_.push_back(fd);
    }

    testutil::TempDir folder_;
    const std::string& top_ = folder_.path();
    std::string base_;
    std::vector<int> held_;
};

TEST_F(SimRunDir, TheSamePidInAnotherNamespaceGetsTheNextFreeName) {
    const pid_t pid = getpid();
    const std::string own = base_ + "/u" + std::to_string(pid);
    std::string error;
    RunDir first;
    ASSERT_TRUE(first.Take(base_, pid, &error)) << error;
    EXPECT_EQ(first.Path(), own);
    RunDir second;
    ASSERT_TRUE(second.Take(base_, pid, &error)) << error;
    EXPECT_EQ(second.Path(), own + "-1");
    RunDir third;
    ASSERT_TRUE(third.Take(base_, pid, &error)) << error;
    EXPECT_EQ(third.Path(), own + "-2");
    EXPECT_TRUE(fs::is_directory(first.Path()));
    EXPECT_TRUE(fs::is_directory(second.Path()));

    // The name is free again once its simulator has ended.
    first.Remove();
    EXPECT_FALSE(fs::exists(own));
    RunDir fourth;
    ASSERT_TRUE(fourth.Take(base_, pid, &error)) << error;
    EXPECT_EQ(fourth.Path(), own);
    EXPECT_TRUE(fs::is_directory(third.Path())) << "a running simulator's folder stays";
}

TEST_F(SimRunDir, OnlyFoldersOfSimulatorsThatAreGoneAreCleared) {
    ASSERT_EQ(::mkdir(base_.c_str(), 0700), 0);
    const std::string gone = std::to_string(GonePid());
    const std::string elsewhere = top_ + "/elsewhere";
    ASSERT_EQ(::mkdir(elsewhere.c_str(), 0700), 0);
    struct Case {
        std::string name;
        bool held;
        bool cleared;
    };
    const Case cases[] = {
        {"u" + gone, false, true},
        {"u" + gone + "-3", false, true},
        {"u" + gone + "-1", true, false},  // a simulator of another namespace lives
        {"u1", false, false},              // a process of that pid lives
        {"u" + gone + "x", false, false},
        {"u" + gone + "-", false, false},
        {"u-" + gone, false, false},
        {"ev-" + gone, false, false},
    };
    for (const Case& c : cases) {
        const std::string path = base_ + "/" + c.name;
        ASSERT_EQ(::mkdir(path.c_str(), 0700), 0) << c.name;
        if (c.held) {
            Hold(path);
        }
    }
    // A link under a simulator's name is not followed.
    const std::string link = base_ + "/u" + std::to_string(GonePid());
    ASSERT_EQ(::symlink(elsewhere.c_str(), link.c_str()), 0);

    RemoveStaleRunDirs(base_, getpid());
    for (const Case& c : cases) {
        EXPECT_EQ(fs::exists(base_ + "/" + c.name), !c.cleared) << c.name;
    }
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_TRUE(fs::is_directory(elsewhere));
}

TEST_F(SimRunDir, ABaseOthersCanReachIsRefused) {
    ASSERT_EQ(::mkdir(base_.c_str(), 0700), 0);
    ASSERT_EQ(::chmod(base_.c_str(), 0755), 0);
    RunDir dir;
    std::string error;
    EXPECT_FALSE(dir.Take(base_, getpid(), &error));
    EXPECT_NE(error.find("not a private folder"), std::string::npos) << error;
    EXPECT_TRUE(dir.Path().empty());
    // Nor a link to a private folder.
    const std::string link = top_ + "/link";
    ASSERT_EQ(::chmod(base_.c_str(), 0700), 0);
    ASSERT_EQ(::symlink(base_.c_str(), link.c_str()), 0);
    EXPECT_FALSE(dir.Take(link, getpid(), &error));
}

}  // namespace
