// A settings write killed at any moment leaves a whole file: the old one or
// the new one, with everything else in it intact.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <string>

#include "platform/host/ini_memory.h"
#include "platform/ini_profile.h"
#include "tests/settings/disk_fixture.h"

extern char** environ;

namespace {

using plat::IniProfile;

std::string WriterPath() {
    char self[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) {
        return std::string();
    }
    std::string path(self, static_cast<size_t>(n));
    return path.substr(0, path.find_last_of('/') + 1) + "ini_crash_writer";
}

// The bytes the writer stores for value: the first file with the
// anti-flicker setting replaced.
std::string Expected(const std::string& original, int32_t value) {
    IniProfile::Handle h = plat::host::OpenIniFromBytes(original.data(), original.size());
    IniProfile::WriteInt(h, "DefaultSetting", "OrvettaClk", value);
    std::string bytes = plat::host::IniToBytes(h);
    IniProfile::Close(h);
    return bytes;
}

using SettingsKillTest = DiskFixture;

TEST_F(SettingsKillTest, KilledWriterLeavesOldOrNewFile) {
    const std::string writer = WriterPath();
    ASSERT_EQ(access(writer.c_str(), X_OK), 0) << writer;
    const std::string original =
        "; user settings\n[DefaultSetting]\nLedStatus=1\nOrvettaClk=0\nOrvettaMute=1\n"
        "[Other]\nkeep=this\n; tail\n";
    Put("Apps/Orvetta/DvrSet.ini", original);

    int32_t last = 0;
    for (int round = 0; round < 24; ++round) {
        int out[2];
        ASSERT_EQ(pipe(out), 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        std::string disk = root_;
        char* args[] = {const_cast<char*>(writer.c_str()), &disk[0], nullptr};
        pid_t pid = 0;
        ASSERT_EQ(posix_spawn(&pid, writer.c_str(), &actions, nullptr, args, environ), 0);
        posix_spawn_file_actions_destroy(&actions);
        close(out[1]);
        char line[8] = {};
        ASSERT_GT(read(out[0], line, sizeof line - 1), 0);
        close(out[0]);
        // Kill it at a different moment of its write cycle each round.
        usleep(static_cast<useconds_t>(137 * round % 2000));
        kill(pid, SIGKILL);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFSIGNALED(status));

        const std::string file = Get("Apps/Orvetta/DvrSet.ini");
        IniProfile::Handle h = IniProfile::Open("\\Apps\\Orvetta\\DvrSet.ini");
        ASSERT_NE(h, nullptr) << "round " << round;
        int32_t value = -1;
        ASSERT_EQ(IniProfile::ReadInt(h, "DefaultSetting", "OrvettaClk", &value), 0);
        IniProfile::Close(h);
        // Each child counts from 1 again; the file holds one of its values.
        ASSERT_GE(value, 1) << "round " << round;
        EXPECT_EQ(file, Expected(original, value)) << "round " << round;
        last = value;
    }
    EXPECT_GE(last, 1);
}

}  // namespace
