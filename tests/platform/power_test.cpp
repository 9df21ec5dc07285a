// Message queues and power notifications from the head unit.
#include <gtest/gtest.h>

#include <vector>

#include "base/byte_order.h"
#include "platform/clock.h"
#include "platform/portable/control.h"
#include "platform/power.h"
#include "platform/sync.h"
#include "tests/fakes/fake_head_unit.h"

namespace {

// Message, Flags, Length, then the UTF-16 name and its terminator, padded
// with zeros up to total bytes.
std::vector<uint8_t> Record(uint32_t message, const char* state, size_t total) {
    // The header is three little-endian 32-bit words. Length, at offset 8, stays zero until the
    // name is built, because its value is the name's size in bytes.
    std::vector<uint8_t> r(12, 0);
    base::PutLe32(&r[0], message);
    base::PutLe32(&r[4], 0x00120000);
    std::vector<uint8_t> name;
    for (const char* p = state; *p != '\0'; ++p) {
        // Each character becomes two bytes, low byte first and a zero high byte, which is valid
        // UTF-16 for ASCII text.
        name.push_back(static_cast<uint8_t>(*p));
        name.push_back(0);
    }
    name.push_back(0);
    name.push_back(0);
    // Length counts the terminator but not the header or padding: "suspend" gives 7 * 2 + 2 = 16,
    // so its record has 28 bytes before padding.
    base::PutLe32(&r[8], static_cast<uint32_t>(name.size()));
    r.insert(r.end(), name.begin(), name.end());
    // A total below the real size does not cut the record. "resuming" is 12 + 18 = 30 bytes, so a
    // total of 30 adds no padding.
    r.resize(total > r.size() ? total : r.size(), 0);
    return r;
}

class PowerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        unit_.Install();
        plat::host::UseVirtualClock(plat::SystemTime{2024, 5, 3, 17, 12, 0, 0, 0});
        const plat::MsgQueueOptions options{20, 0, 0, plat::kPowerBroadcastRecordSize, true};
        queue_ = plat::CreateMsgQueue(nullptr, &options);
        // A fatal failure here skips the test body, but TearDown still runs, with the handles not
        // yet assigned still kNullHandle.
        ASSERT_NE(queue_, plat::kNullHandle);
        notifications_ = plat::RequestPowerNotifications(queue_, plat::PBT_TRANSITION);
        ASSERT_NE(notifications_, plat::kNullHandle);
    }
    void TearDown() override {
        // Delivery is stopped before the queue it feeds is closed.
        plat::StopPowerNotifications(notifications_);
        plat::CloseHandle(queue_);
    }

    bool Read(std::vector<uint8_t>* out, uint32_t bufferSize = plat::kPowerBroadcastRecordSize,
              uint32_t timeout = 0) {
        // The filler makes a byte that was counted but not written show up as EE in a comparison,
        // where a zero could pass for padding.
        std::vector<uint8_t> buffer(bufferSize, 0xEE);
        uint32_t bytes = 0;
        uint32_t flags = 0xFF;
        const bool ok =
            plat::ReadMsgQueue(queue_, buffer.data(), bufferSize, &bytes, timeout, &flags);
        // Cut to the reported count, so comparing the result checks the record's length as well as
        // its bytes.
        buffer.resize(bytes);
        *out = buffer;
        return ok;
    }

    fakes::FakeHeadUnit unit_;
    plat::Handle queue_ = plat::kNullHandle;
    plat::Handle notifications_ = plat::kNullHandle;
};

TEST_F(PowerTest, RecordsOfTheKindAskedForArePassedThroughByteForByte) {
    const auto suspend = Record(plat::PBT_TRANSITION, "suspend", 44);
    const auto resume = Record(plat::PBT_TRANSITION, "resuming", 30);
    // The two unwanted records go in first: had either been queued, the first read would return it
    // in place of suspend.
    unit_.Power(Record(0x2, "resume", 40));                      // another kind
    unit_.Power(Record(plat::PBT_TRANSITION, "suspended", 45));  // longer than the maximum
    unit_.Power(suspend);
    unit_.Power(resume);

    // The queue is signalled while a record waits; a wait does not take it.
    EXPECT_EQ(plat::WaitForSingleObject(queue_, 0), plat::WAIT_OBJECT_0);
    EXPECT_EQ(plat::WaitForSingleObject(queue_, 0), plat::WAIT_OBJECT_0);
    std::vector<uint8_t> got;
    ASSERT_TRUE(Read(&got));
    EXPECT_EQ(fakes::Hex(got), fakes::Hex(suspend));
    ASSERT_TRUE(Read(&got));
    EXPECT_EQ(fakes::Hex(got), fakes::Hex(resume));
    EXPECT_FALSE(Read(&got));
    EXPECT_EQ(plat::WaitForSingleObject(queue_, 0), plat::WAIT_TIMEOUT);
}

