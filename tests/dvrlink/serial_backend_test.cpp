// The host serial backend over real ptys: port names onto ttys, the control
// block and time-outs as the tty takes them, events, hang-up.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <termios.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "platform/driver.h"
#include "platform/handle.h"
#include "platform/host/serial_backend.h"
#include "platform/portable/control.h"
#include "platform/serial.h"
#include "tests/dvrlink/serial_test_env.h"
#include "tests/fakes/fake_serial.h"

namespace {

using plat::Handle;
using plat::kInvalidHandle;

constexpr uint32_t kRw = plat::GENERIC_READ | plat::GENERIC_WRITE;

class SerialBackend : public ::testing::Test {
  protected:
    void SetUp() override {
        serial_test::UseTestHost();
        ASSERT_TRUE(pty.ok());
        setenv("HEADUNIT_COM7", pty.slavePath().c_str(), 1);
    }
    void TearDown() override {
        if (port != kInvalidHandle) {
            plat::CloseHandle(port);
        }
        unsetenv("HEADUNIT_COM7");
        unsetenv("HEADUNIT_COM8");
    }
    void Open(const char* name = "COM7:") {
        port = plat::OpenSerialPort(name, kRw);
        ASSERT_NE(port, kInvalidHandle);
    }
    void SetTimeouts(uint32_t interval, uint32_t multiplier, uint32_t constant) {
        plat::SerialTimeouts t{interval, multiplier, constant, 0, 0};
        ASSERT_TRUE(plat::SetCommTimeouts(port, t));
    }

    fakes::Pty pty;
    Handle port = kInvalidHandle;
};

TEST(SerialPortNames, CanonicalForms) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"COM4:", "COM4"},   {"com4", "COM4"}, {"Com1:", "COM1"}, {"COM04:", "COM4"},
        {"COM10:", "COM10"}, {"COM:", ""},     {"COMX:", ""},     {"LPT1:", ""},
        {"COM4::", ""},      {"", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(plat::host::CanonicalPortName(c.in), c.out) << c.in;
    }
}

TEST_F(SerialBackend, MapsPortsByEnvironmentAndMapFile) {
    // The environment, any letter case of the name.
    Open("com7:");
    plat::CloseHandle(port);
    port = kInvalidHandle;

    // The map file on the device's disk.
    fakes::Pty other;
    ASSERT_TRUE(other.ok());
    const std::string windows = serial_test::ScratchDir() + "/disk/Windows";
    mkdir((serial_test::ScratchDir() + "/disk").c_str(), 0700);
    mkdir(windows.c_str(), 0700);
    std::ofstream(windows + "/SerialPorts.ini")
        << "; ports of the unit\n[Other]\nCOM8=/dev/null\n[Ports]\r\n com8 = " << other.slavePath()
        << "\r\nCOM9=relative/path\n";
    Open("COM8:");
    plat::CloseHandle(port);
    port = kInvalidHandle;

    // The environment wins over the file.
    setenv("HEADUNIT_COM8", pty.slavePath().c_str(), 1);
    Open("COM8:");
    plat::SerialStatus st{};
    other.Write("x");
    pty.Write("yz");
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(plat::ClearCommError(port, nullptr, &st));
    EXPECT_EQ(st.inQueue, 2u);
    plat::CloseHandle(port);
    port = kInvalidHandle;

    // No mapping, a relative path, something that is no tty, no such port.
    for (const char* name : {"COM9:", "COM3:", "LPT1:"}) {
        EXPECT_EQ(plat::OpenSerialPort(name, kRw), kInvalidHandle) << name;
        EXPECT_EQ(plat::GetLastError(), plat::ERROR_FILE_NOT_FOUND) << name;
    }
    setenv("HEADUNIT_COM8", "/dev/null", 1);
    EXPECT_EQ(plat::OpenSerialPort("COM8:", kRw), kInvalidHandle);
    std::remove((windows + "/SerialPorts.ini").c_str());
}

TEST_F(SerialBackend, OpensExclusivelyAndAFakeTakesThePortsPlace) {
    Open();
    EXPECT_EQ(plat::OpenSerialPort("COM7:", kRw), kInvalidHandle);
    EXPECT_EQ(plat::GetLastError(), plat::ERROR_ACCESS_DENIED);
    plat::CloseHandle(port);
    port = plat::OpenSerialPort("COM7:", kRw);
    EXPECT_NE(port, kInvalidHandle) << "free again once closed";
    plat::CloseHandle(port);
    port = kInvalidHandle;

    fakes::FakeSerialPort fake("COM7");
    Open();
    EXPECT_TRUE(fake.IsOpen());
}

