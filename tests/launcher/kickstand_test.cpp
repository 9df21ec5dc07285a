// The launcher: where it looks for the front end, what it passes, its
// pauses, traces and exit code; in this process on a virtual clock with a
// real child, and as the real program with real children.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "launcher/kickstand.h"
#include "platform/handle.h"
#include "platform/portable/control.h"
#include "platform/sync.h"
#include "tests/platform/process_child.h"

namespace {

using Entries = std::vector<std::string>;

const char kFail[] = "run Recorder.exe fail!!\n";

std::string BuildDir() {
    return testutil::ProgramDir() + "/..";
}

// Copies a program onto the disk at the relative host path, executable.
bool Install(const std::string& program, const std::string& disk, const std::string& relative) {
    namespace fs = std::filesystem;
    std::error_code error;
    const fs::path to = fs::path(disk) / relative;
    fs::create_directories(to.parent_path(), error);
    if (!fs::copy_file(program, to, fs::copy_options::overwrite_existing, error)) {
        return false;
    }
    return chmod(to.c_str(), 0700) == 0;
}

std::string StandIn() {
    return testutil::ProgramDir() + "/front_end_stand_in";
}

// Waits (in real time, at most about ten seconds) until the file holds the
// text.
bool WaitForText(const std::string& file, const std::string& text) {
    for (int i = 0; i < 2000; ++i) {
        if (testutil::ReadAll(file).find(text) != std::string::npos) {
            return true;
        }
        timespec ts{0, 5000000};
        nanosleep(&ts, nullptr);
    }
    return false;
}

// What the stand-in recorded, waiting (bounded) for its first line.
std::string StandInRecord(const std::string& disk) {
    const std::string file = disk + "/started.txt";
    return testutil::WaitForFile(file) ? testutil::ReadAll(file) : std::string("(not started)");
}

TEST(FrontEndPathTest, FolderOfTheLauncherUpToItsLastBackslashWithinTheBuffer) {
    struct Case {
        std::string module;
        bool ok;
        std::string path;
    };
    // 259 characters is the longest path a buffer of 260 holds.
    const std::string folder250 = "\\" + std::string(248, 'f') + "\\";
    const std::string folder246 = "\\" + std::string(244, 'f') + "\\";
    const Case cases[] = {
        {"\\Apps\\Orvetta\\Kickstand.exe", true, "\\Apps\\Orvetta\\QZOrvetta.exe"},
        {"\\Kickstand.exe", true, "\\QZOrvetta.exe"},
        {"\\A\\b.c\\launch", true, "\\A\\b.c\\QZOrvetta.exe"},
        {"\\Apps\\Orvetta\\", true, "\\Apps\\Orvetta\\QZOrvetta.exe"},
        // Counted in characters of the target, not in bytes.
        {"\\Äpps\\Orvétta\\Kickstand.exe", true, "\\Äpps\\Orvétta\\QZOrvetta.exe"},
        {folder246 + "k.exe", true, folder246 + "QZOrvetta.exe"},
        {"Kickstand.exe", false, ""},
        {"", false, ""},
        // The front end's path would not fit.
        {folder250 + "k.exe", false, ""},
        // The launcher's own name does not fit: cut, its last backslash
        // would name another folder.
        {"\\Apps\\Orvetta\\" + std::string(250, 'd') + "\\Kickstand.exe", false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.module);
        std::string path = "stale";
        EXPECT_EQ(kickstand::FrontEndPath(c.module, &path), c.ok);
        EXPECT_EQ(path, c.path);
    }
    // At the limit: 259 characters fit, 260 do not; a character beyond the
    // basic plane takes two.
    const std::string base = "\\" + std::string(259 - 1 - 1 - 13, 'x') + "\\";
    std::string path;
    EXPECT_TRUE(kickstand::FrontEndPath(base + "k", &path));
    EXPECT_EQ(path.size(), 259u);
    EXPECT_FALSE(kickstand::FrontEndPath("x" + base + "k", &path));
    EXPECT_FALSE(kickstand::FrontEndPath("\xF0\x9F\x98\x80" + base.substr(1) + "k", &path));
    EXPECT_TRUE(kickstand::FrontEndPath("\xC3\xA4" + base.substr(1) + "k", &path));
}

// The start logic in this process: virtual clock, real children.
class KickstandTest : public ::testing::Test {
  protected:
    void SetUp() override {
        plat::host::SetDiskRoot(disk_.path());
        plat::host::SetRunDir(run_.path());
        plat::host::SetModuleFileName("\\Apps\\Orvetta\\Kickstand.exe");
        plat::host::UseVirtualClock(plat::SystemTime{2024, 5, 5, 9, 30, 0, 0, 0});
        plat::host::CaptureTraces(true);
        plat::host::JournalOn(true);
    }
    void TearDown() override {
        plat::host::JournalOn(false);
        plat::host::CaptureTraces(false);
        plat::host::SetCommandLine("");
    }

