// The "OSD1:" client: byte-exact input buffers, address fields, the pause
// before a tile upload, and the closed driver.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "base/byte_order.h"
#include "osd/osd_driver.h"
#include "platform/portable/control.h"
#include "tests/fakes/fake_head_unit.h"

namespace {

using fakes::FakeHeadUnit;
using fakes::Hex;

// Checks the static OsdDriver client against a fake head unit that stands in for the "OSD1:"
// driver. Each test opens the client, calls its commands, then takes back what the fake recorded:
// request codes, input bytes and the memory regions lent with them. Pauses and driver calls are
// read from the host layer's pause list and journal instead. Since the client's open state is
// static, it outlives a test, and the fixture closes it again after each one. Recorded lists are
// emptied when taken, so tests drain them before the step they measure.
OsdAttrRecord SampleRecord() {
    OsdAttrRecord r;
    r.SetIndex(4);
    r.SetForeground(0xC58415);
    r.SetBackground(0x010203);
    r.SetFlagA(1);
    r.SetFlagB(1);
    r.SetBlockDrawing(1);
    return r;
}

// Sent after the four-byte window word, this record gives the "geometry" case its last 20 bytes.
// The engine value 60, for example, appears there as 3c, at record offset 18.
OsdGeometryRecord SampleGeometry() {
    OsdGeometryRecord g;
    g.SetVerticalScale(1);
    g.SetHorizontalScale(1);
    g.SetEngineFlag(1);
    g.SetBorderOn(1);
    g.SetBorderHeight(0x0F);
    g.SetBorderWidth(0x03);
    g.SetEngineValue(60);
    return g;
}

class OsdDriverTest : public ::testing::Test {
  protected:
    void SetUp() override {
        plat::host::UseVirtualClock(plat::SystemTime{2024, 5, 1, 3, 8, 0, 0, 0});
        // A driver added without a handler is enough for the tests that only look at what was
        // sent. GetCellAttr's test adds "OSD1:" again with a handler because it needs a reply with
        // data.
        unit_.AddDriver("OSD1:");
        unit_.Install();
    }
    void TearDown() override {
        // The handle belongs to the class, not to the fixture, so without this the next test would
        // start with an open driver. The closed-driver test relies on that when it expects its
        // first Close to return false.
        OsdDriver::Close();
        plat::host::JournalOn(false);
    }
    FakeHeadUnit unit_;
};

struct Case {
    const char* name;
    std::function<bool()> send;
    uint32_t code;
    // Input bytes with the address field (if any) shown as 00 00 00 00.
    const char* in;
    int addressAt;        // offset of the address field, -1 for none
    uint32_t regionSize;  // bytes the address field lends, 0 for null
};

TEST_F(OsdDriverTest, EveryCommandSendsItsBufferByteExact) {
    // The record and the tiles are static so that the lambdas below can use them without a
    // capture.
    static const OsdAttrRecord record = SampleRecord();
    static const uint8_t tiles[64] = {0x38, 0x07, 0x3F, 0x3F};
    // Numbers are little-endian, and negative ones are in two's complement: x = -5 gives fb ff ff
    // ff, and y = 408 (0x198) gives 98 01 00 00. Cases with a null record use -1, which demands
    // that no region is lent and leaves the zero address field to the byte comparison.
    const std::vector<Case> cases = {
        {"enable", [] { return OsdDriver::SetWindowEnable(4, 1); }, 0x1001,
         "04 00 00 00 01 00 00 00", -1, 0},
        {"disable", [] { return OsdDriver::SetWindowEnable(1, 0); }, 0x1001,
         "01 00 00 00 00 00 00 00", -1, 0},
        {"size", [] { return OsdDriver::SetWindowSize(1, 2, 33); }, 0x1002, "01 02 21", -1, 0},
        {"position", [] { return OsdDriver::SetWindowPosition(2, -5, 408); }, 0x1003,
         "02 00 00 00 fb ff ff ff 98 01 00 00", -1, 0},
        {"geometry", [] { return OsdDriver::SetWindowAttr(1, SampleGeometry()); }, 0x1004,
         "01 00 00 00 00 00 01 01 00 00 00 01 01 00 00 00 00 00 00 00 0f 03 3c 00", -1, 0},
        {"fill", [] { return OsdDriver::FillWindow(1, 2, 33, 32, &record); }, 0x1007,
         "01 02 21 20 00 00 00 00", 4, 20},
        {"put tile", [] { return OsdDriver::PutTile(1, 1, 5, 11, &record); }, 0x1008,
         "01 01 05 0b 00 00 00 00", 4, 20},
        {"put tile without record", [] { return OsdDriver::PutTile(4, 6, 13, 255, nullptr); },
         0x1008, "04 06 0d ff 00 00 00 00", -1, 0},
        {"get cell attr",
         [] {
             OsdAttrRecord out;
             return OsdDriver::GetCellAttr(4, 6, 13, &out);
         },
         0x100A, "04 06 0d 00 00 00 00 00", 4, 20},
        {"clear run", [] { return OsdDriver::ClearRun(2, 1, 3, 3, &record); }, 0x100C,
         "02 01 03 03 00 00 00 00 00 00 00 00", 8, 20},
        {"clear run without record", [] { return OsdDriver::ClearRun(2, 0, 3, 3, nullptr); },
         0x100C, "02 00 03 03 00 00 00 00 00 00 00 00", -1, 0},
        {"block attr", [] { return OsdDriver::SetBlockAttr(1, 27, 0, 3, 2, 33, 2, &record); },
         0x100E,
         "01 00 00 00 1b 00 00 00 00 00 00 00 03 00 00 00 02 00 00 00 21 02 ff 00 00 00 00 00", 24,
         20},
        {"load tiles", [] { return OsdDriver::LoadTiles(tiles, sizeof tiles, 6, 2); }, 0x1012,
         "00 00 00 00 06 02 00 00", 0, 64},
    };
    ASSERT_TRUE(OsdDriver::Open());
    // Drops whatever was recorded up to here, so that the first case also finds exactly one
    // request.
    unit_.TakeRequests();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(c.send());
        const auto requests = unit_.TakeRequests();
        ASSERT_EQ(requests.size(), 1u);
        const auto& r = requests[0];
        EXPECT_EQ(r.driver, "OSD1:");
        EXPECT_EQ(r.code, c.code);
        std::vector<uint8_t> in = r.in;
        if (c.addressAt >= 0) {
            // The field carries the reference of the one region lent, never
            // zero and never a cut pointer.
            ASSERT_EQ(r.regions.size(), 1u);
            // Must hold before the field is read, since GetLe32 takes four bytes from the vector
            // without knowing its length.
            ASSERT_GE(in.size(), static_cast<size_t>(c.addressAt + 4));
            const uint32_t field = base::GetLe32(&in[c.addressAt]);
            EXPECT_NE(field, 0u);
            EXPECT_EQ(field, r.regions[0].ref);
            EXPECT_EQ(r.regions[0].bytes.size(), c.regionSize);
            // The reference is chosen at run time, so it is checked above and then blanked to
            // match the zeros in the expected text.
            for (int i = 0; i < 4; ++i) {
                in[c.addressAt + i] = 0;
            }
        } else {
            EXPECT_TRUE(r.regions.empty());
        }
        EXPECT_EQ(Hex(in), c.in);
    }
    // The records lent are the caller's bytes.
    OsdDriver::PutTile(1, 0, 0, 6, &record);
    const auto put = unit_.TakeRequests();
    ASSERT_EQ(put.size(), 1u);
    // The table only compares region sizes. This compares the content, all 20 bytes of the record.
    EXPECT_EQ(put[0].regions[0].bytes,
              std::vector<uint8_t>(record.bytes, record.bytes + OsdAttrRecord::kSize));
}

