// A recording serial device for tests, put in place of a port name ("COM4",
// "Com1:") for as long as it lives. It keeps the settings applied, records
// every write (and, while the journal is on, every call as a journal entry
// such as "COM4 write 24 09 02 0b 0a"), lets the test shorten or refuse
// writes, feeds received bytes and pulls the plug.
//
// Like a port of the target it opens once at a time. Reads return at once
// with what has arrived (the time-outs are recorded, not applied); a wait
// reports EV_RXCHAR while received bytes wait and the mask asks for it, and
// the line events a test raises while the mask asks for them.
#pragma once

#include <termios.h>

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/serial.h"

namespace fakes {

class FakeSerialPort {
  public:
    // A write limit that makes the write call fail.
    static constexpr int64_t kRefuse = -1;

    struct WriteCall {
        std::vector<uint8_t> offered;  // the bytes the call was given
        uint32_t accepted;             // how many the port took
        bool refused;                  // the call failed
    };

    explicit FakeSerialPort(const std::string& portName);
    ~FakeSerialPort();
    FakeSerialPort(const FakeSerialPort&) = delete;
    FakeSerialPort& operator=(const FakeSerialPort&) = delete;

    // --- behaviour ---
    // The block the port reports (before it is set up, or in place of what
    // was set).
    void SetState(const plat::SerialControlBlock& dcb);
    void FailOpen(bool on);
    void FailGetState(bool on);
    void FailSetState(bool on);
    void FailSetTimeouts(bool on);
    // Every wait fails at once while the port itself stays usable.
    void FailWaits(bool on);
    // The next write calls, one limit each: at most that many bytes are
    // taken, or kRefuse. Calls beyond the list take everything.
    void QueueWriteLimits(const std::vector<int64_t>& limits);
    // Bytes arrive in the receive queue.
    void Receive(const std::vector<uint8_t>& bytes);
    // Line events (EV_CTS, EV_RLSD ...) happen: those the mask asks for now
    // are reported by the wait in progress or the next one; the others are
    // lost, as on the target.
    void RaiseEvents(uint32_t events);
    // The device is gone: waiting calls are released and every call fails,
    // opens included.
    void Unplug();
    // The device is back: it can be opened again (an open that was cut off
    // stays dead).
    void Replug();
    // Journal entries for every call (default), or none.
    void JournalCalls(bool on);
    // The device at the far end of the line: it gets the taken part of
    // every write, in order, as the write is made (null: none).
    using FarEnd = std::function<void(const uint8_t* bytes, size_t n)>;
    void AttachFarEnd(FarEnd device);

    // --- what the port saw ---
    plat::SerialControlBlock State() const;
    plat::SerialTimeouts Timeouts() const;
    uint32_t InQueueSize() const;
    uint32_t OutQueueSize() const;
    uint32_t Mask() const;
    std::vector<uint32_t> Purges() const;
    std::vector<uint32_t> Masks() const;
    std::vector<WriteCall> TakeWrites();
    // The bytes that went out, in order (the taken part of every write).
    std::vector<uint8_t> TakeSent();
    int Opens() const;
    bool IsOpen() const;
    int Waits() const;
    int WaitsInProgress() const;
    // What each finished wait reported, in order; kWaitFailed for a failed
    // one.
    static constexpr uint32_t kWaitFailed = 0xFFFFFFFFu;
    std::vector<uint32_t> WaitResults() const;

    struct Shared;  // the port's state, shared with its opens

  private:
    std::string name_;
    std::shared_ptr<Shared> state_;
};

// A real pty for tests of the tty backend: the test holds the master side,
// the code under test opens the slave by its path (mapped to a port name).
// Waits are bounded in real time, for data that is on its way.
class Pty {
  public:
    Pty();
    ~Pty();
    Pty(const Pty&) = delete;
    Pty& operator=(const Pty&) = delete;

    bool ok() const { return master_ >= 0; }
    const std::string& slavePath() const { return slavePath_; }
    int master() const { return master_; }
    // Writes every byte to the master side; false when no room came within
    // timeoutMs.
    bool Write(const uint8_t* data, size_t size, int timeoutMs = 5000);
    bool Write(const std::string& text) {
        return Write(reinterpret_cast<const uint8_t*>(text.data()), text.size());
    }
    // What the slave side sent: waits up to timeoutMs for at least atLeast
    // bytes, returns what came.
    std::vector<uint8_t> Read(size_t atLeast, int timeoutMs = 5000);
    // The slave's settings (a pty master reports its slave's).
    termios SlaveTermios() const;
    // Closes the master: the slave hangs up, as an unplugged device does.
    void CloseMaster();

  private:
    int master_ = -1;
    std::string slavePath_;
};

}  // namespace fakes
