// Serial ports ("COM4:", "Com1:").
#pragma once

#include <cstdint>

#include "platform/handle.h"

namespace plat {

// The device control block, field for field as the target lays it out.
// flags holds the flag word: bit 0 fBinary, 1 fParity, 2 fOutxCtsFlow,
// 3 fOutxDsrFlow, 4-5 fDtrControl, 6 fDsrSensitivity, 7 fTXContinueOnXoff,
// 8 fOutX, 9 fInX, 10 fErrorChar, 11 fNull, 12-13 fRtsControl,
// 14 fAbortOnError, 15-31 reserved.
struct SerialControlBlock {
    uint32_t length;  // DCBlength, 28
    uint32_t baudRate;
    uint32_t flags;
    uint16_t reserved;
    uint16_t xonLimit;
    uint16_t xoffLimit;
    uint8_t byteSize;
    uint8_t parity;    // 0 none, 1 odd, 2 even, 3 mark, 4 space
    uint8_t stopBits;  // 0 one, 1 one and a half, 2 two
    char xonChar;
    char xoffChar;
    char errorChar;
    char eofChar;
    char evtChar;
    uint16_t reserved1;
};

constexpr uint32_t DCB_FLAG_BINARY = 1u << 0;
constexpr uint32_t DCB_FLAG_PARITY = 1u << 1;
constexpr uint32_t DCB_FLAG_OUTX_CTS = 1u << 2;
constexpr uint32_t DCB_FLAG_OUTX_DSR = 1u << 3;
constexpr uint32_t DCB_DTR_SHIFT = 4;  // 2 bits: 0 disable, 1 enable, 2 handshake
constexpr uint32_t DCB_FLAG_DSR_SENSITIVITY = 1u << 6;
constexpr uint32_t DCB_FLAG_TX_CONTINUE_ON_XOFF = 1u << 7;
constexpr uint32_t DCB_FLAG_OUTX = 1u << 8;
constexpr uint32_t DCB_FLAG_INX = 1u << 9;
constexpr uint32_t DCB_FLAG_ERROR_CHAR = 1u << 10;
constexpr uint32_t DCB_FLAG_NULL = 1u << 11;
constexpr uint32_t DCB_RTS_SHIFT = 12;  // 2 bits: 0 disable, 1 enable, 2 handshake, 3 toggle
constexpr uint32_t DCB_FLAG_ABORT_ON_ERROR = 1u << 14;

struct SerialTimeouts {
    uint32_t readIntervalTimeout;
    uint32_t readTotalTimeoutMultiplier;
    uint32_t readTotalTimeoutConstant;
    uint32_t writeTotalTimeoutMultiplier;
    uint32_t writeTotalTimeoutConstant;
};

// Interval MAXDWORD with multiplier and constant 0: a read returns at once
// with what the line holds, none when it holds nothing.
inline bool ReadsReturnAtOnce(const SerialTimeouts& t) {
    return t.readIntervalTimeout == 0xFFFFFFFFu && t.readTotalTimeoutMultiplier == 0 &&
           t.readTotalTimeoutConstant == 0;
}

struct SerialStatus {
    uint32_t flags;
    uint32_t inQueue;   // bytes received and not yet read
    uint32_t outQueue;  // bytes not yet sent
};

constexpr uint32_t EV_RXCHAR = 0x0001;
constexpr uint32_t EV_RXFLAG = 0x0002;
constexpr uint32_t EV_TXEMPTY = 0x0004;
constexpr uint32_t EV_CTS = 0x0008;
constexpr uint32_t EV_DSR = 0x0010;
constexpr uint32_t EV_RLSD = 0x0020;
constexpr uint32_t EV_BREAK = 0x0040;
constexpr uint32_t EV_ERR = 0x0080;
constexpr uint32_t EV_RING = 0x0100;
constexpr uint32_t EV_EVENT1 = 0x0800;

constexpr uint32_t PURGE_TXABORT = 0x0001;
constexpr uint32_t PURGE_RXABORT = 0x0002;
constexpr uint32_t PURGE_TXCLEAR = 0x0004;
constexpr uint32_t PURGE_RXCLEAR = 0x0008;

// Opens a port by its device name ("COM4:", "Com1:"; the letter case of the
// name does not matter). Returns kInvalidHandle on failure.
Handle OpenSerialPort(const char* name, uint32_t access);
bool GetCommState(Handle port, SerialControlBlock* dcb);
bool SetCommState(Handle port, const SerialControlBlock& dcb);
bool SetupComm(Handle port, uint32_t inQueue, uint32_t outQueue);
bool GetCommTimeouts(Handle port, SerialTimeouts* timeouts);
bool SetCommTimeouts(Handle port, const SerialTimeouts& timeouts);
bool PurgeComm(Handle port, uint32_t flags);
// Setting the mask releases a WaitCommEvent that waits (its events then 0).
bool SetCommMask(Handle port, uint32_t mask);
// Blocks until an event of the mask occurs. Fails when the port is closed
// meanwhile or the device is gone, and at once when the mask is empty (so a
// thread that empties the mask to end a reader cannot miss it).
bool WaitCommEvent(Handle port, uint32_t* events);
bool ClearCommError(Handle port, uint32_t* errors, SerialStatus* status);
// Reads as the time-outs say; *bytesRead may be less than size.
bool ReadFile(Handle port, void* buffer, uint32_t size, uint32_t* bytesRead);
bool WriteFile(Handle port, const void* buffer, uint32_t size, uint32_t* bytesWritten);

}  // namespace plat