// The control block onto termios, field by field.
TEST(SerialTermios, ControlBlockMapping) {
    struct Case {
        uint32_t baud;
        uint8_t byteSize, parity, stopBits;
        uint32_t flags;
        speed_t speed;
        tcflag_t size, parityBits;
        bool twoStop, inpck, crtscts, ixon, ixoff;
    } cases[] = {
        // The UART of the module and the GPS port.
        {9600, 8, 0, 0, 0x4083, B9600, CS8, 0, false, false, false, false, false},
        {4800, 8, 0, 0, 0x1093, B4800, CS8, 0, false, false, false, false, false},
        {4800, 7, 1, 0, 0x0003, B4800, CS7, PARENB | PARODD, false, true, false, false, false},
        {115200, 6, 2, 2, 0x0001, B115200, CS6, PARENB, true, false, false, false, false},
        // Mark and space parity through CMSPAR; one and a half stop bits as two.
        {19200, 5, 3, 1, 0x0003, B19200, CS5, PARENB | PARODD | CMSPAR, true, true, false, false,
         false},
        {57600, 8, 4, 2, 0x0003, B57600, CS8, PARENB | CMSPAR, true, true, false, false, false},
        // CTS flow, RTS handshake, XON/XOFF both ways.
        {9600, 8, 0, 0, 0x0005, B9600, CS8, 0, false, false, true, false, false},
        {9600, 8, 0, 0, 0x2001, B9600, CS8, 0, false, false, true, false, false},
        {9600, 8, 0, 0, 0x0301, B9600, CS8, 0, false, false, false, true, true},
    };
    for (const Case& c : cases) {
        termios t{};
        t.c_lflag = ICANON | ECHO | ISIG;
        t.c_oflag = OPOST;
        t.c_iflag = ICRNL | IXON;
        plat::SerialControlBlock dcb{};
        dcb.baudRate = c.baud;
        dcb.byteSize = c.byteSize;
        dcb.parity = c.parity;
        dcb.stopBits = c.stopBits;
        dcb.flags = c.flags;
        ASSERT_TRUE(plat::host::SerialBlockToTermios(dcb, &t)) << c.baud;
        const std::string what = std::to_string(c.baud) + " flags " + std::to_string(c.flags);
        EXPECT_EQ(cfgetospeed(&t), c.speed) << what;
        EXPECT_EQ(cfgetispeed(&t), c.speed) << what;
        EXPECT_EQ(t.c_cflag & CSIZE, c.size) << what;
        EXPECT_EQ(t.c_cflag & (PARENB | PARODD | CMSPAR), c.parityBits) << what;
        EXPECT_EQ((t.c_cflag & CSTOPB) != 0, c.twoStop) << what;
        EXPECT_EQ((t.c_iflag & INPCK) != 0, c.inpck) << what;
        EXPECT_EQ((t.c_cflag & CRTSCTS) != 0, c.crtscts) << what;
        EXPECT_EQ((t.c_iflag & IXON) != 0, c.ixon) << what;
        EXPECT_EQ((t.c_iflag & IXOFF) != 0, c.ixoff) << what;
        EXPECT_EQ(t.c_cflag & (CREAD | CLOCAL), static_cast<tcflag_t>(CREAD | CLOCAL)) << what;
        EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG), 0u) << what << ": raw";
        EXPECT_EQ(t.c_oflag & OPOST, 0u) << what << ": raw";
        EXPECT_EQ(t.c_iflag & ICRNL, 0u) << what << ": raw";
    }
    // Values a tty cannot take.
    for (int i = 0; i < 4; ++i) {
        plat::SerialControlBlock bad{};
        bad.baudRate = i == 0 ? 14400 : 9600;
        bad.byteSize = i == 1 ? 9 : 8;
        bad.parity = i == 2 ? 5 : 0;
        bad.stopBits = i == 3 ? 3 : 0;
        termios t{};
        EXPECT_FALSE(plat::host::SerialBlockToTermios(bad, &t)) << i;
    }
}

