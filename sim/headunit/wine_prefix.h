// The Wine prefix the unit's Windows programs run in, made and kept up to
// date by the simulator itself:
//   - made once with wineboot, the null graphics driver (headless), or, with
//     a model prefix, copied from it (prefix_copy.h), the model made once
//     and made again when Wine's version changes;
//   - COM1 and COM4 through Wine's port settings
//     (HKLM\Software\Wine\Ports) to links in the prefix that are re-pointed
//     at the unit's ptys at every start;
//   - the device's disk as drive D: (re-pointed at every start);
//   - a persistent Wine server, so that programs start warm.
// A program under Wine gets the environment of Environment() besides the
// unit's.
#pragma once

#include <functional>
#include <map>
#include <string>

namespace headunit {

struct WineSetup {
    std::string prefix;   // the prefix folder
    std::string model;    // the prefix it is copied from (empty: made in place)
    std::string disk;     // host folder of the device's disk
    std::string com1;     // the GPS line's pty (empty: none)
    std::string com4;     // the module line's pty
    std::string preload;  // LD_PRELOAD value of the pty modem library (may be empty)
};

class WinePrefix {
  public:
    // True when wine is on PATH.
    static bool Available();
    // Makes or refreshes the prefix and starts its server. False (and
    // *error) when Wine cannot be set up.
    bool Prepare(const WineSetup& setup, std::string* error);
    bool Ready() const { return ready_; }
    // The variables of a program under Wine.
    std::map<std::string, std::string> Environment() const;
    // Sets a named event among the programs under Wine with the helper
    // program at helperPath: 0 when a program holds it, 1 when nobody does,
    // another value when it could not be done.
    int SignalEvent(const std::string& helperPath, const std::string& name) const;
    // The exit code of a child that the simulator's reaper took first (-1:
    // unknown): the helper runs as a child of the simulator, which reaps
    // every process that ends below it.
    void SetReaped(std::function<int(int32_t pid)> exitCodeOf) { reaped_ = std::move(exitCodeOf); }
    // Ends the prefix's server (wineserver -k).
    void Stop();
    // A prefix below base that no other simulator uses now: slot-0, slot-1
    // ... each taken with a lock held until ReleaseSlot (or the end of the
    // process), and marked in use until ReleaseSlot: a slot still marked
    // when it is taken again has its Wine server ended first, with whatever
    // programs a killed simulator left in it. Empty when none can be taken.
    std::string TakeSlot(const std::string& base);
    // Gives the slot back; called once every program of the simulator has
    // ended.
    void ReleaseSlot();

  private:
    WineSetup setup_;
    std::function<int(int32_t)> reaped_;
    bool ready_ = false;
    int slotLock_ = -1;
    std::string slotInUse_;
};

// True when the file at hostPath is a Windows program (starts with "MZ").
bool IsWindowsProgram(const std::string& hostPath);

}  // namespace headunit
