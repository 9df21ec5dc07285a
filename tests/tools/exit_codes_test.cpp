// Every tool and the simulator end with one convention: 0 the work is done,
// 1 the work failed, 2 bad usage; and they say why on standard error.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "sim/gps/nmea_sentence.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

struct Outcome {
    int code = -1;
    std::string err;
};

// Runs program with args, standard input and output on /dev/null, and
// returns its exit code and standard error.
Outcome Start(const std::string& program, const std::vector<std::string>& args,
              const fs::path& dir) {
    const fs::path errFile = dir / "stderr.txt";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& a : args) {
        argv.push_back(const_cast<char*>(a.c_str()));
    }
    argv.push_back(nullptr);
    pid_t pid = 0;
    Outcome run;
    const int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        return run;
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
    }
    run.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    std::ifstream in(errFile);
    run.err.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return run;
}

using gpssim::Sentence;

// A bottom-up 24-bit BMP of width x height, all white.
std::string Bmp(uint32_t width, int32_t height, uint16_t bits = 24) {
    const uint32_t rowBytes = (width * 3 + 3) / 4 * 4;
    const uint32_t rows = static_cast<uint32_t>(height < 0 ? -height : height);
    std::string b(54 + rowBytes * rows, '\xff');
    auto le32 = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) {
            b[at + i] = static_cast<char>((v >> (8 * i)) & 0xff);
        }
    };
    b.replace(0, 2, "BM");
    le32(2, static_cast<uint32_t>(b.size()));
    le32(6, 0);
    le32(10, 54);
    le32(14, 40);
    le32(18, width);
    le32(22, static_cast<uint32_t>(height));
    b[26] = 1;
    b[27] = 0;
    b[28] = static_cast<char>(bits);
    b[29] = 0;
    for (size_t i = 30; i < 54; ++i) {
        b[i] = 0;
    }
    return b;
}

class ToolsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() /
               ("qz-tools-" + std::to_string(getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir_);
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    std::string Write(const std::string& name, const std::string& bytes) const {
        std::ofstream(dir_ / name, std::ios::binary) << bytes;
        return (dir_ / name).string();
    }
    fs::path dir_;
};

