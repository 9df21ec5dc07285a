// What only a head unit has, as the host backend sees it: its stream
// drivers, its window manager, message boxes, sound, and the events it sends
// (taps, focus changes, power notifications).
//
// One implementation talks to the simulated head unit over the unit's
// socket (unit_client); tests install a recording stand-in; with neither,
// the "absent" unit makes every driver open fail, so the front end reports
// that it finds no head unit.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace plat::host {

// A region of the caller's memory named by a 4-byte address field of a
// driver request (see plat::AddressRef).
struct MemoryRegion {
    uint32_t ref;
    std::vector<uint8_t> bytes;  // in: the caller's bytes; out: written back
};

struct DriverRequest {
    int32_t device;  // from DriverOpen
    uint32_t code;
    std::vector<uint8_t> in;
    uint32_t outSize;
    std::vector<MemoryRegion> regions;
};

struct DriverReply {
    bool ok = false;
    std::vector<uint8_t> out;  // at most outSize bytes
    uint32_t bytesReturned = 0;
    std::vector<MemoryRegion> regions;  // regions the driver wrote
};

// Events from the unit to the front end. Called on a thread of the backend;
// the sink queues them for the right thread.
class HeadUnitEvents {
  public:
    virtual ~HeadUnitEvents() = default;
    // A finger down (down = true) or up at screen coordinates.
    virtual void OnTouch(int32_t x, int32_t y, bool down) = 0;
    // The front end's window got (true) or lost (false) the focus.
    virtual void OnFocus(bool gained) = 0;
    // A power notification record (Message, Flags, Length, UTF-16 state name).
    virtual void OnPower(const std::vector<uint8_t>& record) = 0;
    // The unit went away (the simulator ended).
    virtual void OnDisconnected() = 0;
};

class HeadUnit {
  public:
    virtual ~HeadUnit() = default;

    virtual void SetEventSink(HeadUnitEvents* sink) = 0;
    virtual bool Present() const = 0;
    virtual int32_t ScreenWidth() = 0;
    virtual int32_t ScreenHeight() = 0;

    // Stream drivers. DriverOpen returns a device number or -1.
    virtual int32_t DriverOpen(const std::string& name, uint32_t access) = 0;
    virtual DriverReply DriverIoControl(const DriverRequest& request) = 0;
    virtual void DriverClose(int32_t device) = 0;

    // The front end's own window, as the window manager places it.
    virtual void WindowShow(int command) = 0;
    virtual void WindowPos(uintptr_t insertAfter, int32_t x, int32_t y, int32_t cx, int32_t cy,
                           uint32_t flags) = 0;
    virtual void WindowForeground() = 0;
    virtual void WindowActive() = 0;
    virtual void WindowUpdate() = 0;
    // Other top-level windows, by class: whether one exists, and showing or
    // hiding it.
    virtual bool FindTopLevel(const std::string& className) = 0;
    virtual void ShowTopLevel(const std::string& className, int command) = 0;

    // Blocks until the box is answered; returns the button.
    virtual int MessageBox(const std::string& text, const std::string& caption, uint32_t type) = 0;

    virtual void PlaySound(const std::string& targetPath, uint32_t flags) = 0;
    virtual uint32_t WaveOutMessage(uint32_t message, uintptr_t param1, uintptr_t param2) = 0;

    // This program started another one (pid): the unit waits for it to join
    // before its clock moves on.
    virtual void ProgramStarted(int32_t pid) { (void)pid; }
    // A program this one started has ended (where the unit cannot see it
    // end itself: a process under Wine is known by its Windows id).
    virtual void ProgramEnded(int32_t pid) { (void)pid; }
};

// The unit the backend uses now. Chosen at the first use: the simulated unit
// when HEADUNIT_SOCKET names its socket and it answers, else the absent unit.
HeadUnit& CurrentHeadUnit();
// Connects to the simulated unit now, when it is there (the clock's join).
void JoinUnit();
// Tests and tools put their own unit in place (null restores the default).
void SetHeadUnit(HeadUnit* unit);

}  // namespace plat::host
