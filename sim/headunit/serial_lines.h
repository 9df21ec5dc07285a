// The unit's two serial lines as real pseudo-terminals: COM4 leads to the
// camera module (what the front end writes is read from the master side and
// fed to the module emulator with the unit's time), Com1 comes from the GPS
// receiver (its NMEA bytes are written to the master side as they fall
// due). Programs open the slave sides, named by HEADUNIT_COM4 and
// HEADUNIT_COM1.
#pragma once

#include <atomic>
#include <string>
#include <thread>

#include "sim/headunit/unit.h"

namespace headunit {

class SerialLines {
  public:
    SerialLines(Unit* unit, double speed);
    ~SerialLines();
    bool Open(std::string* error);
    void Start();
    void Stop();
    const std::string& Com4Path() const { return com4Path_; }
    const std::string& Com1Path() const { return com1Path_; }

  private:
    struct Pty {
        int master = -1;
        int slave = -1;  // kept open so the line never hangs up
    };
    static bool OpenPty(Pty* pty, std::string* path, std::string* error);
    void CameraLoop();
    void GpsLoop();

    Unit* unit_;
    double speed_;
    Pty com4_;
    Pty com1_;
    std::string com4Path_;
    std::string com1Path_;
    int wakeFd_ = -1;
    std::atomic<bool> stopping_{false};
    std::thread camera_;
    std::thread gps_;
};

}  // namespace headunit