TEST_F(OsdDriverTest, GetCellAttrFillsTheCallersRecord) {
    unit_.AddDriver("OSD1:", [](const plat::host::DriverRequest& r) {
        plat::host::DriverReply reply;
        reply.ok = true;
        // The reply names its region by the reference from the request, which is how the written
        // bytes find their way back to the caller's record. Bytes 4 to 6 hold 15 84 C5, read back
        // little-endian as 0xC58415.
        plat::host::MemoryRegion written{r.regions.at(0).ref, std::vector<uint8_t>(20, 0)};
        written.bytes[0] = 9;
        written.bytes[4] = 0x15;
        written.bytes[5] = 0x84;
        written.bytes[6] = 0xC5;
        written.bytes[19] = 1;
        reply.regions.push_back(written);
        return reply;
    });
    ASSERT_TRUE(OsdDriver::Open());
    OsdAttrRecord record;
    EXPECT_TRUE(OsdDriver::GetCellAttr(1, 0, 3, &record));
    EXPECT_EQ(record.GetIndex(), 9);
    EXPECT_EQ(record.GetForeground(), 0xC58415u);
    EXPECT_EQ(record.GetBlockDrawing(), 1);
}

TEST_F(OsdDriverTest, LoadTilesPausesTwentyMillisecondsBeforeEveryUpload) {
    static const uint8_t tile[32] = {};
    ASSERT_TRUE(OsdDriver::Open());
    // Switched on after Open, so the journal holds just the two sleep and ioctl pairs and not the
    // open entry.
    plat::host::JournalOn(true);
    OsdDriver::LoadTiles(tile, sizeof tile, 12, 1);
    OsdDriver::LoadTiles(tile, sizeof tile, 13, 1);
    const auto journal = plat::host::TakeJournal();
    ASSERT_EQ(journal.size(), 4u);
    EXPECT_EQ(journal[0], "sleep 20");
    // rfind with position 0 tests for a prefix, so the rest of the entry after the code may vary.
    EXPECT_EQ(journal[1].rfind("ioctl OSD1: 0x1012 ", 0), 0u) << journal[1];
    EXPECT_EQ(journal[2], "sleep 20");
    EXPECT_EQ(journal[3].rfind("ioctl OSD1: 0x1012 ", 0), 0u) << journal[3];
}