    testutil::TempDir disk_;
    testutil::TempDir run_;
};

TEST_F(KickstandTest, StartsTheFrontEndBesideItselfWithDashCManualAndEndsWithOne) {
    ASSERT_TRUE(Install(StandIn(), disk_.path(), "Apps/Orvetta/QZOrvetta.exe"));
    // Whatever the launcher itself was given changes nothing.
    plat::host::SetCommandLine("-x \"q\" ; --background");

    EXPECT_EQ(kickstand::Run(), 1);
    // One start, then the settle pause; no trace.
    EXPECT_EQ(plat::host::TakeJournal(), (Entries{"sleep 300"}));
    EXPECT_EQ(plat::host::TakeTraces(), "");
    // Exactly one argument, the whole "-c manual".
    EXPECT_EQ(StandInRecord(disk_.path()), "1 [-c manual]\n");
}

TEST_F(KickstandTest, TwoFailedStartsTraceTwicePauseAndStillEndWithOne) {
    struct Case {
        const char* what;
        std::string module;
        bool installStandIn;
    };
    const Case cases[] = {
        {"front end missing", "\\Apps\\Orvetta\\Kickstand.exe", false},
        {"launcher in another folder", "\\Apps\\Tools\\Kickstand.exe", true},
        {"launcher name beyond the buffer",
         "\\Apps\\Orvetta\\" + std::string(250, 'd') + "\\Kickstand.exe", true},
        {"launcher name without a folder", "Kickstand.exe", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testutil::TempDir disk;
        plat::host::SetDiskRoot(disk.path());
        plat::host::SetModuleFileName(c.module);
        if (c.installStandIn) {
            ASSERT_TRUE(Install(StandIn(), disk.path(), "Apps/Orvetta/QZOrvetta.exe"));
        }
        EXPECT_EQ(kickstand::Run(), 1);
        EXPECT_EQ(plat::host::TakeJournal(),
                  (Entries{std::string("trace ") + kFail, "sleep 500",
                           std::string("trace ") + kFail, "sleep 500", "sleep 300"}));
        EXPECT_EQ(plat::host::TakeTraces(), std::string(kFail) + kFail);
        EXPECT_FALSE(std::filesystem::exists(disk.path() + "/started.txt"));
    }
}

// The real program, started as a child on a temporary disk.
class KickstandProgramTest : public ::testing::Test {
  protected:
    void SetUp() override {
        plat::host::UseRealClock(1.0);
        plat::host::SetRunDir(run_.path());
        ASSERT_TRUE(
            Install(BuildDir() + "/bin/Kickstand", disk_.path(), "Apps/Orvetta/Kickstand.exe"));
    }

    // Runs the launcher from the disk with args; its exit code. Its output
    // (and that of what it starts) goes to *file.
    int RunLauncher(const std::vector<std::string>& args, std::string* file) {
        *file = run_.path() + "/launcher" + std::to_string(runs_++);
        testutil::Child child(disk_.path() + "/Apps/Orvetta/Kickstand.exe", args,
                              {{"HEADUNIT_DISK", disk_.path()},
                               {"HEADUNIT_RUN", run_.path()},
                               {"HEADUNIT_SOCKET", run_.path() + "/no-unit.sock"},
                               // It learns its target path from its place on the disk.
                               {"HEADUNIT_MODULE", ""},
                               {"HEADUNIT_CLOCK", ""}},
                              *file);
        EXPECT_TRUE(child.started());
        return child.Wait();
    }

    testutil::TempDir disk_;
    testutil::TempDir run_;
    int runs_ = 0;
};

TEST_F(KickstandProgramTest, StartsTheFrontEndOnceWhateverItsOwnArguments) {
    ASSERT_TRUE(Install(StandIn(), disk_.path(), "Apps/Orvetta/QZOrvetta.exe"));
    std::string out;
    EXPECT_EQ(RunLauncher({"-c", "background", "* $(false)"}, &out), 1);
    EXPECT_EQ(testutil::ReadAll(out), "");
    EXPECT_EQ(StandInRecord(disk_.path()), "1 [-c manual]\n");
}

TEST_F(KickstandProgramTest, MissingFrontEndGivesTwoTracesAndExitCodeOne) {
    std::string out;
    EXPECT_EQ(RunLauncher({}, &out), 1);
    EXPECT_EQ(testutil::ReadAll(out), std::string(kFail) + kFail);
}

// A front end runs already (this process holds its running event, as the
// first instance does): the real front end started by the real launcher is
// its second instance, signals the event once and ends.
TEST_F(KickstandProgramTest, SecondInstanceStartedByTheLauncherSignalsTheRunningFrontEnd) {
    ASSERT_TRUE(Install(BuildDir() + "/bin/QZOrvetta", disk_.path(), "Apps/Orvetta/QZOrvetta.exe"));
    const plat::Handle running = plat::CreateEvent("__Orvetta_Running__", false, false);
    ASSERT_NE(running, plat::kNullHandle);
    ASSERT_EQ(plat::GetLastError(), plat::ERROR_SUCCESS);

    std::string file;
    EXPECT_EQ(RunLauncher({}, &file), 1);
    // Bounded waits for the child the launcher started: the event, then
    // its trace, which goes where the launcher's output goes.
    EXPECT_EQ(plat::WaitForSingleObject(running, 20000), plat::WAIT_OBJECT_0);
    const std::string line = "************Recorder is Running**************\n";
    EXPECT_TRUE(WaitForText(file, line)) << testutil::ReadAll(file);
    EXPECT_EQ(testutil::ReadAll(file).find("run Recorder.exe fail!!"), std::string::npos);
    EXPECT_EQ(testutil::ReadAll(file).find("Sanitizer"), std::string::npos);
    plat::CloseHandle(running);
}

}  // namespace
