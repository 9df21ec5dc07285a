// The host backend's own pieces: target paths on the disk, the virtual
// clock and its text, the trace writer and journal, and driver requests with the memory
// their address fields name.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "base/byte_order.h"
#include "platform/clock.h"
#include "platform/driver.h"
#include "platform/file.h"
#include "platform/portable/control.h"
#include "platform/portable/unit_time.h"
#include "platform/trace.h"
#include "tests/fakes/fake_head_unit.h"

namespace {

// mkdtemp replaces the X's in the local array and creates the folder; the string copies the name
// out before the array goes. A failure gives an empty string, which callers must assert against
// first: disk + "/Apps" would otherwise be a path at the machine's own root.
std::string MakeTempDir() {
    char pattern[] = "/tmp/qz-core-XXXXXX";
    const char* dir = mkdtemp(pattern);
    return dir ? dir : "";
}

TEST(TargetPaths, MapOntoTheDiskWithoutRegardToCase) {
    const std::string disk = MakeTempDir();
    ASSERT_FALSE(disk.empty());
    mkdir((disk + "/Apps").c_str(), 0755);
    mkdir((disk + "/Apps/Orvetta").c_str(), 0755);
    // The unnamed stream is destroyed at the end of the statement, which flushes and closes the
    // file, so the look-ups and the read below find its full contents.
    std::ofstream(disk + "/Apps/Orvetta/DvrSet.ini") << "[DefaultSetting]\n";
    plat::host::SetDiskRoot(disk);

    struct Case {
        const char* target;
        bool ok;
        const char* host;  // relative to the disk
    };
    // Names that exist take the disk's spelling, so "\\APPS\\orvetta\\dvrset.INI" comes back as
    // "/Apps/Orvetta/DvrSet.ini". Names not found keep the target's spelling and still map, which
    // lets a caller name a file it is about to create. A ".." is refused even where, as in the
    // last row, the result would stay on the disk.
    const Case cases[] = {
        {"\\Apps\\Orvetta\\DvrSet.ini", true, "/Apps/Orvetta/DvrSet.ini"},
        {"\\APPS\\orvetta\\dvrset.INI", true, "/Apps/Orvetta/DvrSet.ini"},
        {"\\Apps\\Orvetta\\New.ini", true, "/Apps/Orvetta/New.ini"},
        {"\\Apps\\Missing\\x.bmp", true, "/Apps/Missing/x.bmp"},
        {"\\Apps\\..\\..\\etc\\passwd", false, ""},
        {"\\Apps\\Orvetta\\..\\index.ini", false, ""},
    };
    for (const Case& c : cases) {
        std::string host;
        EXPECT_EQ(plat::host::MapTargetPath(c.target, &host), c.ok) << c.target;
        if (c.ok) {
            EXPECT_EQ(host, disk + c.host) << c.target;
        }
    }
    // The way back swaps the separators and drops the disk's root. The program file was never
    // created here, so this mapping does not need it to exist; a path outside the root is refused.
    std::string back;
    ASSERT_TRUE(plat::host::HostToTargetPath(disk + "/Apps/Orvetta/QZOrvetta.exe", &back));
    EXPECT_EQ(back, "\\Apps\\Orvetta\\QZOrvetta.exe");
    EXPECT_FALSE(plat::host::HostToTargetPath("/etc/passwd", &back));

    // A link never leads out of the disk.
    ASSERT_EQ(symlink("/etc", (disk + "/Apps/out").c_str()), 0);
    std::string host;
    EXPECT_FALSE(plat::host::MapTargetPath("\\Apps\\out\\passwd", &host));
    // The same stream object is used after its failed Open, so a refusal must leave it able to
    // open another file.
    plat::ReadFileStream f;
    EXPECT_FALSE(f.Open("\\Apps\\out\\passwd"));
    EXPECT_TRUE(f.Open("\\apps\\orvetta\\dvrset.ini"));
    char buf[32] = {};
    // The line written above is 17 bytes: 16 for "[DefaultSetting]" and one for the newline. The
    // buffer holds 32, so the count also shows a short read at the end of the file.
    EXPECT_EQ(f.Read(buf, sizeof buf), 17u);
    f.Close();
    std::filesystem::remove_all(disk);
}

// The folder resolved last is reused only while it is still the same folder
// on the same disk, reached without a link.
TEST(TargetPaths, TheFolderResolvedLastFollowsTheDiskAsItChanges) {
    const std::string disk = MakeTempDir();
    const std::string other = MakeTempDir();
    ASSERT_FALSE(disk.empty());
    ASSERT_FALSE(other.empty());
    // Removing the root first makes the folders new ones under the same path, so a folder
    // remembered from before is stale even when its name has not changed.
    auto layOut = [](const std::string& root, const char* apps, const char* program) {
        std::filesystem::remove_all(root);
        std::filesystem::create_directories(root + "/" + apps + "/" + program);
        std::ofstream(root + "/" + apps + "/" + program + "/A.bmp") << "bm";
    };
    // The file is laid out as "A.bmp", so this spelling can match it only without regard to case.
    const char* kTarget = "\\Apps\\Orvetta\\a.BMP";
    struct Step {
        const char* what;
        std::function<void()> change;
        bool ok;
        std::string host;
    };
    // The steps run in order and each starts from the disk the one before left behind. Their
    // lambdas hold the two roots by reference, so both strings must outlive the table.
    const Step steps[] = {
        {"first look-up", [&] { layOut(disk, "Apps", "Orvetta"); }, true,
         disk + "/Apps/Orvetta/A.bmp"},
        {"again", [] {}, true, disk + "/Apps/Orvetta/A.bmp"},
        {"the disk laid out afresh, other letters", [&] { layOut(disk, "APPS", "orvetta"); }, true,
         disk + "/APPS/orvetta/A.bmp"},
        {"a folder on the way made a link out of the disk",
         [&] {
             // The folder moves to the other root and a link takes its place. The file can still
             // be reached by the old path, so a look-up that merely tested for existence would
             // wrongly succeed.
             std::filesystem::rename(disk + "/APPS", other + "/APPS");
             std::filesystem::create_directory_symlink(other + "/APPS", disk + "/APPS");
         },
         false, ""},
        {"the link gone, the folder back",
         [&] {
             // remove takes away the link itself and not the folder it points to. The new folder
             // is spelt "Apps" where the last real one was "APPS", so an answer kept from before
             // would show.
             std::filesystem::remove(disk + "/APPS");
             std::filesystem::create_directories(disk + "/Apps/Orvetta");
             std::ofstream(disk + "/Apps/Orvetta/A.bmp") << "bm";
         },
         true, disk + "/Apps/Orvetta/A.bmp"},
        {"the folder itself made a link, inside the disk",
         [&] {
             // This link stays inside the disk and is refused all the same: the rule is about
             // links on the way, not only about where they lead.
             std::filesystem::rename(disk + "/Apps/Orvetta", disk + "/Apps/real");
             std::filesystem::create_directory_symlink(disk + "/Apps/real", disk + "/Apps/Orvetta");
         },
         false, ""},
        {"another disk",
         [&] {
             // Laying out the other root also wipes the "APPS" folder moved there earlier, so just
             // one spelling is left to find when it becomes the disk.
             layOut(other, "apps", "ORVETTA");
             plat::host::SetDiskRoot(other);
         },
         true, other + "/apps/ORVETTA/A.bmp"},
    };
    plat::host::SetDiskRoot(disk);
    for (const Step& step : steps) {
        step.change();
        std::string host;
        EXPECT_EQ(plat::host::MapTargetPath(kTarget, &host), step.ok) << step.what;
        if (step.ok) {
            EXPECT_EQ(host, step.host) << step.what;
        }
    }
    std::filesystem::remove_all(disk);
    std::filesystem::remove_all(other);
}

// Keeping the folder resolved last holds no descriptor of a disk whose path
// has no link: a disk removed is let go at once, not at the next look-up.
TEST(TargetPaths, AKeptFolderHoldsNoDescriptorOfThePlainDisk) {
    const std::string made = MakeTempDir();
    ASSERT_FALSE(made.empty());
    // The links under /proc/self/fd give resolved paths. The root must be resolved too, or the
    // prefix test below could miss a descriptor where the temporary folder is itself reached
    // through a link.
    const std::string disk = std::filesystem::canonical(made).string();
    std::filesystem::create_directories(disk + "/Apps/Orvetta");
    std::ofstream(disk + "/Apps/Orvetta/A.bmp") << "bm";
    plat::host::SetDiskRoot(disk);
    std::string host;
    ASSERT_TRUE(plat::host::MapTargetPath("\\Apps\\Orvetta\\A.bmp", &host));
    // The second look-up repeats the first so that the kept folder has a chance to be used before
    // the descriptors are counted.
    ASSERT_TRUE(plat::host::MapTargetPath("\\Apps\\Orvetta\\A.bmp", &host));
    for (const auto& fd : std::filesystem::directory_iterator("/proc/self/fd")) {
        // With an error code, an entry that cannot be read gives an empty path instead of
        // throwing. An empty path does not begin with the root, so it passes the check.
        std::error_code ec;
        const std::string target = std::filesystem::read_symlink(fd.path(), ec).string();
        // rfind with position 0 returns 0 only if the target begins with the root, so a descriptor
        // of the root or of something below it fails here.
        EXPECT_NE(target.rfind(disk, 0), 0u) << fd.path() << " -> " << target;
    }
    std::filesystem::remove_all(disk);
}

// Entries that differ only in letter case: the exact spelling wins, else the
// first in byte order, whatever was looked up before. The folder kept from
// the last look-up never hides a twin added since.
TEST(TargetPaths, CaseTwinsResolveByTheDiskAsItIsNow) {
    const std::string disk = MakeTempDir();
    ASSERT_FALSE(disk.empty());
    namespace fs = std::filesystem;
    // Unlike a fresh layout this only adds, so twins gather side by side from step to step. The
    // host's file system must tell letter case apart for them to be separate entries.
    auto put = [&](const std::string& relative) {
        fs::create_directories(fs::path(disk + relative).parent_path());
        std::ofstream(disk + relative) << "bm";
    };
    const char* kTarget = "\\Apps\\Orvetta\\a.BMP";
    struct Step {
        const char* what;
        std::function<void()> change;
        const char* host;  // relative to the disk
    };
    // Capitals come before small letters in byte order, so the folders rank ORVETTA, Orvetta,
    // oRVETTA, orvetta. With ORVETTA and orvetta present and no exact match, ORVETTA wins; once it
    // is gone orvetta is used, until oRVETTA appears and ranks before it.
    const Step steps[] = {
        {"only other letters", [&] { put("/Apps/ORVETTA/A.bmp"); }, "/Apps/ORVETTA/A.bmp"},
        {"again", [] {}, "/Apps/ORVETTA/A.bmp"},
        {"a folder spelt as the target added", [&] { put("/Apps/Orvetta/A.bmp"); },
         "/Apps/Orvetta/A.bmp"},
        {"again, from the kept folder", [] {}, "/Apps/Orvetta/A.bmp"},
        {"a file spelt as the target added", [&] { put("/Apps/Orvetta/a.BMP"); },
         "/Apps/Orvetta/a.BMP"},
        {"the exact folder gone", [&] { fs::remove_all(disk + "/Apps/Orvetta"); },
         "/Apps/ORVETTA/A.bmp"},
        {"a twin later in byte order added", [&] { put("/Apps/orvetta/a.bmp"); },
         "/Apps/ORVETTA/A.bmp"},
        {"the earlier twin gone", [&] { fs::remove_all(disk + "/Apps/ORVETTA"); },
         "/Apps/orvetta/a.bmp"},
        {"a twin earlier in byte order added", [&] { put("/Apps/oRVETTA/a.bmp"); },
         "/Apps/oRVETTA/a.bmp"},
    };
    plat::host::SetDiskRoot(disk);
    for (const Step& step : steps) {
        step.change();
        std::string host;
        EXPECT_TRUE(plat::host::MapTargetPath(kTarget, &host)) << step.what;
        EXPECT_EQ(host, disk + step.host) << step.what;
        // A new stream opens the target at each step, so Open has to cope with the changed disk as
        // well. This shows that a file opens, not which twin it was.
        plat::ReadFileStream f;
        EXPECT_TRUE(f.Open(kTarget)) << step.what;
    }
    fs::remove_all(disk);
}

// A stream reads ahead in blocks: whatever the order of seeks and reads, the
// bytes are the file's, a read past the end is short, and a new open sees the
// file as it was rewritten meanwhile.
TEST(ReadFileStream, SeeksAndReadsGiveTheFilesBytes) {
    const std::string disk = MakeTempDir();
    ASSERT_FALSE(disk.empty());
    plat::host::SetDiskRoot(disk);
    // Multiplying by 7 runs through all 256 byte values before repeating, so a read that starts a
    // few bytes off cannot match. Another salt changes each byte, which tells a rewritten file
    // from the old one.
    auto write = [&](size_t size, uint8_t salt) {
        std::string bytes(size, '\0');
        for (size_t i = 0; i < size; ++i) {
            bytes[i] = static_cast<char>((i * 7 + salt) & 0xFF);
        }
        std::ofstream(disk + "/big.bin", std::ios::binary) << bytes;
        return bytes;
    };
    const std::string bytes = write(10000, 0);
    struct Op {
        uint64_t seek;  // kNoSeek: read on from where the last read ended
        uint32_t size;
        uint32_t got;
    };
    constexpr uint64_t kNoSeek = UINT64_MAX;
    // Rows depend on the position left by the row before. From 4090 a read of 8000 gets 10000 -
    // 4090 = 5910 bytes, and the next, without a seek, gets 0. Seeking to 20000, past the end,
    // still succeeds; it is the read there that returns nothing.
    const Op ops[] = {
        {0, 14, 14},        {kNoSeek, 40, 40},      // a header in two reads
        {62, 3000, 3000},   {kNoSeek, 2000, 2000},  // across the block's end
        {100, 10, 10},                              // back into an earlier block
        {4090, 8000, 5910},                         // large, to the end of the file
        {kNoSeek, 10, 0},   {9999, 5, 1},          {20000, 4, 0}, {0, 10000, 10000},
    };
    plat::ReadFileStream f;
    ASSERT_TRUE(f.Open("\\BIG.BIN"));
    // The test keeps its own position beside the stream's, moved by the bytes received and not by
    // those asked for, so a short read leaves the two in step.
    uint64_t at = 0;
    for (const Op& op : ops) {
        if (op.seek != kNoSeek) {
            ASSERT_TRUE(f.Seek(op.seek));
            at = op.seek;
        }
        std::string got(op.size, '\0');
        ASSERT_EQ(f.Read(got.data(), op.size), op.got) << "at " << at;
        got.resize(op.got);
        // substr throws when its start is beyond the string, as it would be at 20000 of 10000, so
        // a read of nothing is compared with an empty string instead.
        EXPECT_EQ(got, op.got == 0 ? std::string() : bytes.substr(at, op.got)) << "at " << at;
        at += op.got;
    }
    f.Close();
    // A closed stream reads nothing. The position variable merely serves as a place to read into,
    // and its value is not used again.
    EXPECT_EQ(f.Read(&at, 1), 0u);

    const std::string rewritten = write(100, 1);
    // The same stream object is opened again on a shorter file with other bytes, so a block left
    // over from the first opening would show up in the comparison.
    ASSERT_TRUE(f.Open("\\big.bin"));
    std::string got(200, '\0');
    ASSERT_EQ(f.Read(got.data(), 200), 100u);
    EXPECT_EQ(got.substr(0, 100), rewritten);
    // A folder is not a file.
    mkdir((disk + "/Folder").c_str(), 0755);
    // The stream is still open on big.bin here. A failed Open therefore also has to let go of the
    // file held before, which the next check confirms.
    EXPECT_FALSE(f.Open("\\Folder"));
    EXPECT_FALSE(f.IsOpen());
    std::filesystem::remove_all(disk);
}

TEST(VirtualClock, PausesReturnAtOnceAndAreRecorded) {
    // The weekday is left at zero on purpose of the check at the end: the clock must work it out
    // from the date, not hand back what it was given.
    plat::SystemTime start{};
    start.year = 2013;
    start.month = 5;
    start.day = 9;
    start.hour = 8;
    start.minute = 30;
    plat::host::UseVirtualClock(start);
    const uint64_t t0 = plat::GetTickCount();
    plat::Sleep(100);
    plat::Sleep(50);
    plat::Sleep(4950);
    EXPECT_EQ(plat::GetTickCount() - t0, 5100u);
    // Taking the pauses also empties the record, so a second call returns nothing. The three add
    // up to 5100 ms, which moves 8:30:00.000 to 8:30:05.100 below.
    EXPECT_EQ(plat::host::TakePauses(), (std::vector<uint32_t>{100, 50, 4950}));
    EXPECT_TRUE(plat::host::TakePauses().empty());
    const plat::SystemTime now = plat::GetLocalTime();
    EXPECT_EQ(now.year, 2013);
    EXPECT_EQ(now.hour, 8);
    EXPECT_EQ(now.minute, 30);
    EXPECT_EQ(now.second, 5);
    EXPECT_EQ(now.milliseconds, 100);
    EXPECT_EQ(now.dayOfWeek, 4);  // a Thursday
}

TEST(VirtualClock, CivilConversionsRoundTrip) {
    // The values are the epoch, the last second of 2012, 29 February 2000, the first day of 2100
    // and the day before the epoch. The negative one needs division that rounds down, or its date
    // would come out wrong.
    for (int64_t ms : {int64_t{0}, int64_t{1356998399000}, int64_t{951782400000},
                       int64_t{4102444800000}, int64_t{-86400000}}) {
        EXPECT_EQ(plat::host::CivilToMs(plat::host::MsToCivil(ms)), ms);
    }
    const plat::SystemTime t = plat::host::MsToCivil(1356998399000);  // 2012-12-31 23:59:59
    EXPECT_EQ(t.year, 2012);
    EXPECT_EQ(t.month, 12);
    EXPECT_EQ(t.day, 31);
    EXPECT_EQ(t.dayOfWeek, 1);
}

TEST(UnitClockText, ReadsTheThreeFormsAndRefusesTheRest) {
    // Three, six or seven fields are accepted; two, four and eight are not. The longer forms set
    // owned, and the seventh field is the offset. Also refused are a zero or infinite first field,
    // a negative fourth or sixth, a fifth of 2, trailing letters and a number too large for 64
    // bits.
    const struct {
        const char* text;
        bool ok;
        bool owned;
        bool hasOffset;
    } cases[] = {
        {"2,100,5", true, false, false},
        {"1,100,5,70,1,3", true, true, false},
        {"1,100,5,70,0,3,-42", true, true, true},
        {"", false, false, false},
        {"0,100,5", false, false, false},
        {"inf,100,5", false, false, false},
        {"1,100", false, false, false},
        {"1,100,5,70", false, false, false},
        {"1,100,5,70,2,3", false, false, false},
        {"1,100,5,-1,0,3", false, false, false},
        {"1,100,5,70,0,-3", false, false, false},
        {"1,100,5,70,0,3,1,2", false, false, false},
        {"1,100,5x", false, false, false},
        {"1,100,99999999999999999999", false, false, false},
    };
    for (const auto& c : cases) {
        plat::host::UnitClockState s;
        bool owned = false;
        // Starting at 7 shows whether the scan writes the offset: an accepted text without one
        // must set it to 0, not leave it as it was.
        int64_t offset = 7;
        bool hasOffset = false;
        EXPECT_EQ(plat::host::ScanClockState(c.text, &s, &owned, &offset, &hasOffset), c.ok)
            << c.text;
        if (c.ok) {
            EXPECT_EQ(owned, c.owned) << c.text;
            EXPECT_EQ(hasOffset, c.hasOffset) << c.text;
            EXPECT_EQ(offset, c.hasOffset ? -42 : 0) << c.text;
            EXPECT_EQ(s.anchorNs, 100) << c.text;
            EXPECT_EQ(s.epochMs, 5) << c.text;
        }
    }
    // The fields are given values unlike one another so that two swapped in the text would show.
    // The speed 0.25 is exact in binary, so it can be compared for equality after its trip through
    // text.
    plat::host::UnitClockState s;
    s.generation = 9;
    s.stopped = true;
    s.speed = 0.25;
    s.anchorNs = -123456789012;
    s.anchorUnitMs = 4000;
    s.epochMs = 1700000000000;
    plat::host::UnitClockState back;
    bool owned = false;
    int64_t offset = 0;
    bool hasOffset = false;
    ASSERT_TRUE(plat::host::ScanClockState(plat::host::FormatClockState(s, 1234567), &back, &owned,
                                           &offset, &hasOffset));
    EXPECT_TRUE(owned && hasOffset);
    EXPECT_EQ(offset, 1234567);
    EXPECT_EQ(back.generation, s.generation);
    EXPECT_EQ(back.stopped, s.stopped);
    EXPECT_EQ(back.speed, s.speed);
    EXPECT_EQ(back.anchorNs, s.anchorNs);
    EXPECT_EQ(back.anchorUnitMs, s.anchorUnitMs);
    EXPECT_EQ(back.epochMs, s.epochMs);
}

// A pause ends the moment the clock reads its deadline: the host time given
// for a reading is the first at which the state shows it, at any speed.
TEST(UnitClockText, TheHostTimeOfAReadingIsTheFirstThatShowsIt) {
    struct Case {
        double speed;
        int64_t anchorNs;
        int64_t anchorUnitMs;
        int64_t unitMs;
    };
    // At speed 3.0 one unit millisecond lasts 333,333.3 ns of host time, so the answer must be
    // rounded up: rounding down would end a pause while the clock still read 10. Speeds such as
    // 0.1 and 0.3 have no exact binary form and test the same edge.
    const Case cases[] = {
        {1.0, 5'000'000'123, 700, 800},
        {1.0, 0, 0, 1},
        {3.0, 17, 10, 11},
        {0.1, -40'000'000'000, 5, 6},
        {0.3, 999'999'999, 123, 100'123},
        {64.0, 1, 0, 86'400'000},
        {1.0, 42, 900, 900},  // already there: the anchor itself
    };
    for (const Case& c : cases) {
        plat::host::UnitClockState s;
        s.speed = c.speed;
        s.anchorNs = c.anchorNs;
        s.anchorUnitMs = c.anchorUnitMs;
        const int64_t at = plat::host::HostNsAtUnitMs(s, c.unitMs);
        EXPECT_EQ(plat::host::UnitMsAt(s, at), c.unitMs) << c.speed << " " << c.unitMs;
        // One nanosecond earlier must still show a smaller reading, which proves the time is the
        // first. A reading equal to the anchor is left out, since its answer is the anchor and not
        // a point where the clock ticks over.
        if (c.unitMs > c.anchorUnitMs) {
            EXPECT_LT(plat::host::UnitMsAt(s, at - 1), c.unitMs) << c.speed << " " << c.unitMs;
        }
    }
}

TEST(Traces, OneWriterCapturesAndJournalsInOrder) {
    // The virtual clock lets the pause between the traces return at once while still being
    // journalled.
    plat::host::UseVirtualClock(plat::SystemTime{2012, 1, 0, 1, 0, 0, 0, 0});
    plat::host::CaptureTraces(true);
    plat::host::JournalOn(true);
    plat::Trace("time: 0x%x", 12);
    plat::Sleep(10);
    plat::DebugTrace("%s\r\n", "-c manual");
    plat::Trace("params: %s\n", "manual");
    // Trace texts are joined as they come, with no line break added, so "0xc" runs straight into
    // "params". Debug texts are kept apart, and only the journal below shows how the two kinds and
    // the pause followed one another.
    EXPECT_EQ(plat::host::TakeTraces(), "time: 0xcparams: manual\n");
    EXPECT_EQ(plat::host::TakeDebugTraces(), "-c manual\r\n");
    EXPECT_EQ(plat::host::TakeJournal(),
              (std::vector<std::string>{"trace time: 0xc", "sleep 10", "debug -c manual\r\n",
                                        "trace params: manual\n"}));
    // Both switches are set through free functions and outlive this test, so they are turned off
    // again for the tests that follow.
    plat::host::JournalOn(false);
    plat::host::CaptureTraces(false);
}

TEST(Drivers, AddressFieldsCarryTheCallersMemoryBothWays) {
    fakes::FakeHeadUnit unit;
    unit.Install();
    uint32_t seenRef = 0;
    // The handler runs during DeviceIoControl and writes to seenRef by reference, so that variable
    // must live as long as the driver can be called.
    unit.AddDriver("OSD1:", [&](const plat::host::DriverRequest& r) {
        plat::host::DriverReply reply;
        reply.ok = true;
        seenRef = base::GetLe32(&r.in[4]);
        for (const auto& region : r.regions) {
            if (region.ref == seenRef) {
                // The request is read-only, so the driver changes a copy and returns it under the
                // same ref. The ref is what ties the reply's bytes to the caller's record.
                plat::host::MemoryRegion back{region.ref, region.bytes};
                back.bytes[4] = 0x15;  // the driver fills the record
                reply.regions.push_back(back);
            }
        }
        return reply;
    });
    EXPECT_EQ(plat::OpenStreamDriver("DVR1:", plat::GENERIC_EXECUTE), plat::kInvalidHandle);
    const plat::Handle osd = plat::OpenStreamDriver("OSD1:", plat::GENERIC_EXECUTE);
    ASSERT_NE(osd, plat::kInvalidHandle);

    uint8_t record[20] = {7};
    uint8_t in[8] = {1, 0, 3, 0};
    // The record's address travels as a 32-bit ref placed in bytes 4 to 7 of the request, low byte
    // first. A null address gives 0, so a nonzero ref always means memory was lent.
    const uint32_t ref = plat::AddressRef(record, sizeof record);
    EXPECT_NE(ref, 0u);
    EXPECT_EQ(plat::AddressRef(nullptr, 20), 0u);
    base::PutLe32(&in[4], ref);
    // No output buffer is passed, so the driver's answer can reach the caller only through the
    // lent record. Afterwards byte 0 still holds 7 and byte 4 holds 0x15.
    EXPECT_TRUE(plat::DeviceIoControl(osd, 0x100A, in, sizeof in, nullptr, 0, nullptr));
    EXPECT_EQ(seenRef, ref);
    EXPECT_EQ(record[0], 7);
    EXPECT_EQ(record[4], 0x15);

    const auto requests = unit.TakeRequests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].code, 0x100Au);
    ASSERT_EQ(requests[0].regions.size(), 1u);  // the null reference lent nothing
    EXPECT_EQ(requests[0].regions[0].bytes.size(), 20u);

    EXPECT_TRUE(plat::CloseHandle(osd));
    // A handle is spent after its first close: closing it again and sending it a request both
    // fail, and the count of open drivers ends at 0.
    EXPECT_FALSE(plat::CloseHandle(osd));
    EXPECT_FALSE(plat::DeviceIoControl(osd, 0x1001, in, sizeof in, nullptr, 0, nullptr));
    EXPECT_EQ(unit.OpenDrivers(), 0);
}

}  // namespace
