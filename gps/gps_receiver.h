// The head unit's GPS receiver on "Com1:" (4800 baud, NMEA sentences): a
// thread of its own feeds every received byte to the NMEA parser, and
// BuildStamp packs the latest fix and the local time into the stamp record.
#pragma once

#include <atomic>
#include <cstdint>

#include "gps/nmea_parser.h"
#include "gps/stamp.h"
#include "platform/handle.h"

class GpsReceiver {
  public:
    GpsReceiver();
    // Destroys the parser. A receiver that was never stopped ends its
    // reader and closes its port first, so the reader never works on a
    // destroyed parser and the port is free for the next owner.
    ~GpsReceiver();
    GpsReceiver(const GpsReceiver&) = delete;
    GpsReceiver& operator=(const GpsReceiver&) = delete;

    // Opens and configures "Com1:". True when the port is open and
    // configured (also when it already was). A port whose configuration
    // fails is closed again, so a later attempt can open it.
    bool OpenPort();
    // Opens the port and, the first time, starts the reader thread. True
    // when the port opened.
    bool Start();
    // Ends the reader (it traces "gps stop\n"), then closes the port. The
    // reader is not started again afterwards. Always true.
    bool Stop();
    // Thread routine: 0 after a stop request, 1 when the port is invalid or
    // its device is gone.
    static uint32_t ReaderThread(void* arg);
    // Writes the stamp record from the latest fix and the local time and
    // updates the kept values; 1 when the fix is valid, else 0.
    int32_t BuildStamp(StampRecord* record);

    // Bytes handed to the parser since the receiver was constructed.
    uint64_t BytesParsed() const { return bytesParsed_.load(); }

    plat::Handle thread;  // the reader; created once
    plat::Handle port;    // "Com1:"; null before the first open
    std::atomic<int32_t> stopRequested;
    CNMEAParser parser;

    // The values kept between stamps, one set for the process; changed only
    // by BuildStamp.
    static StampKeptValues keptValues;

  private:
    // Requests the stop, releases the reader's wait and waits for the end.
    void EndReader();
    void ClosePort();

    bool readerEnded_ = false;
    std::atomic<uint64_t> bytesParsed_{0};
};