TEST_F(ToolsTest, ExitCodesAndReasons) {
    const std::string tiles = Write("tiles.bmp", Bmp(24, 32));
    const std::string narrow = Write("narrow.bmp", Bmp(13, 16));
    const std::string topDown = Write("topdown.bmp", Bmp(12, -16));
    const std::string eightBit = Write("eight.bmp", Bmp(12, 16, 8));
    const std::string text = Write("text.bmp", std::string(80, 'x'));
    const std::string nmea =
        Write("log.nmea", Sentence("GPRMC,083000,A,2230.0000,N,11315.0000,E,0.0,0.0,090513,,"));
    const std::string source = std::getenv("QZ_SOURCE_DIR") ? std::getenv("QZ_SOURCE_DIR") : ".";
    const std::string refused = Write("refused.yaml", "name: x\nsteps:\n  - jump: 3\n");
    const std::string waits =
        Write("waits.yaml",
              "steps:\n  - wait-for: {console: \"no program prints this\", timeout: 500}\n");
    const std::string fails = Write("fails.yaml", "steps:\n  - expect: {mode: settings}\n");
    struct Case {
        const char* tool;
        std::vector<std::string> args;
        int code;
        std::string says;  // part of standard error ("" for nothing in particular)
    };
    const Case cases[] = {
        {QZ_OSD_TILES, {tiles}, 0, "2 columns x 2 rows of tiles"},
        {QZ_OSD_TILES, {"--help"}, 0, ""},
        {QZ_OSD_TILES, {}, 2, "FILE is required"},
        {QZ_OSD_TILES, {tiles, "--bogus"}, 2, "--bogus"},
        {QZ_OSD_TILES, {(dir_ / "missing.bmp").string()}, 1, "no such file"},
        {QZ_OSD_TILES, {dir_.string()}, 1, "a directory"},
        {QZ_OSD_TILES, {text}, 1, "not a BMP picture"},
        {QZ_OSD_TILES, {narrow}, 1, "width 13 is not whole tiles"},
        {QZ_OSD_TILES, {topDown}, 1, "top row first"},
        {QZ_OSD_TILES, {eightBit}, 1, "8 bits a pixel"},
        {QZ_NMEA_PROBE, {nmea, "--at", "2013-05-09T08:30:00"}, 0, "1 sentences read, 1 accepted"},
        {QZ_NMEA_PROBE, {"--help"}, 0, ""},
        {QZ_NMEA_PROBE, {nmea, "--baud", "1234"}, 2, "--baud"},
        {QZ_NMEA_PROBE, {nmea, "--at", "2013-13-09T08:30:00"}, 2, "--at"},
        {QZ_NMEA_PROBE, {(dir_ / "missing.nmea").string()}, 1, "cannot open"},
        {QZ_OSD_ARTGEN, {}, 2, "give --out"},
        {QZ_OSD_ARTGEN, {"--bogus"}, 2, "--bogus"},
        {QZ_OSD_ARTGEN,
         {"--out", (dir_ / "art").string(), "--font", (dir_ / "none.hex").string()},
         1,
         "osd-artgen:"},
        {QZ_CAPTURE_DECODE, {source + "/tests/tools/capture.bin"}, 0, "8 entries, 7 bursts"},
        {QZ_CAPTURE_DECODE, {"--help"}, 0, ""},
        {QZ_CAPTURE_DECODE, {}, 2, "input is required"},
        {QZ_CAPTURE_DECODE, {nmea, "--bogus"}, 2, "--bogus"},
        {QZ_CAPTURE_DECODE, {(dir_ / "missing.bin").string()}, 1, "cannot open"},
        {QZ_CAPTURE_DECODE, {dir_.string()}, 1, "cannot read"},
        {QZ_HEADUNIT_SIM, {"--help"}, 0, ""},
        // Scenario files are checked before the unit starts.
        {QZ_HEADUNIT_SIM,
         {"--root", (dir_ / "disk").string(), "--scenario", refused},
         2,
         "refused.yaml:3: unknown step \"jump\""},
        {QZ_HEADUNIT_SIM,
         {"--root", (dir_ / "disk").string(), "--scenario", (dir_ / "no.yaml").string()},
         1,
         "no.yaml: cannot be read"},
        // A wait that nothing ends times out; an expectation that cannot hold
        // fails (neither depends on how fast the unit runs).
        {QZ_HEADUNIT_SIM,
         {"--root", (dir_ / "disk3").string(), "--speed", "50", "--no-gps", "--scenario", waits},
         3,
         ""},
        {QZ_HEADUNIT_SIM,
         {"--root", (dir_ / "disk1").string(), "--speed", "50", "--no-gps", "--scenario", fails},
         1,
         ""},
        {QZ_HEADUNIT_SIM,
         {"--root", (dir_ / "disk").string(), "--shard", "3/2", "--scenario", waits},
         2,
         "--shard must be I/N"},
        {QZ_HEADUNIT_SIM, {}, 2, "--root is required"},
        {QZ_HEADUNIT_SIM, {"--root", dir_.string(), "--speed", "0"}, 2, "--speed"},
        {QZ_HEADUNIT_SIM, {"--root", dir_.string(), "--screen", "10x10"}, 2, "--screen"},
        {QZ_HEADUNIT_SIM, {"--root", dir_.string(), "--time", "2013-02-30T00:00:00"}, 2, "--time"},
        // A disk that cannot be laid out: the unit cannot start.
        {QZ_HEADUNIT_SIM,
         {"--root", "/proc/qz-no-disk", "--port", "0", "--headless", "--assets",
          source + "/assets"},
         1,
         "headunit-sim:"},
    };
    for (const Case& c : cases) {
        std::string line = fs::path(c.tool).filename().string();
        for (const std::string& a : c.args) {
            line += " " + a;
        }
        SCOPED_TRACE(line);
        const Outcome run = Start(c.tool, c.args, dir_);
        EXPECT_EQ(run.code, c.code) << run.err;
        EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
    }
}

TEST_F(ToolsTest, NmeaProbeCountsWhatItReadAcceptedAndRejected) {
    std::string log = Sentence("GPRMC,083000,A,2230.0000,N,11315.0000,E,0.0,0.0,090513,,");
    log += "$GPRMC,083001,A,2230.0000,N,11315.0000,E,0.0,0.0,090513,,*00\r\n";  // bad checksum
    log += Sentence("GPGGA,083002,2230.0000,N,11315.0000,E,1,07,1.0,10.0,M,0.0,M,,");
    log += Sentence("GPXYZ,1,2,3");            // not a sentence the parser takes
    log += "# a comment line\r\n$GPRMC,0830";  // cut off at the end
    const Outcome run =
        Start(QZ_NMEA_PROBE, {Write("mixed.nmea", log), "--at", "2013-05-09T08:30:00"}, dir_);
    EXPECT_EQ(run.code, 0) << run.err;
    EXPECT_NE(run.err.find("5 sentences read, 2 accepted (1 RMC, 1 GGA), 3 rejected"),
              std::string::npos)
        << run.err;
}

}  // namespace