// On a real pty: what it keeps (speed, stop bits, raw mode) arrives, the
// block reads back as set, and refused blocks change nothing.
TEST_F(SerialBackend, ControlBlockReachesThePty) {
    Open();
    EXPECT_EQ(pty.SlaveTermios().c_lflag & (ICANON | ECHO), 0u) << "raw from the open on";
    plat::SerialControlBlock dcb{};
    ASSERT_TRUE(plat::GetCommState(port, &dcb));
    EXPECT_EQ(dcb.length, 28u);
    dcb.baudRate = 4800;
    dcb.stopBits = 2;
    dcb.flags = 0x1093;  // DTR and RTS on: a pty has no such lines, that is fine
    ASSERT_TRUE(plat::SetCommState(port, dcb));
    termios t = pty.SlaveTermios();
    EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B4800));
    EXPECT_NE(t.c_cflag & CSTOPB, 0u);
    plat::SerialControlBlock back{};
    ASSERT_TRUE(plat::GetCommState(port, &back));
    EXPECT_EQ(back.baudRate, 4800u);
    EXPECT_EQ(back.flags, 0x1093u);
    EXPECT_EQ(back.stopBits, 2);

    plat::SerialControlBlock bad = back;
    bad.baudRate = 256000;
    EXPECT_FALSE(plat::SetCommState(port, bad));
    EXPECT_EQ(plat::GetLastError(), plat::host::kSerialErrorInvalidParameter);
    t = pty.SlaveTermios();
    EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B4800));
    ASSERT_TRUE(plat::GetCommState(port, &back));
    EXPECT_EQ(back.baudRate, 4800u);
}

TEST_F(SerialBackend, ReadTimeoutsRunOnTheUnitsClock) {
    Open();
    uint8_t buf[16];
    uint32_t got = 99;

    // MAXDWORD, 0, 0: at once with what is there, also nothing.
    SetTimeouts(0xFFFFFFFF, 0, 0);
    const uint64_t t0 = plat::GetTickCount();
    ASSERT_TRUE(plat::ReadFile(port, buf, sizeof buf, &got));
    EXPECT_EQ(got, 0u);
    EXPECT_EQ(plat::GetTickCount(), t0);
    pty.Write("abc");
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(plat::ReadFile(port, buf, sizeof buf, &got));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), got), "abc");

    // A total time-out (2 ms a byte + 30 ms) passes on the virtual clock.
    SetTimeouts(0, 2, 30);
    const uint64_t t1 = plat::GetTickCount();
    ASSERT_TRUE(plat::ReadFile(port, buf, 10, &got));
    EXPECT_EQ(got, 0u);
    EXPECT_EQ(plat::GetTickCount() - t1, 50u);

    // No time-outs at all: the read waits for every byte.
    SetTimeouts(0, 0, 0);
    std::thread writer([this]() {
        pty.Write("12345");
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        pty.Write("67890");
    });
    ASSERT_TRUE(plat::ReadFile(port, buf, 10, &got));
    writer.join();
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), got), "1234567890");
}

TEST_F(SerialBackend, WritesGoOutRawAndTimeOutWhenNobodyTakesThem) {
    Open();
    // Bytes reach the other side unchanged (raw: no LF to CR LF).
    uint32_t sent = 0;
    const uint8_t lf[] = {'a', '\n', 'b'};
    ASSERT_TRUE(plat::WriteFile(port, lf, 3, &sent));
    EXPECT_EQ(sent, 3u);
    EXPECT_EQ(pty.Read(3), std::vector<uint8_t>({'a', '\n', 'b'}));

    // Nobody reads the master: the pty's buffer fills and the write time-out
    // (on the virtual clock) ends the write with what went out.
    plat::SerialTimeouts t{0, 0, 0, 0, 100};
    ASSERT_TRUE(plat::SetCommTimeouts(port, t));
    std::vector<uint8_t> big(1 << 20, 0x55);
    const uint64_t t0 = plat::GetTickCount();
    ASSERT_TRUE(plat::WriteFile(port, big.data(), static_cast<uint32_t>(big.size()), &sent));
    EXPECT_GT(sent, 0u);
    EXPECT_LT(sent, big.size());
    EXPECT_EQ(plat::GetTickCount() - t0, 100u);
}

