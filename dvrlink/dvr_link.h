// The command channel to the camera module: "$"-framed packets with an XOR
// checksum on the module's UART, one way. Every command but the position
// report goes out six times in a row, as one burst under the link mutex
// "__UART_DVR_MUTEX__". The link also holds the time and position fields of
// the time and position packets and the GPS receiver, which it starts and
// stops with the UART.
#pragma once

#include <atomic>
#include <cstdint>

#include "dvrlink/dvr_command.h"
#include "dvrlink/serial_port.h"
#include "gps/gps_receiver.h"
#include "gps/stamp.h"
#include "platform/handle.h"

// Longest packet (the position packet).
constexpr uint32_t kDvrPacketMax = 13;

// The packet layouts. Each writes the whole packet ("$", command, payload,
// checksum, line feed) into out (kDvrPacketMax bytes) and returns its length.
uint32_t BuildDvrPositionPacket(uint32_t gpsWord2, uint32_t gpsWord1, uint8_t gpsByte,
                                uint8_t* out);
uint32_t BuildDvrTimePacket(int32_t year, int32_t month, int32_t day, int32_t hour, int32_t minute,
                            int32_t second, uint8_t* out);
uint32_t BuildDvrLanguagePacket(int32_t language, uint8_t* out);
uint32_t BuildDvrShortPacket(uint8_t command, uint8_t sequence, uint8_t* out);

class DvrLink {
  public:
    // Copies of every command but the position report.
    static constexpr int kCopies = 6;
    static constexpr uint32_t kCopyPauseMs = 10;
    static constexpr int kWriteRetries = 65535;

    // Constructs the receiver and the (closed) port, then creates the link
    // mutex.
    DvrLink();
    // Closes the link mutex; the port closes as it is destroyed.
    ~DvrLink();
    DvrLink(const DvrLink&) = delete;
    DvrLink& operator=(const DvrLink&) = delete;

    // Opens the UART (no receive callback), then starts the GPS receiver.
    // True when both are up. A UART that is already open is kept, so a retry
    // after a failed GPS start only retries the GPS start.
    bool Open(int portNumber, uint32_t baudRate, uint8_t parity, uint8_t byteSize,
              uint8_t stopBits);
    // Closes the UART, then stops the GPS receiver. Always true.
    bool Close();
    // Builds the command's packet and writes it (six copies, 10 ms apart,
    // except the position packet: once). Always true.
    bool SendCommand(DvrCommand command);
    // Builds the stamp from the clock and the GPS fix into the process-wide
    // record and unpacks it into the time and position fields; returns the
    // stamp's result (1 with a valid fix).
    int32_t RefreshStamp();

    int32_t year;  // year of the century
    int32_t month;
    int32_t day;
    int32_t hour;
    int32_t minute;
    int32_t second;
    uint8_t gpsByte;
    uint32_t gpsWord1;
    uint32_t gpsWord2;
    GpsReceiver gps;
    SerialPort port;

    // The sequence byte of the short packets, for the process; changed
    // under the link mutex. The first short packet carries 1.
    static std::atomic<uint8_t> sequence;
    // The stamp record, for the process; written by RefreshStamp.
    static StampRecord stampRecord;

  private:
    // "__UART_DVR_MUTEX__"; null when it could not be created.
    plat::Handle linkMutex_;
};
