// SerialPort against the recording fake port: what Open applies, its
// failures, the write retry rule, the reader and its end.
#include "dvrlink/serial_port.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/handle.h"
#include "platform/portable/control.h"
#include "platform/sync.h"
#include "tests/dvrlink/serial_test_env.h"
#include "tests/fakes/fake_head_unit.h"
#include "tests/fakes/fake_serial.h"

namespace {

using fakes::FakeSerialPort;

// Members are destroyed in reverse order of declaration, so port goes first, while the fake it
// opens is still registered under its name.
class SerialPortTest : public ::testing::Test {
  protected:
    // Runs before each test and leaves the journal off and the trace capture on, so a test that
    // compares journal entries has to switch the journal on itself.
    void SetUp() override { serial_test::UseTestHost(); }

    FakeSerialPort com4{"COM4"};
    SerialPort port;
};

TEST_F(SerialPortTest, OpenAppliesTheUartSettingsInOrder) {
    // What the port reports: every flag set, other fields filled.
    plat::SerialControlBlock reported{};
    // The block is filled with values that differ from what Open is given below, such as byte size
    // 7 against 8, so a field that Open fails to set shows up, and so does one it should have left
    // alone.
    reported.length = 28;
    reported.baudRate = 115200;
    reported.flags = 0xFFFFFFFFu;
    reported.xonLimit = 2048;
    reported.xonChar = 0x11;
    reported.eofChar = 0x1A;
    reported.byteSize = 7;
    reported.parity = 2;
    reported.stopBits = 2;
    // Has to come before Open, which reads this block, changes it and writes it back.
    com4.SetState(reported);
    plat::host::JournalOn(true);
    // A null callback means no reader thread, so no purge or wait of a reader can slip into the
    // journal and the exact list below holds on every run.
    ASSERT_TRUE(port.Open(nullptr, nullptr, 4, 9600, 0, 8, 0));
    EXPECT_EQ(port.isOpen, 1);
    EXPECT_NE(port.handle, plat::kInvalidHandle);
    EXPECT_EQ(plat::host::TakeJournal(),
              (std::vector<std::string>{"COM4 open", "COM4 get-state", "COM4 set-state",
                                        "COM4 setup 4096 4096", "COM4 get-timeouts",
                                        "COM4 set-timeouts", "COM4 purge 0xf", "COM4 mask 0x19"}));
    // With every flag set on input, the expected word is 0xFFFF8000 | 0x4083 = 0xFFFFC083: the
    // upper 17 bits survive, and of the lower 15 only those of 0x4083 remain set.
    const plat::SerialControlBlock dcb = com4.State();
    EXPECT_EQ(dcb.flags, 0xFFFF8000u | 0x4083u) << "bits 15-31 as read, 0-14 replaced";
    EXPECT_EQ(dcb.baudRate, 9600u);
    EXPECT_EQ(dcb.byteSize, 8);
    EXPECT_EQ(dcb.parity, 0);
    EXPECT_EQ(dcb.stopBits, 0);
    EXPECT_EQ(dcb.length, 28u) << "fields not named keep what was read";
    EXPECT_EQ(dcb.xonLimit, 2048);
    EXPECT_EQ(dcb.xonChar, 0x11);
    EXPECT_EQ(dcb.eofChar, 0x1A);
    const plat::SerialTimeouts t = com4.Timeouts();
    // The fake starts with all timeouts at zero, so each of these five values must have come from
    // Open.
    EXPECT_EQ(t.readIntervalTimeout, 0xFFFFu);
    EXPECT_EQ(t.readTotalTimeoutMultiplier, 1u);
    EXPECT_EQ(t.readTotalTimeoutConstant, 10u);
    EXPECT_EQ(t.writeTotalTimeoutMultiplier, 1u);
    EXPECT_EQ(t.writeTotalTimeoutConstant, 10u);
    EXPECT_EQ(port.readerThread, plat::kNullHandle) << "no callback, no reader";
    EXPECT_EQ(port.closeEvent, plat::kNullHandle);

    // Already open: true at once, nothing touched, arguments ignored.
    ASSERT_TRUE(port.Open(
        nullptr, [](void*, const uint8_t*, int32_t) {}, 4, 4800, 2, 7, 2));
    // The journal was emptied by the earlier take, so an entry here could only come from the
    // second Open.
    EXPECT_TRUE(plat::host::TakeJournal().empty());
    EXPECT_EQ(com4.State().baudRate, 9600u);
    EXPECT_EQ(port.readerThread, plat::kNullHandle);
    EXPECT_EQ(com4.Opens(), 1);
}

TEST_F(SerialPortTest, FailedOpensTraceCloseAndCanBeRetried) {
    struct Case {
        const char* what;
        // A pointer to the fake's switch for one fault, so the loop can turn that fault on for the
        // first Open and off again for the second.
        void (FakeSerialPort::*fail)(bool);
        const char* trace;
    } cases[] = {
        {"open", &FakeSerialPort::FailOpen, "Comm Port:COM4: Open failed!\n"},
        {"get-state", &FakeSerialPort::FailGetState, ""},
        {"set-state", &FakeSerialPort::FailSetState, "Comm Port COM4: SetCommState is Failed!"},
        {"set-timeouts", &FakeSerialPort::FailSetTimeouts, "SetTimeOut is failed!"},
    };
    for (const Case& c : cases) {
        (com4.*c.fail)(true);
        EXPECT_FALSE(port.Open(nullptr, nullptr, 4, 9600, 0, 8, 0)) << c.what;
        // Compared as the whole captured text, so an extra trace fails the case too; a failing
        // get-state is expected to leave none.
        EXPECT_EQ(plat::host::TakeTraces(), c.trace) << c.what;
        EXPECT_EQ(port.handle, plat::kInvalidHandle) << c.what;
        EXPECT_EQ(port.isOpen, 0) << c.what;
        EXPECT_FALSE(com4.IsOpen()) << c.what << ": the handle was closed again";
        (com4.*c.fail)(false);
        // This also proves the clean-up: the fake answers a second open with access denied while
        // an earlier one is still open.
        EXPECT_TRUE(port.Open(nullptr, nullptr, 4, 9600, 0, 8, 0)) << c.what;
        // Without this the next case would find the port already open, and Open would return true
        // before reaching the fault.
        port.Close();
    }
    // A port number that does not exist.
    EXPECT_FALSE(port.Open(nullptr, nullptr, 12, 9600, 0, 8, 0));
    EXPECT_EQ(plat::host::TakeTraces(), "Comm Port:COM12: Open failed!\n");
}

// At most retry count + 1 write calls; a short write goes on from the first
// unsent byte; a refused write is a failure.
TEST_F(SerialPortTest, WriteRetryRule) {
    struct Case {
        int retries;
        // How many bytes the fake accepts in each successive write call; once the list is used up,
        // a call is accepted whole. In the third case 2 of the 5 bytes go out, then none, then the
        // last 3, so the calls start at 0, 2 and 2 and use up all 2 + 1 attempts.
        std::vector<int64_t> limits;
        std::vector<size_t> offsets;  // where each write call started
        bool result;
    } cases[] = {
        {0, {}, {0}, true},
        {0, {2}, {0}, false},
        {2, {2, 0, 3}, {0, 2, 2}, true},
        {1, {2, 0}, {0, 2}, false},
        {65535, {1, 1, 1, 1}, {0, 1, 2, 3, 4}, true},
        {3, {FakeSerialPort::kRefuse}, {0}, false},
        {3, {2, FakeSerialPort::kRefuse}, {0, 2}, false},
    };
    ASSERT_TRUE(port.Open(nullptr, nullptr, 4, 9600, 0, 8, 0));
    const std::vector<uint8_t> data = {0x24, 0x09, 0x02, 0x0B, 0x0A};
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        const Case& c = cases[i];
        // Limits are appended to the fake's queue. Each case makes at least as many calls as it
        // has limits, so none is left over for the next case.
        com4.QueueWriteLimits(c.limits);
        EXPECT_EQ(port.Write(data.data(), 5, c.retries), c.result) << "case " << i;
        const auto writes = com4.TakeWrites();
        // Fatal on a mismatch, because the loop below indexes c.offsets by the number of recorded
        // writes.
        ASSERT_EQ(writes.size(), c.offsets.size()) << "case " << i;
        for (size_t k = 0; k < writes.size(); ++k) {
            // Every call must offer the whole unsent rest: from offset 2 that is 02 0B 0A, even if
            // the fake then takes less.
            EXPECT_EQ(
                writes[k].offered,
                std::vector<uint8_t>(data.begin() + static_cast<long>(c.offsets[k]), data.end()))
                << "case " << i << " call " << k;
        }
        if (c.result) {
            EXPECT_EQ(com4.TakeSent(), data) << "case " << i;
        }
        // Throws away what a failed case got through, which would otherwise stand in front of the
        // next case's bytes.
        com4.TakeSent();
    }
    // A closed port: the write fails.
    port.Close();
    EXPECT_FALSE(port.Write(data.data(), 5, 3));
}

