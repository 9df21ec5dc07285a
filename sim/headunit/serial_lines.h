// The unit's two serial lines as real pseudo-terminals: COM4 leads to the
// camera module (what the front end writes is read from the master side and
// fed to the module emulator with the unit's time), Com1 comes from the GPS
// receiver (its NMEA bytes are written to the master side as they fall
// due). Programs open the slave sides, named by HEADUNIT_COM4 and
// HEADUNIT_COM1.
//
// Com1 goes by a symbolic link to its slave side, so that it keeps its
// name while the receiver's cable is pulled and put back as a USB
// receiver's port does: pulled, the link goes first, then the pty is
// closed, so a port that is open hangs up and an open finds nothing; put
// back, a new pty is made, then the link to it.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <thread>

#include "sim/headunit/unit.h"

namespace headunit {

class SerialLines {
  public:
    explicit SerialLines(Unit* unit);
    ~SerialLines();
    // com1Link: where the link to Com1 is made (a path that does not exist
    // yet, in the unit's private folder).
    bool Open(const std::string& com1Link, std::string* error);
    void Start();
    void Stop();
    const std::string& Com4Path() const { return com4Path_; }
    // The link's path, for HEADUNIT_COM1.
    const std::string& Com1Path() const { return com1Link_; }
    // Pulls or puts back the receiver's cable; false (and *error) when the
    // new line cannot be made.
    bool SetCom1Plugged(bool plugged, std::string* error);
    // Takes in every byte the programs have written to COM4 so far (a poll
    // of the master side brings in what the kernel still holds).
    void DrainCamera();
    // Writes the GPS bytes due now. On a stopped clock only this writes
    // them: the step of the clock decides when they are due, not the host.
    void PumpGps();

  private:
    struct Pty {
        int master = -1;
        int slave = -1;  // kept open so the line never hangs up
    };
    static bool OpenPty(Pty* pty, std::string* path, std::string* error);
    static void ClosePty(Pty* pty);
    // Makes the link to the slave side in one step.
    bool LinkCom1(const std::string& slavePath, std::string* error);
    void CameraLoop();
    void GpsLoop();
    // Reads what COM4 holds and feeds it; false when nothing was there.
    bool ReadCameraLocked();

    Unit* unit_;
    std::mutex cameraMutex_;  // one reader of COM4 at a time, in order
    Pty com4_;
    Pty com1_;
    std::string com4Path_;
    std::string com1Link_;
    std::mutex com1Mutex_;  // com1_ while the cable is pulled or put back
    int wakeFd_ = -1;
    std::atomic<bool> stopping_{false};
    std::thread camera_;
    std::thread gps_;
};

}  // namespace headunit
