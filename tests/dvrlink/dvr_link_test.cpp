// DvrLink: the packets on the line (bytes, copies, pauses, traces), the
// sequence byte, the link mutex, Open with the GPS port, RefreshStamp.
#include "dvrlink/dvr_link.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "gps/gps_receiver.h"
#include "platform/portable/control.h"
#include "platform/sync.h"
#include "settings/settings_store.h"
#include "settings/settings_testing.h"
#include "sim/gps/nmea_sentence.h"
#include "tests/dvrlink/serial_test_env.h"
#include "tests/fakes/fake_head_unit.h"
#include "tests/fakes/fake_serial.h"

namespace {

using fakes::FakeSerialPort;

std::string Disk() {
    return serial_test::ScratchDir() + "/disk";
}

// Creates the folder with its parents: "/a/b" makes "/a", then "/a/b". Starting at 1 skips the
// empty name before a leading slash. The result of mkdir is ignored, since a folder may exist
// already.
void MakeFolders(const std::string& path) {
    for (size_t i = 1; i <= path.size(); ++i) {
        if (i == path.size() || path[i] == '/') {
            mkdir(path.substr(0, i).c_str(), 0700);
        }
    }
}

// The configured language and whether its bitmap folder exists.
void SetLanguage(int number, bool folderExists) {
    MakeFolders(Disk() + "/Apps/Orvetta/OSDBMP");
    char value[16];
    // The value is written as eight hex digits, so language 5 becomes dword:00000005.
    std::snprintf(value, sizeof value, "%08x", number);
    std::ofstream(Disk() + "/Registry.ini")
        << "[HKEY_CURRENT_USER\\Software\\Shell\\Lang]\nLanguage=dword:" << value << "\n";
    const std::string folder = Disk() + "/Apps/Orvetta/OSDBMP/Language_" + std::to_string(number);
    if (folderExists) {
        MakeFolders(folder);
    } else {
        // An earlier case or run may have left the folder behind. rmdir takes away an empty folder
        // and merely fails when there is none.
        rmdir(folder.c_str());
    }
    plat::host::SetModuleFileName("\\Apps\\Orvetta\\QZOrvetta.exe");
    SettingsStore::ResetForTests();
    SettingsStore::ComputePaths();
}

// One command's lines in the journal: a write, then five more writes each
// followed by a 10 ms pause (or the write alone).
std::vector<std::string> Burst(const std::string& hex, int copies) {
    // Six copies give eleven lines: the first write has no pause after it, so the second follows
    // at once, and the other five bring a pause each.
    std::vector<std::string> out = {"COM4 write " + hex};
    for (int i = 1; i < copies; ++i) {
        out.push_back("COM4 write " + hex);
        out.push_back("sleep 10");
    }
    return out;
}

// Gives each test an open link on COM4 with its GPS reader on COM1, and a journal that starts
// after the open.
class DvrLinkTest : public ::testing::Test {
  protected:
    void SetUp() override {
        serial_test::UseTestHost();
        com1.JournalCalls(false);  // the GPS reader's calls run on their own thread
        // The sequence is static and outlives a link, so without this reset a test would go on
        // from the number the last one reached.
        DvrLink::sequence = 0;
        ASSERT_TRUE(link.Open(4, 9600, 0, 8, 0));
        plat::host::TakePauses();
        plat::host::TakeTraces();
        plat::host::JournalOn(true);
    }
    void TearDown() override {
        plat::host::JournalOn(false);
        link.Close();
    }

    // The journal's writes to the UART, pauses and traces, in order.
    std::vector<std::string> Line() {
        // The entries are picked by prefix: rfind with position 0 matches at the start of the
        // string and nowhere else. Other port calls in the journal are left out.
        std::vector<std::string> out;
        for (const std::string& e : plat::host::TakeJournal()) {
            if (e.rfind("COM4 write", 0) == 0 || e.rfind("sleep", 0) == 0 ||
                e.rfind("trace", 0) == 0) {
                out.push_back(e);
            }
        }
        return out;
    }

