// GpsReceiver: its port settings, recorded receiver logs through a real pty
// at several chunk sizes, stopping, an unplugged receiver, failing waits.
#include "gps/gps_receiver.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <termios.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/portable/control.h"
#include "platform/serial.h"
#include "platform/thread.h"
#include "tests/dvrlink/serial_test_env.h"
#include "tests/fakes/fake_serial.h"

namespace {

using fakes::FakeSerialPort;

bool WaitUntil(const std::function<bool()>& done, int seconds = 20) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

uint32_t ExitCode(plat::Handle thread) {
    uint32_t code = 0;
    return plat::GetExitCodeThread(thread, &code) ? code : 0xDEAD;
}

std::string Sentence(const std::string& body) {
    uint8_t sum = 0;
    for (char c : body) {
        sum ^= static_cast<uint8_t>(c);
    }
    char tail[8];
    std::snprintf(tail, sizeof tail, "*%02X\r\n", sum);
    return "$" + body + tail;
}

// A log of the shared set without the suite's comment lines.
std::string LoadLog(const std::string& name) {
    const char* source = std::getenv("QZ_SOURCE_DIR");
    std::ifstream in(std::string(source != nullptr ? source : ".") + "/../shared/data/nmea/" + name,
                     std::ios::binary);
    std::string text;
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line[0] == '#') {
            continue;
        }
        text += line + "\n";
    }
    return text;
}

class GpsReceiverTest : public ::testing::Test {
  protected:
    void SetUp() override {
        serial_test::UseTestHost();
        ASSERT_TRUE(pty.ok());
        setenv("HEADUNIT_COM1", pty.slavePath().c_str(), 1);
    }
    void TearDown() override { unsetenv("HEADUNIT_COM1"); }

    fakes::Pty pty;
};

TEST_F(GpsReceiverTest, OpensCom1At4800WithImmediateReads) {
    GpsReceiver gps;
    ASSERT_TRUE(gps.Start());
    const termios t = pty.SlaveTermios();
    EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B4800));
    EXPECT_EQ(t.c_cflag & (CSIZE | PARENB | CSTOPB), static_cast<tcflag_t>(CS8));
    plat::SerialControlBlock dcb{};
    ASSERT_TRUE(plat::GetCommState(gps.port, &dcb));
    EXPECT_EQ(dcb.length, 28u);
    EXPECT_EQ(dcb.flags, 0x1093u);
    plat::SerialTimeouts to{};
    ASSERT_TRUE(plat::GetCommTimeouts(gps.port, &to));
    EXPECT_EQ(to.readIntervalTimeout, 0xFFFFFFFFu);
    EXPECT_EQ(to.readTotalTimeoutMultiplier, 0u);
    EXPECT_EQ(to.readTotalTimeoutConstant, 0u);
    EXPECT_EQ(to.writeTotalTimeoutMultiplier, 10u);
    EXPECT_EQ(to.writeTotalTimeoutConstant, 1000u);
    EXPECT_TRUE(gps.Stop());
}

// Every log through the pty in chunks of 1, 7 and 64 bytes gives, at the
// same points of the log, the readings of the parser fed the log directly.
TEST_F(GpsReceiverTest, LogsThroughAPtyGiveTheSameReadingsAtAnyChunkSize) {
    for (const char* name : {"garmin25lp.log", "ch-4711.log", "ublox-zed-f9p-nmea.log",
                             "gp-320fw-2019-04-07-coldboot.log"}) {
        const std::string log = LoadLog(name);
        ASSERT_GT(log.size(), 1000u) << name;
        const auto* bytes = reinterpret_cast<const uint8_t*>(log.data());
        // Points every chunk size reaches exactly (448 = 7 * 64).
        const std::vector<size_t> points = {log.size() / 3 / 448 * 448,
                                            log.size() * 2 / 3 / 448 * 448, log.size()};
        std::vector<NmeaFix> expected;
        CNMEAParser reference;
        size_t fed = 0;
        for (size_t p : points) {
            reference.ParseBuffer(bytes + fed, static_cast<uint32_t>(p - fed));
            fed = p;
            expected.push_back(reference.Readings());
        }
        EXPECT_GT(expected.back().rmcCount, 0u) << name;

        for (size_t chunk : {size_t{1}, size_t{7}, size_t{64}}) {
            fakes::Pty line;
            ASSERT_TRUE(line.ok());
            setenv("HEADUNIT_COM1", line.slavePath().c_str(), 1);
            GpsReceiver gps;
            ASSERT_TRUE(gps.Start()) << name;
            size_t sent = 0;
            for (size_t i = 0; i < points.size(); ++i) {
                while (sent < points[i]) {
                    const size_t n = std::min(chunk, points[i] - sent);
                    ASSERT_TRUE(line.Write(bytes + sent, n)) << name << " chunk " << chunk;
                    sent += n;
                }
                ASSERT_TRUE(WaitUntil([&]() { return gps.BytesParsed() == sent; }))
                    << name << " chunk " << chunk << ": " << gps.BytesParsed() << " of " << sent;
                const NmeaFix got = gps.parser.Readings();
                const NmeaFix& want = expected[i];
                const std::string where = std::string(name) + " chunk " + std::to_string(chunk) +
                                          " at " + std::to_string(points[i]);
                EXPECT_EQ(got.status, want.status) << where;
                EXPECT_EQ(got.latitude, want.latitude) << where;
                EXPECT_EQ(got.longitude, want.longitude) << where;
                EXPECT_EQ(got.speedKnots, want.speedKnots) << where;
                EXPECT_EQ(got.rmcCount, want.rmcCount) << where;
                EXPECT_EQ(got.ggaCount, want.ggaCount) << where;
            }
            EXPECT_TRUE(gps.Stop());
        }
    }
    EXPECT_TRUE(plat::host::TakePauses().empty()) << "no failed waits";
}

