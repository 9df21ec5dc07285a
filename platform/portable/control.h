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
//   HEADUNIT_CLOCK   the unit's clock as the simulated unit hands it to
//                    the programs it starts (ClockStateText, unit_time.h):
//                    "SPEED,ANCHOR_NS,EPOCH_MS[,UNIT_MS,STOPPED,GENERATION
//                    [,WALL_OFFSET_NS]]":
//                    the unit's clock reads UNIT_MS (0 when left out) at
//                    CLOCK_MONOTONIC time ANCHOR_NS and runs SPEED times
//                    faster from there, unless STOPPED is 1; its local time
//                    is EPOCH_MS (milliseconds since 1970-01-01 00:00 local)
//                    plus its reading; WALL_OFFSET_NS is the host's wall time
//                    minus its monotonic time when the text was made (for
//                    programs under Wine). With six fields or more the clock belongs
//                    to the unit: the program joins the unit at its first
//                    pause or wait and follows every change the unit sends.
//                    Without it the clock is real time with the machine's
//                    local time.
#pragma once

#include <cstdint>
#include <memory>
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
// time-out as passed (AdvanceVirtualClock). A stopped clock gives -1: the
// caller wakes when the clock changes (ClockChangeFd).
int HostTimeoutMs(uint32_t unitMs);

// The real clock's whole state. The unit's clock is one such state that
// the simulated unit owns and changes at any moment (speed, stop, steps);
// each change has a new generation.
struct UnitClockState {
    uint64_t generation = 0;
    bool stopped = false;
    double speed = 1.0;
    int64_t anchorNs = 0;      // CLOCK_MONOTONIC time of the anchor
    int64_t anchorUnitMs = 0;  // the clock's reading at the anchor
    int64_t epochMs = -1;      // local time at reading 0; -1: the host's
};
int64_t MonotonicNs();
// The reading of a state at a host time (never below anchorUnitMs).
int64_t UnitMsAt(const UnitClockState& state, int64_t hostNs);
// The first host time at which a running state reads unitMs.
int64_t HostNsAtUnitMs(const UnitClockState& state, int64_t unitMs);
UnitClockState CurrentClockState();
// Puts a state in place (leaves virtual time) and wakes every wait of this
// process, so that each computes its time-out again. The reading never
// goes back in this process, whatever the new state says.
void SetClockState(const UnitClockState& state);
// The HEADUNIT_CLOCK text of a state, and back.
std::string ClockStateText(const UnitClockState& state);
bool ParseClockState(const std::string& text, UnitClockState* state, bool* owned);
// True when the clock belongs to the simulated unit (HEADUNIT_CLOCK with all
// its fields): the backend joins the unit at the first pause or wait.
bool ClockOwnedByUnit();
// What a wait watches to wake when the clock's state next changes; once
// raised it stays raised for ever, and the reference keeps it open. On the
// host fd is a pipe's read end that then reports POLLHUP, raise its write
// end; on Win32 fd is the value of a manual-reset event's handle.
struct ClockChange {
    int fd = -1;
    int raise = -1;
};
std::shared_ptr<ClockChange> ClockChangeSignal();
// The simulated unit's clock: real time, speed times faster, whose local
// time starts at localStart (the host's local time now when null); stopped
// at 0 when asked. Returns the state (also put in place here).
UnitClockState ConfigureUnitClock(double speed, const SystemTime* localStart, bool stopped);
// The host's own local time now, whatever the unit's clock says.
SystemTime HostLocalTime();
// The same in ms since 1970 (no zone).
int64_t HostLocalMs();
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
