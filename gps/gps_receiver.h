// The head unit's GPS receiver on "Com1:" (4800 baud, NMEA sentences): a
// thread of its own feeds every received byte to the NMEA parser, and
// BuildStamp packs the latest fix and the local time into the stamp record.
//
// A receiver sends an RMC sentence once a second. When none has come for
// kFixStaleMs of unit time (the port is gone, the cable pulled, the line
// garbled), the readings count as no fix, exactly as a 'V' status does, so
// that the module never stamps a place the car has left. The time leaves
// room for two lost sentences and the line's jitter. A sentence counts
// from the first stamp that sees it (the tick stamps once a second).
//
// When the port goes away under the reader (a USB receiver unplugged: the
// wait fails and the port no longer answers), the reader traces
// "gps port lost\n", closes the port and opens it again once a unit second
// until it comes back ("gps port reopened\n"). A stop request ends that
// loop within one pause slice (kPauseSliceMs).
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "gps/nmea_parser.h"
#include "gps/stamp.h"
#include "platform/handle.h"

class GpsReceiver {
  public:
    // Readings older than this (unit ms since the last complete RMC) are no fix.
    static constexpr uint64_t kFixStaleMs = 3000;
    // A lost port is opened again this often, the pause taken in slices.
    static constexpr uint32_t kReopenPauseMs = 1000;
    static constexpr uint32_t kPauseSliceMs = 100;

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
    // when the port opened. Once the reader runs it owns the port (it opens
    // a lost one again itself): Start then only tells whether it is open.
    bool Start();
    // Ends the reader (it traces "gps stop\n"), then closes the port. The
    // reader is not started again afterwards. Always true.
    bool Stop();
    // Thread routine: 0 after a stop request, 1 when it starts without a
    // valid port.
    static uint32_t ReaderThread(void* arg);
    // Writes the stamp record from the latest fix (no fix when it is stale)
    // and the local time and updates the kept values; 1 when the fix is
    // valid, else 0.
    int32_t BuildStamp(StampRecord* record);

    // Bytes handed to the parser since the receiver was constructed.
    uint64_t BytesParsed() const { return bytesParsed_.load(); }

    plat::Handle thread;  // the reader; created once
    // "Com1:"; null before the first open. Once the reader runs, only it
    // changes the handle, under portLock_.
    plat::Handle port;
    std::atomic<int32_t> stopRequested;
    CNMEAParser parser;

    // The values kept between stamps, one set for the process; changed only
    // by BuildStamp.
    static StampKeptValues keptValues;

  private:
    // Requests the stop, releases the reader's wait and waits for the end.
    void EndReader();
    void ClosePort();
    void SetPort(plat::Handle h);
    // The reader's loop over port events; returns the thread's exit code.
    uint32_t ReadEvents();
    // Reads the bytes that have arrived and parses them.
    void ReadBurst();
    // The port is gone: closes it and opens it again at the reopen rate.
    // False when a stop request came first.
    bool Reopen();
    // Pauses ms in slices; false as soon as a stop is requested.
    bool PauseUnlessStopped(uint32_t ms);
    bool StopSeen();

    bool readerEnded_ = false;
    std::atomic<uint64_t> bytesParsed_{0};
    // The stamps' view of the RMC sentences: the parser's count at the last
    // stamp and the unit time when a stamp first saw it change. Used only
    // by BuildStamp, whose callers never run at the same time.
    uint32_t stampRmcCount_ = 0;
    bool sawRmc_ = false;
    uint64_t lastRmcMs_ = 0;
    std::mutex portLock_;
};
