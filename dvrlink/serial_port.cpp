#include "dvrlink/serial_port.h"

#include <cstdio>

#include "platform/clock.h"
#include "platform/driver.h"
#include "platform/serial.h"
#include "platform/thread.h"
#include "platform/trace.h"

namespace {

// Flag word bits 0-14 of the module's UART: binary, parity checking,
// continue sending on XOFF, abort on error; no flow control, DTR and RTS
// disabled. Bits 15-31 keep what the port reported.
constexpr uint32_t kFlagMask = 0x7FFF;
constexpr uint32_t kFlags = 0x4083;
constexpr uint32_t kOpenMask = plat::EV_RXCHAR | plat::EV_CTS | plat::EV_DSR;  // 0x19
constexpr uint32_t kReaderMask = plat::EV_RXCHAR | plat::EV_RXFLAG;            // 0x03
constexpr uint32_t kPurgeAll =
    plat::PURGE_TXABORT | plat::PURGE_RXABORT | plat::PURGE_TXCLEAR | plat::PURGE_RXCLEAR;
constexpr uint32_t kPurgeReceive = plat::PURGE_RXABORT | plat::PURGE_RXCLEAR;  // 0x0A
// Pause after a failed wait before the reader tries again, so that a broken
// port does not keep a thread spinning.
constexpr uint32_t kFailedWaitPauseMs = 100;

}  // namespace

SerialPort::SerialPort()
    : handle(plat::kInvalidHandle),
      readerThread(plat::kNullHandle),
      closeEvent(plat::kNullHandle),
      isOpen(0),
      userData(nullptr),
      callback(nullptr) {}

SerialPort::~SerialPort() {
    Close();
}

bool SerialPort::Open(void* data, SerialReceiveCallback receive, int port, uint32_t baudRate,
                      uint8_t parity, uint8_t byteSize, uint8_t stopBits) {
    if (handle != plat::kInvalidHandle) {
        return true;
    }
    userData = data;
    char name[24];
    std::snprintf(name, sizeof name, "COM%d:", port);
    handle = plat::OpenSerialPort(name, plat::GENERIC_READ | plat::GENERIC_WRITE);
    if (handle == plat::kInvalidHandle) {
        plat::Trace("Comm Port:%s Open failed!\n", name);
        return false;
    }
    plat::SerialControlBlock dcb{};
    if (!plat::GetCommState(handle, &dcb)) {
        plat::CloseHandle(handle);
        handle = plat::kInvalidHandle;
        return false;
    }
    dcb.flags = (dcb.flags & ~kFlagMask) | kFlags;
    dcb.baudRate = baudRate;
    dcb.byteSize = byteSize;
    dcb.parity = parity;
    dcb.stopBits = stopBits;
    if (!plat::SetCommState(handle, dcb)) {
        plat::Trace("Comm Port %s SetCommState is Failed!", name);
        plat::CloseHandle(handle);
        handle = plat::kInvalidHandle;
        return false;
    }
    (void)plat::SetupComm(handle, kQueueSize, kQueueSize);
    plat::SerialTimeouts timeouts{};
    (void)plat::GetCommTimeouts(handle, &timeouts);
    timeouts.readIntervalTimeout = 0xFFFF;
    timeouts.readTotalTimeoutMultiplier = 1;
    timeouts.readTotalTimeoutConstant = 10;
    timeouts.writeTotalTimeoutMultiplier = 1;
    timeouts.writeTotalTimeoutConstant = 10;
    if (!plat::SetCommTimeouts(handle, timeouts)) {
        plat::CloseHandle(handle);
        handle = plat::kInvalidHandle;
        plat::Trace("SetTimeOut is failed!");
        return false;
    }
    (void)plat::PurgeComm(handle, kPurgeAll);
    (void)plat::SetCommMask(handle, kOpenMask);
    callback = receive;
    if (callback != nullptr) {
        char eventName[40];
        std::snprintf(eventName, sizeof eventName, "Com_ReadCloseEvent%d", port);
        closeEvent = plat::CreateEvent(eventName, true, false);
        stopReader_ = false;
        readerThread = plat::CreateThread(&SerialPort::ReaderThread, this, false);
    }
    isOpen = 1;
    return true;
}

bool SerialPort::Write(const uint8_t* data, uint32_t length, int retryCount) {
    uint32_t errors = 0;
    plat::SerialStatus status{};
    (void)plat::ClearCommError(handle, &errors, &status);
    lock.Enter();
    uint32_t total = 0;
    int retries = 0;
    for (;;) {
        uint32_t written = 0;
        if (!plat::WriteFile(handle, data + total, length - total, &written)) {
            // A refused write is a failure, whatever the callers make of it.
            lock.Leave();
            return false;
        }
        total += written < length - total ? written : length - total;
        if (total >= length) {
            lock.Leave();
            return true;
        }
        ++retries;
        if (retries > retryCount) {
            lock.Leave();
            return false;
        }
    }
}

void SerialPort::StopReader() {
    stopReader_ = true;
    // An empty mask releases a wait in progress and makes the next one fail.
    (void)plat::SetCommMask(handle, 0);
    (void)plat::PurgeComm(handle, plat::PURGE_RXCLEAR);
    if (readerThread != plat::kNullHandle) {
        if (closeEvent != plat::kNullHandle) {
            (void)plat::SetEvent(closeEvent);
        }
        // The reader sees the request at its next check and ends by itself;
        // it holds no lock of the port, so waiting for it is safe.
        (void)plat::WaitForSingleObject(readerThread, plat::INFINITE);
        plat::CloseHandle(readerThread);
        readerThread = plat::kNullHandle;
    }
}

void SerialPort::Close() {
    if (handle == plat::kInvalidHandle) {
        return;
    }
    StopReader();
    if (closeEvent != plat::kNullHandle) {
        plat::CloseHandle(closeEvent);
        closeEvent = plat::kNullHandle;
    }
    plat::CloseHandle(handle);
    handle = plat::kInvalidHandle;
    isOpen = 0;
}

uint32_t SerialPort::ReaderThread(void* arg) {
    auto* self = static_cast<SerialPort*>(arg);
    static_assert(kQueueSize == 4096, "the reader's buffer matches the receive queue");
    uint8_t buffer[kQueueSize] = {};
    (void)plat::PurgeComm(self->handle, kPurgeReceive);
    for (;;) {
        if (self->stopReader_) {
            return 0;
        }
        (void)plat::SetCommMask(self->handle, kReaderMask);
        // StopReader may have emptied the mask just before the line above.
        if (self->stopReader_) {
            return 0;
        }
        uint32_t events = 0;
        if (!plat::WaitCommEvent(self->handle, &events)) {
            if (self->stopReader_) {
                return 0;
            }
            plat::Sleep(kFailedWaitPauseMs);
            continue;
        }
        if ((events & plat::EV_RXCHAR) == 0) {
            continue;
        }
        uint32_t errors = 0;
        plat::SerialStatus status{};
        (void)plat::ClearCommError(self->handle, &errors, &status);
        if (status.inQueue == 0) {
            continue;
        }
        const uint32_t want = status.inQueue < kQueueSize ? status.inQueue : kQueueSize;
        uint32_t got = 0;
        (void)plat::ReadFile(self->handle, buffer, want, &got);
        // Only the bytes the read delivered are handed over.
        if (self->callback != nullptr && got > 0 && !self->stopReader_) {
            self->callback(self->userData, buffer, static_cast<int32_t>(got));
        }
        (void)plat::PurgeComm(self->handle, kPurgeReceive);
    }
}
