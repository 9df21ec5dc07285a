// One serial port opened by number ("COM%d:"): opened and configured for
// the module's UART, written under its own lock (short writes continue up to
// a retry count), and, when given a callback, read by a thread of its own
// that hands every burst of received bytes to the callback.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/handle.h"
#include "platform/sync.h"

// Receives the bytes read, on the reader thread: (user data, bytes, count).
using SerialReceiveCallback = void (*)(void* userData, const uint8_t* data, int32_t count);

class SerialPort {
  public:
    // Size of the driver queues and of the reader's buffer.
    static constexpr uint32_t kQueueSize = 4096;

    SerialPort();
    ~SerialPort();
    SerialPort(const SerialPort&) = delete;
    SerialPort& operator=(const SerialPort&) = delete;

    // Opens and configures "COM<port>:". True when the port is open, also
    // when it already was (then nothing changes and the arguments are
    // ignored). parity and stopBits are the control block's codes.
    bool Open(void* data, SerialReceiveCallback receive, int port, uint32_t baudRate,
              uint8_t parity, uint8_t byteSize, uint8_t stopBits);
    // Writes the whole buffer, continuing a short write from its first unsent
    // byte, with at most retryCount + 1 write calls. False when a write call
    // fails or the retries run out with bytes unsent.
    bool Write(const uint8_t* data, uint32_t length, int retryCount);
    // Ends the reader (if any) and closes the port. Harmless when closed.
    // No callback runs once it has returned.
    void Close();
    // Releases the reader's wait and ends the reader; used by Close.
    void StopReader();
    static uint32_t ReaderThread(void* arg);

    plat::Handle handle;        // the open port; kInvalidHandle while closed
    plat::Handle readerThread;  // null when no reader runs
    plat::Handle closeEvent;    // "Com_ReadCloseEvent<port>", only with a reader
    plat::CriticalSection lock;
    int32_t isOpen;
    void* userData;
    SerialReceiveCallback callback;

  private:
    // Set before the reader is woken to end; the reader checks it around
    // every wait.
    std::atomic<bool> stopReader_{false};
};