// Collects what the reader thread delivers while the test thread looks on, so both fields are
// touched only under the mutex. Calls are counted apart from bytes, so even a late callback with
// no data would be noticed.
struct Received {
    std::mutex mutex;
    std::vector<uint8_t> bytes;
    int calls = 0;

    static void Callback(void* user, const uint8_t* data, int32_t count) {
        auto* self = static_cast<Received*>(user);
        std::lock_guard<std::mutex> lock(self->mutex);
        self->bytes.insert(self->bytes.end(), data, data + count);
        ++self->calls;
    }
    size_t Size() {
        std::lock_guard<std::mutex> lock(mutex);
        return bytes.size();
    }
};

// Polls in real time, about every millisecond for up to 5 seconds, independent of the virtual
// clock. The condition is tested at least once, and a timeout gives false instead of hanging the
// test.
bool WaitUntil(const std::function<bool()>& done) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

TEST_F(SerialPortTest, ReaderHandsOverBurstsAndEndsWithClose) {
    Received received;
    ASSERT_TRUE(port.Open(&received, &Received::Callback, 4, 9600, 0, 8, 0));
    ASSERT_NE(port.readerThread, plat::kNullHandle);
    ASSERT_NE(port.closeEvent, plat::kNullHandle);
    // The close event is the named one of this port.
    const plat::Handle same = plat::CreateEvent("Com_ReadCloseEvent4", true, false);
    // Creating an event under an existing name still yields a handle, and only the last error
    // tells the difference, so it is read before CloseHandle can change it.
    EXPECT_EQ(plat::GetLastError(), plat::ERROR_ALREADY_EXISTS);
    plat::CloseHandle(same);

    // The reader purges the receive side when it starts and after every
    // burst: bytes are sent once it waits again.
    ASSERT_TRUE(WaitUntil([&]() { return com4.WaitsInProgress() == 1; }));
    com4.Receive({'a', 'b', 'c'});
    // The size is checked before the wait count: the count stays at 1 until the reader really
    // wakes, so asking for it straight after Receive could succeed too early.
    ASSERT_TRUE(WaitUntil([&]() { return received.Size() == 3; }));
    ASSERT_TRUE(WaitUntil([&]() { return com4.WaitsInProgress() == 1; }));
    com4.Receive({'d'});
    ASSERT_TRUE(WaitUntil([&]() { return received.Size() == 4; }));
    ASSERT_TRUE(WaitUntil([&]() { return com4.WaitsInProgress() == 1; }));

    // Close while the reader waits: it ends, and no callback runs after.
    const plat::Handle reader = port.readerThread;
    port.Close();
    EXPECT_EQ(port.readerThread, plat::kNullHandle);
    EXPECT_EQ(port.closeEvent, plat::kNullHandle);
    EXPECT_EQ(plat::WaitForSingleObject(reader, 0), plat::WAIT_FAILED) << "handle closed";
    // The lambda drops the lock before the sleep below; if it were held, a late callback would
    // block on it and go uncounted.
    const int calls = [&]() {
        std::lock_guard<std::mutex> lock(received.mutex);
        return received.calls;
    }();
    com4.Receive({'e'});
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::lock_guard<std::mutex> lock(received.mutex);
    EXPECT_EQ(received.calls, calls);
    EXPECT_EQ(received.bytes, (std::vector<uint8_t>{'a', 'b', 'c', 'd'}));
    EXPECT_FALSE(com4.IsOpen());
    port.Close();  // twice: nothing happens
}

TEST_F(SerialPortTest, CloseRightAfterOpenEndsTheReader) {
    // The reader may not have reached its first wait yet.
    Received received;
    // Each round starts a new reader and races Close against its start-up, so repeating it lets
    // Close land at different points.
    for (int i = 0; i < 50; ++i) {
        ASSERT_TRUE(port.Open(&received, &Received::Callback, 4, 9600, 0, 8, 0));
        port.Close();
        ASSERT_FALSE(com4.IsOpen());
    }
}

}  // namespace
