// The application object: the command line's tokens and the kind of start,
// and the single instance with real processes of the program.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/portable/control.h"
#include "platform/sync.h"
#include "shell/recorder_app.h"
#include "tests/platform/process_child.h"

namespace {

using Tokens = std::vector<std::string>;

// The flag is 1 for a background start and 0 for foreground; values holds what follows each "-c"
// that counted.
struct CommandLineCase {
    const char* text;
    Tokens tokens;
    int32_t background;
    Tokens values;
};

// Tokens are stored in pairs, and "-c" counts only at an even index. "-c" alone becomes {"",
// "-c"}, so it sits at index 1 and the flag stays 1. "-c " becomes {"-c", ""}, so it sits at index
// 0 and selects foreground with an empty value.
TEST(RecorderAppTest, CommandLineSplitsTwoTokensAPassAndOnlyAnEvenDashCSelectsForeground) {
    const CommandLineCase cases[] = {
        {"", {}, 1, {}},
        {"-c manual", {"-c", "manual"}, 0, {"manual"}},
        {"-C MaNuAl", {"-c", "manual"}, 0, {"manual"}},
        {"-c    manual", {"-c", "manual"}, 0, {"manual"}},
        {"-c", {"", "-c"}, 1, {}},
        {"-c ", {"-c", ""}, 0, {""}},
        {" -c manual", {" -c manual", ""}, 1, {}},
        {"word -c manual", {"word", "-c", "", "manual"}, 1, {}},
        {"-c manual -c manual", {"-c", "manual", "-c", "manual"}, 0, {"manual", "manual"}},
        {"-c\tmanual", {"", "-c\tmanual"}, 1, {}},
    };
    for (const CommandLineCase& c : cases) {
        SCOPED_TRACE(std::string("\"") + c.text + "\"");
        plat::host::SetCommandLine(c.text);
        plat::host::CaptureTraces(true);
        RecorderApp app;
        app.backgroundStart = 1;  // as the first instance sets it
        app.SplitCommandLine();
        app.ScanOptions();
        EXPECT_EQ(app.commandTokens, c.tokens);
        EXPECT_EQ(app.backgroundStart, c.background);
        EXPECT_EQ(app.optionValues, c.values);
        // The debug trace carries the whole line in lower case, so the expected text is lowered
        // too. The cast is needed because std::tolower is undefined for negative char values.
        std::string lower = c.text;
        for (char& ch : lower) {
            ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        }
        EXPECT_EQ(plat::host::TakeDebugTraces(), lower + "\r\n");
        std::string params;
        for (const std::string& v : c.values) {
            params += "params: " + v + "\n";
        }
        EXPECT_EQ(plat::host::TakeTraces(), params);
        plat::host::CaptureTraces(false);
    }
}

// The program itself, started as a child on a private unit folder without
// a head unit.
class InstanceTest : public ::testing::Test {
  protected:
    // This process must use the same run folder that RunProgram hands to the child, so that both
    // reach the same named event.
    void SetUp() override { plat::host::SetRunDir(run_.path()); }

    // Runs the program once; returns its exit code, output in out and err.
    int RunProgram(const std::vector<std::string>& args, std::string* out, std::string* err) {
        const std::string file = run_.path() + "/out" + std::to_string(runs_++);
        testutil::Child child(testutil::ProgramDir() + "/../bin/QZOrvetta", args,
                              {{"HEADUNIT_RUN", run_.path()},
                               {"HEADUNIT_DISK", run_.path() + "/disk"},
                               {"HEADUNIT_SOCKET", run_.path() + "/no-unit.sock"}},
                              file);
        EXPECT_TRUE(child.started());
        // The output files are read only after the child has ended, so they are complete.
        const int code = child.Wait();
        *out = testutil::ReadAll(file);
        *err = testutil::ReadAll(file + ".err");
        return code;
    }

    testutil::TempDir run_;
    int runs_ = 0;
};

TEST_F(InstanceTest, SecondLaunchesOnlySignalTheRunningInstanceAndCountAsOne) {
    // The test plays the running instance by creating the event itself, auto-reset and
    // unsignalled. ERROR_SUCCESS shows that the name was new and not opened from another holder.
    const plat::Handle running = plat::CreateEvent("__Orvetta_Running__", false, false);
    ASSERT_NE(running, plat::kNullHandle);
    ASSERT_EQ(plat::GetLastError(), plat::ERROR_SUCCESS);
    for (int i = 0; i < 3; ++i) {
        std::string out;
        std::string err;
        EXPECT_EQ(RunProgram({"-c manual"}, &out, &err), 0);
        EXPECT_NE(out.find("************Recorder is Running**************\n"), std::string::npos)
            << out;
        // No window, and the command line is never looked at.
        EXPECT_EQ(out.find("VIRSION"), std::string::npos) << out;
        EXPECT_EQ(out.find("params:"), std::string::npos) << out;
        EXPECT_EQ(err.find("[message box]"), std::string::npos) << err;
    }
    // Three launches came by, but an auto-reset event holds at most one signal: the first wait
    // takes it and the second, with a zero timeout, finds none.
    EXPECT_EQ(plat::WaitForSingleObject(running, 0), plat::WAIT_OBJECT_0);
    EXPECT_EQ(plat::WaitForSingleObject(running, 0), plat::WAIT_TIMEOUT);
    plat::CloseHandle(running);
}

TEST_F(InstanceTest, KilledFirstInstanceLetsTheNextStartAsFirstWhichFailsBringUpWithZero) {
    const std::string ready = run_.path() + "/ready";
    testutil::Child first(testutil::ProgramDir() + "/process_helper", {},
                          {{"HELPER_MODE", "hold-event"},
                           {"HELPER_NAME", "__Orvetta_Running__"},
                           {"HELPER_OUT", ready},
                           {"HEADUNIT_RUN", run_.path()}});
    // The ready file must exist before the kill; otherwise the helper could die before it held the
    // event, and the test would prove nothing.
    ASSERT_TRUE(testutil::WaitForFile(ready));
    first.Kill();
    // SIGKILL leaves the helper no chance to close its handle, so the name has to become free
    // through its death alone.
    EXPECT_EQ(first.Wait(), 128 + SIGKILL);

    std::string out;
    std::string err;
    // The exit code is 0 here as for a second launch, so only the output tells the two apart.
    EXPECT_EQ(RunProgram({}, &out, &err), 0);
    EXPECT_EQ(out.find("Recorder is Running"), std::string::npos) << out;
    EXPECT_NE(out.find("\n***************THE DVR VIRSION:"), std::string::npos) << out;
    EXPECT_NE(err.find("[message box] open dvr device fail. | Orvetta | OK"), std::string::npos)
        << err;
}

}  // namespace
