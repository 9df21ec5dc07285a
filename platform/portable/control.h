// Controls of the host backend for the simulator, the tools and the tests.
// Nothing of the front end includes this.
//
// Environment read at the first use:
//   HEADUNIT_DISK    host folder that is the device's disk
//                    (default: $XDG_DATA_HOME/headunit-sim/disk, else
//                    ~/.local/share/headunit-sim/disk)
//   HEADUNIT_RUN     the unit's private folder for named objects and the
//                    unit socket; created with mode 0700 and refused when
//                    another user owns it or others can reach it
//                    (default: $XDG_RUNTIME_DIR/headunit-sim, else
//                    /tmp/headunit-sim-<uid>)
//   HEADUNIT_SOCKET  the simulated unit's socket (default: unit.sock in the
//                    private folder, used when present)
//   HEADUNIT_MODULE  the program's target path (default: \Apps\Orvetta\ and
//                    the program's file name with ".exe", or the program's
//                    own place when it lies on the disk)
//   HEADUNIT_CLOCK   "SPEED,ANCHOR_NS,EPOCH_MS": the unit's clock runs SPEED
//                    times faster than CLOCK_MONOTONIC from ANCHOR_NS, where
//                    its local time is EPOCH_MS (milliseconds since
//                    1970-01-01 00:00 local). Without it the clock is real
//                    time with the machine's local time.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/clock.h"

namespace plat::host {

// --- the clock ---
// Real time, speed times faster than the host's.
void UseRealClock(double speed);
// Virtual time starting at the given local time: Sleep returns at once and
// moves the clock on; every pause is recorded.
void UseVirtualClock(const SystemTime& start);
bool ClockIsVirtual();
double ClockSpeed();
// The pauses taken since the last call, in the order they were taken.
std::vector<uint32_t> TakePauses();
// Moves a virtual clock on without recording a pause.
void AdvanceVirtualClock(uint32_t ms);
// A host poll time-out (ms, -1 for ever) for a wait of unitMs on the unit's
// clock. A virtual clock gives 0: the caller polls once, then counts the
// time-out as passed (AdvanceVirtualClock).
int HostTimeoutMs(uint32_t unitMs);
// The simulated unit's clock: real time, speed times faster, whose local
// time starts at localStart (the host's local time now when null). Returns
// the HEADUNIT_CLOCK text that gives the unit's programs this same clock.
std::string ConfigureUnitClock(double speed, const SystemTime* localStart);
// The host's own local time now, whatever the unit's clock says.
SystemTime HostLocalTime();
// Converts a civil time to milliseconds since 1970 and back (no time zone).
int64_t CivilToMs(const SystemTime& t);
SystemTime MsToCivil(int64_t ms);

// --- traces ---
// While capturing, standard-output traces and debug traces go to buffers
// instead of the process's streams.
void CaptureTraces(bool on);
std::string TakeTraces();
std::string TakeDebugTraces();

// --- the journal: one ordered record of what a test wants to assert ---
// While on, pauses ("sleep 100"), traces ("trace DVR OpenDevice fail\n")
// and the fakes' own entries are appended in order.
void JournalOn(bool on);
bool JournalIsOn();
void JournalAppend(const std::string& entry);
std::vector<std::string> TakeJournal();

// --- the process and the disk ---
void SetModuleFileName(const std::string& targetPath);
void SetCommandLine(const std::string& text);
void SetDiskRoot(const std::string& hostFolder);
void SetRunDir(const std::string& hostFolder);
std::string DiskRoot();
// The private folder, created on demand; empty when it cannot be made safe.
std::string RunDir();
std::string SocketPath();

// Maps a target path onto the disk. Letters are matched without regard to
// case for every part that exists; a path that would leave the disk is
// refused (false).
bool MapTargetPath(const std::string& targetPath, std::string* hostPath);
// The target path of a host path on the disk; false when it is elsewhere.
bool HostToTargetPath(const std::string& hostPath, std::string* targetPath);

}  // namespace plat::host