TEST_F(SerialBackend, EventsQueueCountsAndPurge) {
    Open();
    uint32_t events = 99;
    EXPECT_FALSE(plat::WaitCommEvent(port, &events)) << "no mask: nothing to wait for";

    ASSERT_TRUE(plat::SetCommMask(port, plat::EV_RXCHAR));
    pty.Write("hello");
    ASSERT_TRUE(plat::WaitCommEvent(port, &events));
    EXPECT_EQ(events, plat::EV_RXCHAR);
    uint32_t errors = 99;
    plat::SerialStatus st{};
    ASSERT_TRUE(plat::ClearCommError(port, &errors, &st));
    EXPECT_EQ(errors, 0u);
    EXPECT_EQ(st.inQueue, 5u);
    ASSERT_TRUE(plat::PurgeComm(port, plat::PURGE_RXCLEAR | plat::PURGE_RXABORT));
    ASSERT_TRUE(plat::ClearCommError(port, &errors, &st));
    EXPECT_EQ(st.inQueue, 0u);
    EXPECT_FALSE(plat::PurgeComm(port, 0x10));

    // A new mask releases a wait in progress, with no events.
    std::atomic<int> result{-1};
    std::thread waiter([&]() {
        uint32_t ev = 99;
        result = plat::WaitCommEvent(port, &ev) && ev == 0 ? 1 : 0;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(result.load(), -1) << "the wait blocks while nothing comes";
    ASSERT_TRUE(plat::SetCommMask(port, plat::EV_RXCHAR | plat::EV_CTS));
    waiter.join();
    EXPECT_EQ(result.load(), 1);
}

// A reader that takes one byte per read and waits when a read finds
// nothing: bytes that come after a wake took the tty's, while the burst is
// being read, are neither lost nor reordered; at the latest the next wait
// hands them over.
TEST_F(SerialBackend, BytesThatComeDuringABurstAreTheNextWaitsInOrder) {
    Open();
    SetTimeouts(0xFFFFFFFF, 0, 0);
    ASSERT_TRUE(plat::SetCommMask(port, plat::EV_RXCHAR));
    std::string seen;
    auto readBurst = [&]() {
        for (;;) {
            uint8_t b = 0;
            uint32_t got = 0;
            ASSERT_TRUE(plat::ReadFile(port, &b, 1, &got));
            if (got == 0) {
                return;
            }
            seen.push_back(static_cast<char>(b));
        }
    };
    const std::string sent[] = {"$GPRMC,1", "23,A*", "\r\n"};
    const std::string all = sent[0] + sent[1] + sent[2];
    std::string written = sent[0];
    size_t next = 1;
    pty.Write(sent[0]);
    for (int round = 0; round < 10 && seen.size() < all.size(); ++round) {
        if (seen == written && next < 3) {
            written += sent[next];
            pty.Write(sent[next++]);
        }
        uint32_t events = 0;
        ASSERT_TRUE(plat::WaitCommEvent(port, &events));
        EXPECT_EQ(events, plat::EV_RXCHAR);
        if (next < 3) {
            // Comes while the burst is read.
            written += sent[next];
            pty.Write(sent[next++]);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        readBurst();
    }
    EXPECT_EQ(seen, sent[0] + sent[1] + sent[2]);
    uint32_t errors = 0;
    plat::SerialStatus st{};
    ASSERT_TRUE(plat::ClearCommError(port, &errors, &st));
    EXPECT_EQ(st.inQueue, 0u);
}

TEST_F(SerialBackend, CloseAndHangUpEndWaits) {
    // Closing the handle while another thread waits: the wait fails.
    Open();
    ASSERT_TRUE(plat::SetCommMask(port, plat::EV_RXCHAR));
    std::atomic<int> result{-1};
    std::thread waiter([&]() {
        uint32_t ev = 0;
        result = plat::WaitCommEvent(port, &ev) ? 1 : 0;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    ASSERT_TRUE(plat::CloseHandle(port));
    waiter.join();
    EXPECT_EQ(result.load(), 0);

    // The master closing (the device unplugged): waits and every later call
    // fail, at once and for good.
    Open();
    ASSERT_TRUE(plat::SetCommMask(port, plat::EV_RXCHAR));
    std::thread waiter2([&]() {
        uint32_t ev = 0;
        result = plat::WaitCommEvent(port, &ev) ? 1 : 0;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    pty.CloseMaster();
    waiter2.join();
    EXPECT_EQ(result.load(), 0);
    uint32_t ev = 0;
    EXPECT_FALSE(plat::WaitCommEvent(port, &ev));
    EXPECT_FALSE(plat::ClearCommError(port, nullptr, nullptr));
    uint8_t b = 0;
    uint32_t n = 0;
    EXPECT_FALSE(plat::ReadFile(port, &b, 1, &n));
    EXPECT_EQ(plat::GetLastError(), plat::host::kSerialErrorGenFailure);
}

TEST_F(SerialBackend, AHangUpTheQueueReportMeetsFirstFailsItForGood) {
    Open();
    plat::SerialStatus st{};
    ASSERT_TRUE(plat::ClearCommError(port, nullptr, &st));
    pty.CloseMaster();
    EXPECT_FALSE(plat::ClearCommError(port, nullptr, &st));
    EXPECT_EQ(plat::GetLastError(), plat::host::kSerialErrorGenFailure);
    uint8_t b = 0;
    uint32_t n = 0;
    EXPECT_FALSE(plat::ReadFile(port, &b, 1, &n));
}

}  // namespace
