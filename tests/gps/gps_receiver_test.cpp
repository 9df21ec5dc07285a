// GpsReceiver: its port settings and event masks, recorded receiver logs
// through a real pty at several chunk sizes, stopping, a receiver unplugged
// and plugged in again, stale fixes, failing waits.
#include "gps/gps_receiver.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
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
#include "sim/gps/nmea_sentence.h"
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

using gpssim::Sentence;

std::vector<uint8_t> Bytes(const std::string& text) {
    return std::vector<uint8_t>(text.begin(), text.end());
}

// A log of the shared set without the suite's comment lines; empty, with a
// failure naming the path, when it is missing.
std::string LoadLog(const std::string& name) {
    const char* source = std::getenv("QZ_SOURCE_DIR");
    const std::string path = std::string(source != nullptr ? source : QZ_GPS_TEST_SOURCE_DIR) +
                             "/../shared/data/nmea/" + name;
    std::ifstream in(path, std::ios::binary);
    EXPECT_TRUE(in.good()) << "the shared NMEA log is missing: " << path;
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

// The port is reached through a link, as the simulated unit maps Com1: the
// link goes first, then the line hangs up, so the reader's next opens find
// nothing (and never a pty that someone else made meanwhile).
TEST_F(GpsReceiverTest, HungUpLineIsALossAndStopEndsTheReopenLoop) {
    const std::string link = serial_test::ScratchDir() + "/com1-" + std::to_string(getpid());
    (void)::unlink(link.c_str());
    ASSERT_EQ(::symlink(pty.slavePath().c_str(), link.c_str()), 0);
    setenv("HEADUNIT_COM1", link.c_str(), 1);
    GpsReceiver gps;
    ASSERT_TRUE(gps.Start());
    const std::string rmc = Sentence("GPRMC,003005,A,2230.0000,N,11315.0000,E,12.7,0.0,090513,,");
    ASSERT_TRUE(pty.Write(rmc));
    ASSERT_TRUE(WaitUntil([&]() { return gps.BytesParsed() == rmc.size(); }));
    ASSERT_EQ(::unlink(link.c_str()), 0);
    pty.CloseMaster();
    std::string traces;
    ASSERT_TRUE(WaitUntil([&]() {
        traces += plat::host::TakeTraces();
        return traces.find("gps port lost\n") != std::string::npos;
    }));
    EXPECT_TRUE(gps.Stop());
    traces += plat::host::TakeTraces();
    EXPECT_EQ(traces, "gps port lost\ngps stop\nTerminate gps read thread OK!\n");
    for (uint32_t pause : plat::host::TakePauses()) {
        EXPECT_EQ(pause, 100u) << "the reopen pause goes in slices a stop can end";
    }
}

// The masks of the waits: line-signal changes wake only the first wait;
// every wait is followed by the later mask; a stop clears the mask.
TEST_F(GpsReceiverTest, EventMasksOfTheFirstAndTheLaterWaits) {
    FakeSerialPort com1("COM1");
    GpsReceiver gps;
    ASSERT_TRUE(gps.Start());
    auto waiting = [&](int wait) {
        return WaitUntil([&]() { return com1.Waits() == wait && com1.WaitsInProgress() == 1; });
    };
    ASSERT_TRUE(waiting(1));
    EXPECT_EQ(com1.Masks(), std::vector<uint32_t>({0x139}));
    com1.RaiseEvents(plat::EV_RLSD | plat::EV_RING);
    ASSERT_TRUE(waiting(2));
    com1.RaiseEvents(plat::EV_RLSD);  // the later mask does not ask for it: lost
    com1.RaiseEvents(plat::EV_CTS);
    ASSERT_TRUE(waiting(3));
    const std::string rmc = Sentence("GPRMC,003005,A,2230.0000,N,11315.0000,E,12.7,0.0,090513,,");
    com1.Receive(Bytes(rmc));
    ASSERT_TRUE(waiting(4));
    EXPECT_EQ(gps.BytesParsed(), rmc.size());
    EXPECT_TRUE(gps.parser.Readings().Valid());
    gps.Stop();
    EXPECT_EQ(com1.Masks(), std::vector<uint32_t>({0x139, 0x919, 0x919, 0x919, 0}));
    // The last wait was released by the stop's empty mask, with no events.
    EXPECT_EQ(com1.WaitResults(), std::vector<uint32_t>({0x120, plat::EV_CTS, plat::EV_RXCHAR, 0}));
}

// The stamp counts a fix as valid while an RMC has come within the last
// three unit seconds; GGA does not refresh it, and a sentence whose
// checksum fails never reaches it.
TEST_F(GpsReceiverTest, StaleOrDamagedSentencesNeverStampAFix) {
    FakeSerialPort com1("COM1");
    GpsReceiver gps;
    ASSERT_TRUE(gps.Start());
    const std::string here = Sentence("GPRMC,003005,A,2230.0000,N,11315.0000,E,12.7,0.0,090513,,");
    std::string damaged = Sentence("GPRMC,003006,A,4000.0000,N,00500.0000,E,1.0,0.0,090513,,");
    damaged[damaged.size() - 3] ^= 1;  // a checksum digit
    const std::string gga = Sentence("GPGGA,003009,2230.0000,N,11315.0000,E,1,08,1.0,10.0,M,,M,,");
    struct Step {
        const char* what;
        const std::string* feed;  // null: nothing
        uint32_t advanceMs;       // before the stamp
        int valid;
        uint32_t word1;  // |latitude| in millionths, without flags
    };
    const Step steps[] = {
        {"a fresh fix", &here, 0, 1, 22500000},
        {"three seconds on", nullptr, 3000, 1, 22500000},
        {"one ms more: stale", nullptr, 1, 0, 22500000},
        {"a damaged RMC while stale", &damaged, 0, 0, 22500000},
        {"a GGA while stale", &gga, 0, 0, 22500000},
        {"the next RMC", &here, 0, 1, 22500000},
        {"a damaged RMC while fresh", &damaged, 1000, 1, 22500000},
    };
    uint64_t fed = 0;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        if (step.feed != nullptr) {
            com1.Receive(Bytes(*step.feed));
            fed += step.feed->size();
            ASSERT_TRUE(WaitUntil([&]() { return gps.BytesParsed() == fed; }));
        }
        plat::host::AdvanceVirtualClock(step.advanceMs);
        StampRecord record{};
        EXPECT_EQ(gps.BuildStamp(&record), step.valid);
        const StampFields f = UnpackStampRecord(record);
        EXPECT_EQ(f.gpsWord1 & GPS_MAGNITUDE_MAX, step.word1);
        EXPECT_EQ((f.gpsWord2 & GPS_FLAG_NO_FIX) != 0, step.valid == 0);
    }
    gps.Stop();
}