    // The ports are declared before the link, so they are destroyed after it and are still there
    // when the link goes.
    FakeSerialPort com4{"COM4"};
    FakeSerialPort com1{"COM1"};
    DvrLink link;
};

// A packet is 24, the command, its data, a check byte and 0a. The check byte is the XOR of the
// command and the data: 09 with sequence 02 gives 0b. The sequence is raised before it is sent, so
// 1 goes out as 2. Time, position and language packets neither carry nor change it, hence 7 before
// and after.
TEST_F(DvrLinkTest, PacketsOnTheLine) {
    struct Case {
        const char* what;
        std::function<void(DvrLink&)> set;
        DvrCommand command;
        const char* packet;
        int copies;
        const char* trace;
        uint8_t sequenceBefore;
        uint8_t sequenceAfter;
    } cases[] = {
        {"short, sequence 1 to 2", nullptr, DVR_CMD_RECORD_START, "24 09 02 0b 0a", 6, nullptr, 1,
         2},
        {"the first short packet carries 1", nullptr, DVR_CMD_RECORD_STOP, "24 0c 01 0d 0a", 6,
         nullptr, 0, 1},
        {"254 to 255", nullptr, DVR_CMD_SOUND_OFF, "24 39 ff c6 0a", 6, nullptr, 254, 255},
        {"255 wraps to 0", nullptr, DVR_CMD_FORMAT, "24 06 00 06 0a", 6, nullptr, 255, 0},
        {"time",
         [](DvrLink& l) {
             l.year = 13;
             l.month = 5;
             l.day = 9;
             l.hour = 8;
             l.minute = 30;
             l.second = 0;
         },
         DVR_CMD_TIME, "24 03 0d 05 09 08 1e 00 14 0a", 6, "trace time: 0xd", 7, 7},
        {"time fields above 255 go as their low byte",
         [](DvrLink& l) {
             // 0x1FF goes out as ff and 0x105 as 05, and the check byte is taken over these cut
             // bytes. The trace still shows the whole year.
             l.year = 0x1FF;
             l.month = 0x105;
             l.day = 9;
             l.hour = 8;
             l.minute = 30;
             l.second = 0;
         },
         DVR_CMD_TIME, "24 03 ff 05 09 08 1e 00 e6 0a", 6, "trace time: 0x1ff", 7, 7},
        {"position: the second word first",
         [](DvrLink& l) {
             l.gpsWord2 = 0x10000123;
             l.gpsWord1 = 0x20000456;
             l.gpsByte = 7;
         },
         DVR_CMD_POSITION, "24 00 10 00 01 23 20 00 04 56 07 47 0a", 1, nullptr, 7, 7},
        {"position, all zero",
         [](DvrLink& l) {
             l.gpsWord2 = 0;
             l.gpsWord1 = 0;
             l.gpsByte = 0;
         },
         DVR_CMD_POSITION, "24 00 00 00 00 00 00 00 00 00 00 00 0a", 1, nullptr, 7, 7},
        {"language 2", [](DvrLink&) { SetLanguage(2, true); }, DVR_CMD_LANGUAGE, "24 24 02 26 0a",
         6, nullptr, 7, 7},
        {"language without its folder", [](DvrLink&) { SetLanguage(5, false); }, DVR_CMD_LANGUAGE,
         "24 24 00 24 0a", 6, nullptr, 7, 7},
    };
    for (const Case& c : cases) {
        if (c.set) {
            c.set(link);
        }
        // Set per case, since the cases share one link and the static sequence would otherwise run
        // on from the case before.
        DvrLink::sequence = c.sequenceBefore;
        plat::host::TakeJournal();
        EXPECT_TRUE(link.SendCommand(c.command)) << c.what;
        std::vector<std::string> want;
        if (c.trace != nullptr) {
            // The trace comes before the first write, so its place in the expected list matters.
            want.push_back(c.trace);
        }
        for (const std::string& line : Burst(c.packet, c.copies)) {
            want.push_back(line);
        }
        EXPECT_EQ(Line(), want) << c.what;
        EXPECT_EQ(DvrLink::sequence.load(), c.sequenceAfter) << c.what;
    }
}

TEST_F(DvrLinkTest, ACommandSentTwiceIsTwoBurstsWithTheNextSequence) {
    DvrLink::sequence = 10;
    link.SendCommand(DVR_CMD_RECORD_STOP);
    link.SendCommand(DVR_CMD_RECORD_STOP);
    // The six copies of a burst share one sequence number and the repeated command takes the next:
    // 0b, then 0c. With 0c as both command and sequence the check byte is 00.
    std::vector<std::string> want = Burst("24 0c 0b 07 0a", 6);
    for (const std::string& line : Burst("24 0c 0c 00 0a", 6)) {
        want.push_back(line);
    }
    EXPECT_EQ(Line(), want);
    // Ten pauses of 10 ms, five from each burst.
    EXPECT_EQ(plat::host::TakePauses(), std::vector<uint32_t>(10, 10));
    EXPECT_EQ(com4.TakeWrites().size(), 12u);
}

TEST_F(DvrLinkTest, SequenceAfter255ShortPacketsIs255) {
    plat::host::JournalOn(false);
    for (int i = 0; i < 255; ++i) {
        link.SendCommand(DVR_CMD_NEXT_UP);
    }
    EXPECT_EQ(DvrLink::sequence.load(), 255);
    // Throws away the bytes of the first 255 commands, so that what is counted next is one burst:
    // six copies of five bytes make 30.
    com4.TakeSent();
    link.SendCommand(DVR_CMD_NEXT_UP);
    const std::vector<uint8_t> sent = com4.TakeSent();
    ASSERT_EQ(sent.size(), 30u);
    EXPECT_EQ(fakes::Hex({sent.begin(), sent.begin() + 5}), "24 15 00 15 0a");
}

TEST_F(DvrLinkTest, BurstsOfTwoThreadsNeverInterleave) {
    plat::host::JournalOn(false);
    auto sender = [this](DvrCommand command) {
        for (int i = 0; i < 40; ++i) {
            link.SendCommand(command);
        }
    };
    std::thread a(sender, DVR_CMD_NEXT_UP);
    std::thread b(sender, DVR_CMD_NEXT_DOWN);
    a.join();
    b.join();
    const auto writes = com4.TakeWrites();
    ASSERT_EQ(writes.size(), 80u * 6);
    // Every group of six writes must be one burst. The 80 bursts carry different sequence numbers,
    // so a write from another burst shows up even if it came from the same thread.
    for (size_t i = 0; i < writes.size(); i += 6) {
        for (size_t k = 1; k < 6; ++k) {
            EXPECT_EQ(writes[i + k].offered, writes[i].offered) << "burst at " << i;
        }
    }
}

// TearDown closes the link once more after this test, so Close must also bear a call on a link
// that is already closed.
TEST_F(DvrLinkTest, CloseEndsUartAndGpsReader) {
    plat::host::JournalOn(false);
    EXPECT_TRUE(link.Close());
    EXPECT_FALSE(com4.IsOpen());
    EXPECT_FALSE(com1.IsOpen());
    EXPECT_EQ(plat::host::TakeTraces(), "gps stop\nTerminate gps read thread OK!\n");
    // A closed link sends into nothing, silently.
    EXPECT_TRUE(link.SendCommand(DVR_CMD_EXIT));
    EXPECT_TRUE(com4.TakeWrites().empty());
}

TEST(DvrLinkOpen, NeedsTheGpsPortAndARetryReusesTheUart) {
    serial_test::UseTestHost();
    FakeSerialPort com4("COM4");
    DvrLink link;
    // No UART: the GPS receiver is not touched.
    com4.FailOpen(true);
    EXPECT_FALSE(link.Open(4, 9600, 0, 8, 0));
    EXPECT_EQ(plat::host::TakeTraces(), "Comm Port:COM4: Open failed!\n");
    com4.FailOpen(false);

    // No GPS port: the UART stays open, the link reports failure.
    EXPECT_FALSE(link.Open(4, 9600, 0, 8, 0));
    EXPECT_TRUE(com4.IsOpen());
    EXPECT_EQ(link.gps.thread, plat::kNullHandle);
    EXPECT_EQ(plat::host::TakeTraces(), "");

    // The GPS port appears: the retry only starts the receiver.
    FakeSerialPort com1("COM1");
    com1.JournalCalls(false);
    EXPECT_TRUE(link.Open(4, 9600, 0, 8, 0));
    // The retry found COM4 still open and left it alone, and the refused attempt at the start is
    // not counted either.
    EXPECT_EQ(com4.Opens(), 1);
    EXPECT_TRUE(com1.IsOpen());
    EXPECT_NE(link.gps.thread, plat::kNullHandle);
    // com1 is declared after the link and is destroyed before it, so the GPS reader has to be
    // stopped here while its port still exists.
    link.Close();
}

TEST(DvrLinkMutex, LivesWithTheLink) {
    serial_test::UseTestHost();
    {
        DvrLink link;
        // Creating a mutex under a name in use yields a handle to the existing one and sets
        // ERROR_ALREADY_EXISTS, which shows that the link holds it. This second handle must be
        // closed, or it would keep the name alive past the link.
        const plat::Handle m = plat::CreateMutex("__UART_DVR_MUTEX__", false);
        EXPECT_EQ(plat::GetLastError(), plat::ERROR_ALREADY_EXISTS);
        plat::CloseHandle(m);
    }
    const plat::Handle m = plat::CreateMutex("__UART_DVR_MUTEX__", false);
    EXPECT_EQ(plat::GetLastError(), plat::ERROR_SUCCESS) << "closed by the destructor";
    plat::CloseHandle(m);
}

using gpssim::Sentence;

// Hands the text straight to the parser, with no port or reader thread in between.
void Feed(CNMEAParser& parser, const std::string& text) {
    parser.ParseBuffer(reinterpret_cast<const uint8_t*>(text.data()),
                       static_cast<uint32_t>(text.size()));
}

TEST(DvrLinkStamp, RefreshStampFillsTheFieldsFromClockAndFix) {
    serial_test::UseTestHost();  // 9 May 2013, 08:30:05
    // The kept values are static, so a position from an earlier test could show up here. They are
    // cleared again at the end for the tests that follow.
    GpsReceiver::keptValues = StampKeptValues{};
    DvrLink link;  // not opened: the test is the only one feeding the parser
    Feed(link.gps.parser, Sentence("GPRMC,003005,A,2230.0000,N,11315.0000,E,12.7,0.0,090513,,"));
    EXPECT_EQ(link.RefreshStamp(), 1);
    // 22 degrees 30 minutes is 22.5, stored as 22500000 or 0x015752A0; 113 degrees 15 minutes is
    // 113250000 or 0x06C00ED0. The next four bytes pack year, month, day, hour, minute and second
    // in 6, 4, 5, 5, 6 and 6 bits: 0x35528785 is 13, 5, 9, 8, 30, 5. The last byte is the speed
    // 12.7 cut to 12.
    EXPECT_EQ(fakes::Hex({DvrLink::stampRecord.bytes, DvrLink::stampRecord.bytes + 13}),
              "01 57 52 a0 06 c0 0e d0 35 52 87 85 0c");
    EXPECT_EQ(link.year, 13);
    EXPECT_EQ(link.month, 5);
    EXPECT_EQ(link.day, 9);
    // The sentence says 00:30:05, while the field holds the hour of the host clock.
    EXPECT_EQ(link.hour, 8);
    EXPECT_EQ(link.minute, 30);
    EXPECT_EQ(link.second, 5);
    EXPECT_EQ(link.gpsWord1, 0x015752A0u);
    EXPECT_EQ(link.gpsWord2, 0x06C00ED0u);
    EXPECT_EQ(link.gpsByte, 12);
    uint8_t packet[kDvrPacketMax];
    // The packet turns the order of the stamp record round: longitude goes first, then latitude.
    const uint32_t n = BuildDvrPositionPacket(link.gpsWord2, link.gpsWord1, link.gpsByte, packet);
    EXPECT_EQ(fakes::Hex({packet, packet + n}), "24 00 06 c0 0e d0 01 57 52 a0 0c b0 0a");

    // The fix is lost: the last position stays, the second word gains the
    // no-fix flag, the time moves on.
    Feed(link.gps.parser, Sentence("GPRMC,003006,V,,,,,,,090513,,"));
    plat::host::AdvanceVirtualClock(1000);
    EXPECT_EQ(link.RefreshStamp(), 0);
    EXPECT_EQ(link.gpsWord1, 0x015752A0u);
    // The flag is joined to the old longitude by OR, so the position bits below it stay as they
    // were.
    EXPECT_EQ(link.gpsWord2, 0x06C00ED0u | GPS_FLAG_NO_FIX);
    EXPECT_EQ(link.second, 6);
    GpsReceiver::keptValues = StampKeptValues{};
}

}  // namespace