TEST_F(PowerTest, ReadTimesOutOnTheUnitClockAndATooSmallBufferDropsTheRecord) {
    std::vector<uint8_t> got;
    const uint64_t before = plat::GetTickCount();
    EXPECT_FALSE(Read(&got, 44, 250));
    EXPECT_EQ(plat::GetTickCount() - before, 250u);

    unit_.Power(Record(plat::PBT_TRANSITION, "suspend", 44));
    // The record has 44 bytes and the buffer 20. The read fails and still uses the record up, so
    // the full-size read after it finds nothing.
    EXPECT_FALSE(Read(&got, 20));
    EXPECT_FALSE(Read(&got));  // it is gone
    EXPECT_TRUE(plat::host::TakePauses().empty());
}

TEST_F(PowerTest, QueueWaitsBesideEventsAndStopEndsTheDelivery) {
    const plat::Handle event = plat::CreateEvent(nullptr, false, true);
    unit_.Power(Record(plat::PBT_TRANSITION, "suspend", 44));
    const plat::Handle both[2] = {queue_, event};
    // Both objects are signalled and the queue has the lower index. The auto-reset event is not
    // consumed by this wait, so it is reported once the queue is empty.
    EXPECT_EQ(plat::WaitForMultipleObjects(2, both, false, 0), plat::WAIT_OBJECT_0);
    std::vector<uint8_t> got;
    ASSERT_TRUE(Read(&got));
    EXPECT_EQ(plat::WaitForMultipleObjects(2, both, false, 0), plat::WAIT_OBJECT_0 + 1);

    EXPECT_TRUE(plat::StopPowerNotifications(notifications_));
    EXPECT_FALSE(plat::StopPowerNotifications(notifications_));
    unit_.Power(Record(plat::PBT_TRANSITION, "resuming", 44));
    EXPECT_FALSE(Read(&got));
    plat::CloseHandle(event);
    // Already stopped above, so TearDown must not pass the same handle again.
    notifications_ = plat::kNullHandle;
}

// The monitor's wait: the queue, then the two named events. Whatever was
// signalled before the wait comes out lowest index first, every time.
TEST_F(PowerTest, RecordsAndEventsSignalledBeforeTheWaitComeOutLowestIndexFirst) {
    const plat::Handle running = plat::CreateEvent("__running__", false, false);
    const plat::Handle exit = plat::CreateEvent("__exit__", false, false);
    const plat::Handle all[3] = {queue_, running, exit};
    std::vector<uint8_t> got;
    for (int round = 0; round < 1000; ++round) {
        // The signal order is index 2, 0, 1, so waits that followed the order of signalling would
        // not give the expected 0, 1, 2.
        plat::SetEvent(exit);
        unit_.Power(Record(plat::PBT_TRANSITION, "resuming", 44));
        plat::SetEvent(running);
        ASSERT_EQ(plat::WaitForMultipleObjects(3, all, false, plat::INFINITE), plat::WAIT_OBJECT_0)
            << "round " << round;
        // The read is what clears the queue's signal; without it the next wait would report index
        // 0 again. The two auto-reset events are cleared by the waits themselves, so each round
        // starts clean.
        ASSERT_TRUE(Read(&got));
        ASSERT_EQ(plat::WaitForMultipleObjects(3, all, false, plat::INFINITE),
                  plat::WAIT_OBJECT_0 + 1)
            << "round " << round;
        ASSERT_EQ(plat::WaitForMultipleObjects(3, all, false, plat::INFINITE),
                  plat::WAIT_OBJECT_0 + 2)
            << "round " << round;
    }
    plat::CloseHandle(running);
    plat::CloseHandle(exit);
}

}  // namespace
