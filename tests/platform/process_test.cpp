// Starting programs of the device: the command line as one text, the
// target path, the handles, and what is refused.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "platform/handle.h"
#include "platform/module.h"
#include "platform/portable/control.h"
#include "platform/thread.h"
#include "tests/platform/process_child.h"

namespace {

// Runs the helper program through plat::CreateProcess and checks what reached it, and checks which
// targets CreateProcess turns down. Settings travel to the child through this process's own
// environment, so they are set before each start and removed in TearDown. The child answers
// through a file and its exit code. The real clock is used because a separate process runs in real
// time.
class ProcessTest : public ::testing::Test {
  protected:
    void SetUp() override {
        plat::host::UseRealClock(1.0);
        plat::host::SetRunDir(run_.path());
        // The build folder is the disk: the helper is \tests\process_helper.
        plat::host::SetDiskRoot(testutil::ProgramDir() + "/..");
    }
    void TearDown() override {
        unsetenv("HELPER_MODE");
        unsetenv("HELPER_OUT");
    }
    testutil::TempDir run_;
};

TEST_F(ProcessTest, ChildGetsTheCommandLineAsOneTextAndItsTargetPath) {
    // Leading, doubled and trailing spaces, an empty line and shell characters: splitting the text
    // or passing it through a shell would change at least one of them.
    const char* lines[] = {"-c manual", "", "  -C  Manual ", "a \"b\" 'c'; $(false) | * ~"};
    int n = 0;
    for (const char* line : lines) {
        SCOPED_TRACE(line);
        // A new file for each line, so an earlier report cannot be read as the current one.
        const std::string out = run_.path() + "/echo" + std::to_string(n++);
        setenv("HELPER_MODE", "echo", 1);
        setenv("HELPER_OUT", out.c_str(), 1);
        plat::ProcessInformation info{};
        ASSERT_TRUE(plat::CreateProcess("\\tests\\process_helper", line, &info));
        ASSERT_NE(info.process, plat::kNullHandle);
        ASSERT_NE(info.thread, plat::kNullHandle);
        EXPECT_NE(info.processId, 0u);

        ASSERT_EQ(plat::WaitForSingleObject(info.process, 20000), plat::WAIT_OBJECT_0);
        EXPECT_EQ(plat::WaitForSingleObject(info.thread, 0), plat::WAIT_OBJECT_0);
        uint32_t code = 0;
        ASSERT_TRUE(plat::GetExitCodeProcess(info.process, &code));
        // 7 is what the echo mode returns; the helper returns 2 when it does not know its mode.
        EXPECT_EQ(code, 7u);
        EXPECT_EQ(testutil::ReadAll(out),
                  "[" + std::string(line) + "]\n[\\tests\\process_helper]\n");
        plat::CloseHandle(info.process);
        plat::CloseHandle(info.thread);
    }
}

TEST_F(ProcessTest, PathsOffTheDiskOrNotAProgramAreRefused) {
    testutil::TempDir disk;
    plat::host::SetDiskRoot(disk.path());
    { std::ofstream(disk.path() + "/plain.exe") << "not a program"; }
    chmod((disk.path() + "/plain.exe").c_str(), 0644);
    // The link leads to a program outside the disk root, so it is the link itself that must be
    // refused.
    ASSERT_EQ(symlink("/bin/true", (disk.path() + "/link.exe").c_str()), 0);
    mkdir((disk.path() + "/Folder").c_str(), 0700);

    const char* targets[] = {"\\..\\..\\bin\\true", "\\missing.exe", "\\Folder",
                             "\\plain.exe",         "\\link.exe",    "/bin/true"};
    for (const char* target : targets) {
        SCOPED_TRACE(target);
        // The fields start out non-zero, so the null checks below prove that a failed call clears
        // both handles.
        plat::ProcessInformation info{99, 99, 1, 1};
        EXPECT_FALSE(plat::CreateProcess(target, "-c manual", &info));
        EXPECT_EQ(info.process, plat::kNullHandle);
        EXPECT_EQ(info.thread, plat::kNullHandle);
    }
}

}  // namespace
