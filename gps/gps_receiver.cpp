#include "gps/gps_receiver.h"

#include "platform/clock.h"
#include "platform/driver.h"
#include "platform/serial.h"
#include "platform/thread.h"
#include "platform/trace.h"

namespace {

constexpr const char* kPortName = "Com1:";
// Binary, parity checking, DTR on, continue on XOFF, RTS on.
constexpr uint32_t kFlags = 0x1093;
// The first wait also wakes on line-signal changes; later ones do not.
constexpr uint32_t kFirstMask =
    plat::EV_RXCHAR | plat::EV_CTS | plat::EV_DSR | plat::EV_RLSD | plat::EV_RING;  // 0x139
constexpr uint32_t kMask =
    plat::EV_RXCHAR | plat::EV_CTS | plat::EV_DSR | plat::EV_RING | plat::EV_EVENT1;  // 0x919
// Pause after a failed wait on a port that is still there.
constexpr uint32_t kFailedWaitPauseMs = 100;

bool IsOpen(plat::Handle h) {
    return h != plat::kNullHandle && h != plat::kInvalidHandle;
}

}  // namespace

StampKeptValues GpsReceiver::keptValues;

GpsReceiver::GpsReceiver() : thread(plat::kNullHandle), port(plat::kNullHandle), stopRequested(0) {}

GpsReceiver::~GpsReceiver() {
    EndReader();
    ClosePort();
}

bool GpsReceiver::OpenPort() {
    // An open port stays as it is: the reader may be waiting on it.
    if (IsOpen(port)) {
        return true;
    }
    const plat::Handle opened =
        plat::OpenSerialPort(kPortName, plat::GENERIC_READ | plat::GENERIC_WRITE);
    SetPort(opened);
    plat::SerialControlBlock dcb{};
    dcb.length = 28;
    dcb.baudRate = 4800;
    dcb.flags = kFlags;
    dcb.byteSize = 8;
    dcb.parity = 0;
    dcb.stopBits = 0;
    if (!plat::SetCommState(opened, dcb)) {
        ClosePort();
        return false;
    }
    plat::SerialTimeouts timeouts{};
    timeouts.readIntervalTimeout = 0xFFFFFFFFu;  // with the zeros: reads return at once
    timeouts.readTotalTimeoutMultiplier = 0;
    timeouts.readTotalTimeoutConstant = 0;
    timeouts.writeTotalTimeoutMultiplier = 10;
    timeouts.writeTotalTimeoutConstant = 1000;
    if (!plat::SetCommTimeouts(opened, timeouts)) {
        ClosePort();
        return false;
    }
    return true;
}

bool GpsReceiver::Start() {
    if (thread != plat::kNullHandle) {
        std::lock_guard<std::mutex> lock(portLock_);
        return IsOpen(port);
    }
    if (!OpenPort()) {
        return false;
    }
    thread = plat::CreateThread(&GpsReceiver::ReaderThread, this, false);
    return true;
}

bool GpsReceiver::Stop() {
    EndReader();
    ClosePort();
    plat::Trace("Terminate gps read thread OK!\n");
    return true;
}

void GpsReceiver::EndReader() {
    stopRequested = 1;
    if (thread == plat::kNullHandle || readerEnded_) {
        return;
    }
    {
        // An empty mask releases the reader's wait (and fails the next
        // one); the reader then sees the request and ends. A reader between
        // two opens sees it before it waits again.
        std::lock_guard<std::mutex> lock(portLock_);
        if (IsOpen(port)) {
            (void)plat::SetCommMask(port, 0);
        }
    }
    (void)plat::WaitForSingleObject(thread, plat::INFINITE);
    plat::CloseHandle(thread);
    // The handle value stays: the reader is created only once.
    readerEnded_ = true;
}

void GpsReceiver::SetPort(plat::Handle h) {
    std::lock_guard<std::mutex> lock(portLock_);
    port = h;
}

void GpsReceiver::ClosePort() {
    std::lock_guard<std::mutex> lock(portLock_);
    if (IsOpen(port)) {
        plat::CloseHandle(port);
    }
    port = plat::kInvalidHandle;
}

bool GpsReceiver::StopSeen() {
    if (stopRequested == 1) {
        plat::Trace("gps stop\n");
        return true;
    }
    return false;
}

uint32_t GpsReceiver::ReaderThread(void* arg) {
    auto* self = static_cast<GpsReceiver*>(arg);
    self->parser.Reset();
    if (self->port == plat::kInvalidHandle) {
        return 1;
    }
    return self->ReadEvents();
}

uint32_t GpsReceiver::ReadEvents() {
    (void)plat::SetCommMask(port, kFirstMask);
    for (;;) {
        // Checked before every wait as well: a stop that came while bytes
        // were being read must not leave the reader in a wait nobody ends.
        if (StopSeen()) {
            return 0;
        }
        uint32_t events = 0;
        const bool waited = plat::WaitCommEvent(port, &events);
        if (StopSeen()) {
            return 0;
        }
        if (!waited) {
            // A port that no longer answers is gone (unplugged); otherwise
            // the reader pauses before the next wait.
            uint32_t errors = 0;
            plat::SerialStatus status{};
            if (plat::ClearCommError(port, &errors, &status)) {
                plat::Sleep(kFailedWaitPauseMs);
                continue;
            }
            if (!Reopen()) {
                plat::Trace("gps stop\n");
                return 0;
            }
            (void)plat::SetCommMask(port, kFirstMask);
            continue;
        }
        (void)plat::SetCommMask(port, kMask);
        if ((events & plat::EV_RXCHAR) != 0) {
            ReadBurst();
        }
    }
}

void GpsReceiver::ReadBurst() {
    for (;;) {
        uint8_t byte = 0;
        uint32_t got = 0;
        if (!plat::ReadFile(port, &byte, 1, &got) || got != 1) {
            return;
        }
        (void)parser.ParseBuffer(&byte, 1);
        bytesParsed_.fetch_add(1);
    }
}

bool GpsReceiver::Reopen() {
    plat::Trace("gps port lost\n");
    ClosePort();
    for (;;) {
        if (!PauseUnlessStopped(kReopenPauseMs)) {
            return false;
        }
        if (OpenPort()) {
            plat::Trace("gps port reopened\n");
            return true;
        }
    }
}

bool GpsReceiver::PauseUnlessStopped(uint32_t ms) {
    for (uint32_t done = 0; done < ms; done += kPauseSliceMs) {
        if (stopRequested == 1) {
            return false;
        }
        plat::Sleep(kPauseSliceMs);
    }
    return stopRequested != 1;
}

int32_t GpsReceiver::BuildStamp(StampRecord* record) {
    // The parser publishes its readings whole after each sentence, so this
    // copy never mixes two fixes.
    NmeaFix fix = parser.Readings();
    // A fix that no RMC has confirmed lately counts as none. An RMC counts
    // from the stamp that first sees it: the stamps come once a second, as
    // the sentences do.
    const uint64_t nowMs = plat::GetTickCount();
    if (fix.rmcCount != stampRmcCount_) {
        stampRmcCount_ = fix.rmcCount;
        lastRmcMs_ = nowMs;
        sawRmc_ = true;
    }
    if (!sawRmc_ || nowMs - lastRmcMs_ > kFixStaleMs) {
        fix.status = 'V';
    }
    const plat::SystemTime now = plat::GetLocalTime();
    return BuildStampRecord(fix, now, &keptValues, record);
}
