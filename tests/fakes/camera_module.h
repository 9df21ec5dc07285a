// The camera module behind the fakes: the simulator's module emulator at the
// far end of a fake serial port, and its "DVR1:" driver model, whose power
// switch powers the module. Tests drive the front end and then ask the
// models what the module now is and what its decoded log says, instead of
// decoding the line or the driver's requests themselves.
//
// Time is the unit's clock (virtual in tests): every write and request is
// stamped with plat::GetTickCount. Safe to use from several threads.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "platform/portable/head_unit.h"
#include "sim/camera/module_emulator.h"
#include "sim/dvr/dvr_device.h"
#include "tests/fakes/fake_serial.h"

namespace fakes {

class CameraModule {
  public:
    // Attaches the module to the port's far end (until destroyed).
    explicit CameraModule(FakeSerialPort& line, bool powered = false);
    ~CameraModule();
    CameraModule(const CameraModule&) = delete;
    CameraModule& operator=(const CameraModule&) = delete;

    // One "DVR1:" request, carried out by the driver model; a power switch
    // also powers the module. When journal is set, the change is journalled
    // as "dvr power 1", "dvr display 0", "dvr led 2" (or "dvr refused 0x..").
    // The change also goes to *change when it is given.
    plat::host::DriverReply Dvr(const plat::host::DriverRequest& request, bool journal = true,
                                std::string* change = nullptr);

    // The bursts the module has closed since the last call, the open one
    // closed first (the line is then quiet).
    std::vector<camsim::Burst> TakeLog();
    camsim::ModuleState State();
    // The driver model's switches.
    bool Power();
    bool Display();
    uint32_t Led();

  private:
    FakeSerialPort& line_;
    std::mutex mutex_;
    camsim::ModuleEmulator module_;
    sim::DvrDevice dvr_;
    uint64_t taken_ = 0;
};

// A burst of the module's log in one line: "RECORD_STOP #3 x6",
// "TIME x6 clock 2024-05-01 03:08:12", "LANGUAGE x6 language 0",
// "POSITION x1 N 0.000000 E 0.000000 0 kn no fix"; a burst the module
// faults ends in " ! " and its problems.
std::string BurstLine(const camsim::Burst& burst);

// The journal with the writes of each of the module's bursts (its first
// copy, then every repeat with the 10 ms pause after it) folded into the
// one line line(burst) gives. A write that does not begin the module's next
// burst stays as it is, and so does everything that is not a write (lines
// beginning with writePrefix, such as "COM4 write ").
std::vector<std::string> FoldBursts(const std::vector<std::string>& journal,
                                    const std::string& writePrefix,
                                    const std::vector<camsim::Burst>& bursts,
                                    const std::function<std::string(const camsim::Burst&)>& line);

}  // namespace fakes