TEST_F(GpsReceiverTest, StopWhileTheReaderWaitsEndsItCleanly) {
    FakeSerialPort com1("COM1");
    auto gps = std::make_unique<GpsReceiver>();
    ASSERT_TRUE(gps->Start());
    ASSERT_TRUE(WaitUntil([&]() { return com1.WaitsInProgress() == 1; }));
    EXPECT_TRUE(gps->Stop());
    EXPECT_EQ(plat::host::TakeTraces(), "gps stop\nTerminate gps read thread OK!\n");
    EXPECT_FALSE(com1.IsOpen());
    // The reader is gone before the receiver (and its parser) is.
    gps.reset();

    // Stop at any moment of the reader's start, and a receiver destroyed
    // without Stop: neither leaves a reader behind.
    for (int i = 0; i < 50; ++i) {
        GpsReceiver quick;
        ASSERT_TRUE(quick.Start());
        if (i % 2 == 0) {
            quick.Stop();
        }
    }
    EXPECT_FALSE(com1.IsOpen());
    EXPECT_EQ(com1.Opens(), 51);
}

TEST_F(GpsReceiverTest, ConfigurationFailureClosesThePortForTheNextAttempt) {
    FakeSerialPort com1("COM1");
    for (auto fail : {&FakeSerialPort::FailSetState, &FakeSerialPort::FailSetTimeouts}) {
        GpsReceiver gps;
        (com1.*fail)(true);
        EXPECT_FALSE(gps.Start());
        EXPECT_FALSE(com1.IsOpen()) << "closed again";
        EXPECT_EQ(gps.thread, plat::kNullHandle);
        (com1.*fail)(false);
        EXPECT_TRUE(gps.Start());
        EXPECT_TRUE(com1.IsOpen());
        gps.Stop();
    }
    EXPECT_EQ(com1.Opens(), 4);
}

TEST_F(GpsReceiverTest, UnpluggedReceiverEndsTheReaderWithoutSpinning) {
    GpsReceiver gps;
    ASSERT_TRUE(gps.Start());
    const std::string rmc = Sentence("GPRMC,003005,A,2230.0000,N,11315.0000,E,12.7,0.0,090513,,");
    ASSERT_TRUE(pty.Write(rmc));
    ASSERT_TRUE(WaitUntil([&]() { return gps.BytesParsed() == rmc.size(); }));
    pty.CloseMaster();
    ASSERT_TRUE(WaitUntil([&]() { return ExitCode(gps.thread) != plat::STILL_ACTIVE; }, 5));
    EXPECT_EQ(ExitCode(gps.thread), 1u);
    EXPECT_TRUE(plat::host::TakePauses().empty()) << "a gone port needs no back-off";
    EXPECT_TRUE(gps.parser.Readings().Valid()) << "the last fix stays";
    EXPECT_TRUE(gps.Stop());
    EXPECT_EQ(plat::host::TakeTraces(), "Terminate gps read thread OK!\n");
}

TEST_F(GpsReceiverTest, FailingWaitsBackOffInsteadOfSpinning) {
    FakeSerialPort com1("COM1");
    com1.FailWaits(true);
    GpsReceiver gps;
    ASSERT_TRUE(gps.Start());
    ASSERT_TRUE(WaitUntil([&]() { return com1.Waits() >= 20; }));
    gps.Stop();
    const std::vector<uint32_t> pauses = plat::host::TakePauses();
    const int waits = com1.Waits();
    // Every failed wait but the one the stop ended is followed by a pause.
    EXPECT_GE(static_cast<int>(pauses.size()), waits - 1);
    EXPECT_LE(static_cast<int>(pauses.size()), waits);
    EXPECT_EQ(pauses, std::vector<uint32_t>(pauses.size(), 100u));
    EXPECT_EQ(plat::host::TakeTraces(), "gps stop\nTerminate gps read thread OK!\n");
}

}  // namespace