TEST_F(OsdDriverTest, ClosedDriverSendsNothingButStillPausesBeforeATileLoad) {
    static const uint8_t tile[32] = {};
    OsdAttrRecord record = SampleRecord();
    auto everything = [&] {
        // Each call adds 1 when it reports success, so a sum of 0 means that all ten commands
        // returned false.
        int sent = 0;
        sent += OsdDriver::SetWindowEnable(1, 1);
        sent += OsdDriver::SetWindowSize(1, 2, 33);
        sent += OsdDriver::SetWindowPosition(1, 4, 408);
        sent += OsdDriver::SetWindowAttr(1, SampleGeometry());
        sent += OsdDriver::FillWindow(1, 2, 33, 32, &record);
        sent += OsdDriver::PutTile(1, 0, 3, 6, &record);
        sent += OsdDriver::GetCellAttr(1, 0, 3, &record);
        sent += OsdDriver::ClearRun(1, 0, 3, 3, &record);
        sent += OsdDriver::SetBlockAttr(1, 3, 0, 3, 2, 33, 2, &record);
        sent += OsdDriver::LoadTiles(tile, sizeof tile, 0, 1);
        return sent;
    };
    // Clears earlier pauses, because the list is compared as a whole at the end.
    plat::host::TakePauses();

    // Never opened.
    EXPECT_FALSE(OsdDriver::Close());
    EXPECT_EQ(everything(), 0);
    // A failed open leaves it closed.
    unit_.RemoveDriver("OSD1:");
    EXPECT_FALSE(OsdDriver::Open());
    EXPECT_FALSE(OsdDriver::IsOpen());
    EXPECT_EQ(everything(), 0);
    // Closed again after use.
    unit_.AddDriver("OSD1:");
    ASSERT_TRUE(OsdDriver::Open());
    EXPECT_TRUE(OsdDriver::Close());
    EXPECT_FALSE(OsdDriver::Close());
    unit_.TakeRequests();
    EXPECT_EQ(everything(), 0);

    EXPECT_TRUE(unit_.TakeRequests().empty());
    // LoadTiles runs once in each of the three rounds and waits 20 ms even though it then sends
    // nothing, hence three entries.
    EXPECT_EQ(plat::host::TakePauses(), (std::vector<uint32_t>{20, 20, 20}));
    // The record was not touched by the closed GetCellAttr.
    EXPECT_EQ(record.GetForeground(), 0xC58415u);
}

TEST_F(OsdDriverTest, OpenUsesExecuteAccessAndKeepsOneHandle) {
    // Has to come before Open, whose journal entry is what this test reads.
    plat::host::JournalOn(true);
    ASSERT_TRUE(OsdDriver::Open());
    ASSERT_TRUE(OsdDriver::Open());
    EXPECT_EQ(unit_.OpenDrivers(), 1);
    const auto journal = plat::host::TakeJournal();
    ASSERT_EQ(journal.size(), 1u);
    // One entry for two Open calls shows that the second reused the handle. 0x20000000 is the
    // Win32 GENERIC_EXECUTE access right.
    EXPECT_EQ(journal[0], "open OSD1: 0x20000000 ok");
}

}  // namespace
