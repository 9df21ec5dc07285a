// The serial ports of the host backend.
//
// Every open port is a SerialDevice behind a handle of kind kSerialPort. The
// plat:: serial calls look the handle up and hand the call to the device, so
// a real tty (a pty of the simulator, a USB-serial adapter) and a test's
// stand-in behave alike for the front end.
//
// Which device a port name stands for, first match wins:
//   1. an opener registered under the port (RegisterSerialPort; tests);
//   2. the environment variable HEADUNIT_COM<n> holding a host tty path
//      (HEADUNIT_COM4=/dev/pts/7, HEADUNIT_COM1=/dev/ttyUSB0);
//   3. the map file "\Windows\SerialPorts.ini" on the device's disk,
//      section "Ports", one key per port:
//          [Ports]
//          COM4=/dev/pts/7
//          COM1=/dev/ttyUSB0
//      Keys are matched without regard to case; the value is an absolute
//      host path. Lines starting with ';' or '#' are comments.
// A port without a mapping, or whose device cannot be opened, gives
// kInvalidHandle.
#pragma once

#include <termios.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/host/handles.h"
#include "platform/serial.h"

namespace plat::host {

// The serial port behind h, or null, as the calling thread keeps it from its
// last look-up of a serial port: good (and the port alive) until the thread
// looks up another one, which no call on a port does meanwhile. The GPS
// reader makes a call per byte, and this costs it no lock and no count
// (handles.cpp).
const std::shared_ptr<HandleObject>& LookupSerialPort(Handle h);

// Error codes the serial calls leave in GetLastError (the target's numbers).
constexpr uint32_t kSerialErrorGenFailure = 31;        // the device is gone
constexpr uint32_t kSerialErrorInvalidParameter = 87;  // a value the port cannot take
constexpr uint32_t kSerialErrorAborted = 995;          // purged, closed or released meanwhile

// One open port. Calls may come from several threads at once; Close comes
// once, when the last handle to the port is closed, and must release every
// call still waiting (they fail).
class SerialDevice {
  public:
    virtual ~SerialDevice() = default;

    virtual bool GetState(SerialControlBlock* dcb) = 0;
    virtual bool SetState(const SerialControlBlock& dcb) = 0;
    virtual bool Setup(uint32_t inQueue, uint32_t outQueue) = 0;
    virtual bool GetTimeouts(SerialTimeouts* timeouts) = 0;
    virtual bool SetTimeouts(const SerialTimeouts& timeouts) = 0;
    virtual bool Purge(uint32_t flags) = 0;
    // A new mask releases a WaitEvent in progress (it succeeds with no
    // events). WaitEvent with an empty mask fails at once.
    virtual bool SetMask(uint32_t mask) = 0;
    virtual bool WaitEvent(uint32_t* events) = 0;
    virtual bool ClearError(uint32_t* errors, SerialStatus* status) = 0;
    virtual bool Read(void* buffer, uint32_t size, uint32_t* bytesRead) = 0;
    virtual bool Write(const void* buffer, uint32_t size, uint32_t* bytesWritten) = 0;
    virtual void Close() = 0;
};

// Opens the device of a port; null (with the last error set) when it cannot.
using SerialOpener = std::function<std::shared_ptr<SerialDevice>()>;

// "COM4:", "com4", "Com1:" give "COM4", "COM4", "COM1"; anything that is not
// "COM" and a number (letter case ignored, one trailing colon allowed)
// gives an empty string.
std::string CanonicalPortName(const char* name);

// Puts an opener in place of the port's mapping until it is unregistered.
// The name may be given in any form CanonicalPortName accepts.
void RegisterSerialPort(const std::string& portName, SerialOpener opener);
void UnregisterSerialPort(const std::string& portName);

// The host path a canonical port name maps to by the environment or the map
// file; empty when it has none.
std::string SerialPortPath(const std::string& canonicalName);

// Changes t (a tty's settings) to what the control block asks for: raw,
// speed, data bits, parity, stop bits, flow control. False, with t
// unspecified, for values a tty cannot take: a baud rate that is not one of
// termios' standard rates, data bits outside 5-8, parity above 4 (space),
// stop bits above 2.
bool SerialBlockToTermios(const SerialControlBlock& dcb, termios* t);

// Opens a host tty as a port, exclusively: a second open of the same tty
// fails (ERROR_ACCESS_DENIED) while the first is open, in this process and,
// through TIOCEXCL, in others. Null when it is no tty or cannot be opened.
std::shared_ptr<SerialDevice> OpenTtyDevice(const std::string& path);

}  // namespace plat::host