// Unplugged: the wait fails, the port does not answer; the reader traces
// the loss, closes the port and tries to open it once a unit second (ten
// pauses of 100 ms, so that a stop is seen soon), the stamp goes stale;
// plugged in again, the port is opened and set up as at the start and the
// next fix is stamped.
TEST_F(GpsReceiverTest, UnpluggedReceiverIsReopenedOnceASecondUntilItIsBack) {
    FakeSerialPort com1("COM1");
    GpsReceiver gps;
    ASSERT_TRUE(gps.Start());
    const std::string here = Sentence("GPRMC,003005,A,2230.0000,N,11315.0000,E,12.7,0.0,090513,,");
    com1.Receive(Bytes(here));
    ASSERT_TRUE(WaitUntil(
        [&]() { return gps.BytesParsed() == here.size() && com1.WaitsInProgress() == 1; }));
    StampRecord record{};
    EXPECT_EQ(gps.BuildStamp(&record), 1);
    (void)plat::host::TakePauses();
    (void)plat::host::TakeTraces();
    plat::host::JournalOn(true);

    com1.Unplug();
    std::vector<std::string> journal;
    auto count = [&](const std::string& entry) {
        return std::count(journal.begin(), journal.end(), entry);
    };
    auto gather = [&](const std::function<bool()>& done) {
        return WaitUntil([&]() {
            for (std::string& e : plat::host::TakeJournal()) {
                journal.push_back(std::move(e));
            }
            return done();
        });
    };
    ASSERT_TRUE(gather([&]() { return count("COM1 open refused") >= 4; }));
    StampRecord stale{};
    EXPECT_EQ(gps.BuildStamp(&stale), 0) << "four unit seconds without an RMC";
    EXPECT_EQ(UnpackStampRecord(stale).gpsWord2 & GPS_FLAG_NO_FIX, GPS_FLAG_NO_FIX);
    com1.Replug();
    ASSERT_TRUE(gather([&]() { return count("COM1 mask 0x139") == 1; }));
    ASSERT_TRUE(gather([&]() { return com1.WaitsInProgress() == 1; }));
    plat::host::JournalOn(false);

    const size_t refused = static_cast<size_t>(count("COM1 open refused"));
    std::vector<std::string> want = {"COM1 clear-error", "trace gps port lost\n", "COM1 close"};
    for (size_t attempt = 0; attempt <= refused; ++attempt) {
        want.insert(want.end(), 10, "sleep 100");
        want.push_back(attempt < refused ? "COM1 open refused" : "COM1 open");
    }
    want.insert(want.end(), {"COM1 set-state", "COM1 set-timeouts", "trace gps port reopened\n",
                             "COM1 mask 0x139"});
    EXPECT_EQ(journal, want);
    EXPECT_EQ(plat::host::TakePauses(), std::vector<uint32_t>(10 * (refused + 1), 100u));
    EXPECT_EQ(com1.Opens(), 2);
    EXPECT_EQ(com1.State().baudRate, 4800u);

    const std::string there = Sentence("GPRMC,003105,A,2231.0000,N,11316.0000,E,10.0,0.0,090513,,");
    com1.Receive(Bytes(there));
    ASSERT_TRUE(WaitUntil([&]() { return gps.BytesParsed() == here.size() + there.size(); }));
    StampRecord back{};
    EXPECT_EQ(gps.BuildStamp(&back), 1);
    const StampFields f = UnpackStampRecord(back);
    EXPECT_EQ(f.gpsWord1, 22516666u);
    EXPECT_EQ(f.gpsWord2 & GPS_FLAG_NO_FIX, 0u);
    EXPECT_TRUE(gps.Stop());
    EXPECT_EQ(plat::host::TakeTraces(),
              "gps port lost\ngps port reopened\ngps stop\nTerminate gps read thread OK!\n");
}

// Stopped while it waits to open a lost port again: the reader ends at the
// next pause slice with its usual traces.
TEST_F(GpsReceiverTest, StopDuringTheReopenLoopEndsTheReader) {
    FakeSerialPort com1("COM1");
    GpsReceiver gps;
    ASSERT_TRUE(gps.Start());
    ASSERT_TRUE(WaitUntil([&]() { return com1.WaitsInProgress() == 1; }));
    com1.Unplug();
    std::string traces;
    ASSERT_TRUE(WaitUntil([&]() {
        traces += plat::host::TakeTraces();
        return traces == "gps port lost\n";
    }));
    EXPECT_TRUE(gps.Stop());
    EXPECT_EQ(traces + plat::host::TakeTraces(),
              "gps port lost\ngps stop\nTerminate gps read thread OK!\n");
    EXPECT_EQ(com1.Opens(), 1);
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
