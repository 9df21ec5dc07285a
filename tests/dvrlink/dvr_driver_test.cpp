/*
 * Runs the DVR driver calls against a fake head unit and checks their return values, their traces
 * and the bytes that reach the driver. The tests share one global handle with the code they test:
 * null before an open, the invalid value after a failed one. The fixture installs the fake unit
 * before a test and closes the driver after it, so that no open handle passes into the next test.
 */
#include "dvrlink/dvr_driver.h"

#include <gtest/gtest.h>

#include "platform/portable/control.h"
#include "settings/settings_store.h"
#include "settings/settings_testing.h"
#include "tests/fakes/fake_head_unit.h"

namespace {

class DvrDriverTest : public ::testing::Test {
  protected:
    void SetUp() override {
        plat::host::SetModuleFileName("\\Apps\\Orvetta\\QZOrvetta.exe");
        plat::host::CaptureTraces(true);
        SettingsStore::ResetForTests();
        unit_.Install();
    }
    void TearDown() override {
        DvrDriver::Close();
        plat::host::CaptureTraces(false);
    }
    fakes::FakeHeadUnit unit_;
};

TEST_F(DvrDriverTest, CloseTellsNullFromTheInvalidValueOfAFailedOpen) {
    EXPECT_FALSE(DvrDriver::Close());  // never opened
    EXPECT_STREQ(SettingsStore::dvrSetPath, "\\Apps\\Orvetta\\DvrSet.ini");

    SettingsStore::ResetForTests();
    EXPECT_FALSE(DvrDriver::Open());  // the unit has no "DVR1:"
    EXPECT_EQ(dvrDriverHandle, plat::kInvalidHandle);
    EXPECT_STREQ(SettingsStore::indexPath, "\\Apps\\index.ini");
    // The switches go to the invalid value and fail, unnoticed.
    EXPECT_FALSE(DvrDriver::SetDisplay(1));
    // The invalid value counts as something to close: Close returns true and puts the handle back
    // to null, which is why the next Close returns false.
    EXPECT_TRUE(DvrDriver::Close());
    EXPECT_EQ(dvrDriverHandle, plat::kNullHandle);
    EXPECT_FALSE(DvrDriver::Close());

    unit_.AddDriver("DVR1:");
    EXPECT_TRUE(DvrDriver::Open());
    EXPECT_EQ(unit_.OpenDrivers(), 1);
    EXPECT_TRUE(DvrDriver::Close());
    EXPECT_EQ(unit_.OpenDrivers(), 0);
}

TEST_F(DvrDriverTest, SwitchesSendTheirBytes) {
    // The handler captures this by reference, so the test can change the driver's answer between
    // the two SetPower calls.
    uint8_t powerReply = 0x5A;
    unit_.AddDriver("DVR1:", [&](const fakes::DriverRequest& r) {
        fakes::DriverReply reply;
        reply.ok = true;
        if (r.code == IOCTL_DVR_SET_POWER && powerReply != 0 && r.outSize == 1) {
            reply.out = {powerReply};
            reply.bytesReturned = 1;
        }
        return reply;
    });
    ASSERT_TRUE(DvrDriver::Open());
    // Drops the traces gathered so far, because the comparisons below are exact.
    plat::host::TakeTraces();

    EXPECT_TRUE(DvrDriver::SetLed(DVR_LED_ON));
    EXPECT_EQ(plat::host::TakeTraces(), "Set led2\n");
    EXPECT_TRUE(DvrDriver::SetLed(DVR_LED_OFF));
    EXPECT_EQ(plat::host::TakeTraces(), "Set led0\n");
    EXPECT_EQ(DvrDriver::SetPower(1), 0x5A);  // the byte the driver wrote
    powerReply = 0;
    EXPECT_EQ(DvrDriver::SetPower(0), 0);  // nothing written: the preset 0
    EXPECT_TRUE(DvrDriver::SetDisplay(1));
    // The LED setting: any non-zero value is on.
    EXPECT_TRUE(DvrDriver::SetLedFromSetting(5));
    EXPECT_TRUE(DvrDriver::SetLedFromSetting(0));
    EXPECT_EQ(plat::host::TakeTraces(), "Set led2\nSet led0\n");

    const auto requests = unit_.TakeRequests();
    ASSERT_EQ(requests.size(), 7u);
    // The codes stand as plain numbers, so a changed constant fails here. The LED value travels as
    // four bytes, low byte first (2 is 02 00 00 00), power and display as one byte.
    struct Expected {
        uint32_t code;
        const char* in;
    } expected[] = {
        {0x100003, "02 00 00 00"}, {0x100003, "00 00 00 00"}, {0x100001, "01"},
        {0x100001, "00"},          {0x100002, "01"},          {0x100003, "02 00 00 00"},
        {0x100003, "00 00 00 00"},
    };
    for (size_t i = 0; i < requests.size(); ++i) {
        EXPECT_EQ(requests[i].driver, "DVR1:");
        EXPECT_EQ(requests[i].code, expected[i].code) << i;
        EXPECT_EQ(fakes::Hex(requests[i].in), expected[i].in) << i;
    }
}

}  // namespace
