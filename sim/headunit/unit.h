// The head unit itself, as its programs and the API see it: the stream
// drivers ("DVR1:", "OSD1:"), the window manager with the touch screen and
// the focus, the shell's own windows, message boxes, sound and the power
// manager. Programs reach it over the unit protocol (unit_server), the API
// through the methods below. One lock guards it all; events for the
// programs leave through the EventSender after the lock is released.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/portable/control.h"
#include "platform/portable/unit_protocol.h"
#include "sim/dvr/dvr_device.h"
#include "sim/headunit/changes.h"
#include "sim/headunit/devices.h"
#include "sim/headunit/history.h"
#include "sim/headunit/path_marks.h"
#include "sim/osd/osd_engine.h"

namespace headunit {

using ConnId = uint64_t;

// Delivers frames to a connected program (unit_server).
class EventSender {
  public:
    virtual ~EventSender() = default;
    virtual void Send(ConnId conn, const plat::host::proto::Frame& frame) = 0;
};

struct Rect {
    int32_t x = 0;
    int32_t y = 0;
    int32_t w = 0;
    int32_t h = 0;
    bool Contains(int32_t px, int32_t py) const {
        return w > 0 && h > 0 && px >= x && py >= y && px < x + w && py < y + h;
    }
};

// The frame that carries the clock's state.
plat::host::proto::Frame ClockFrame(const plat::host::UnitClockState& state);

// A front end program is one whose file is QZOrvetta.exe (any letter case).
bool IsFrontEndProgram(const std::string& path);

// What the screen is made of at one moment (screen.h renders it).
struct ScreenInputs {
    int width = 0;
    int height = 0;
    bool suspended = false;
    // Visible program windows with an area, bottom first.
    std::vector<Rect> windows;
    bool taskbarVisible = false;
    Rect homeIcon;
    bool cameraPicture = false;  // the module is powered and its picture on
    scenesim::SceneInput scene;  // the camera picture with the module's stamp
    uint64_t unitMs = 0;
};

class Unit {
  public:
    struct Options {
        int width = 800;
        int height = 480;
    };
    // Where a touch went.
    enum class TouchTarget { kProgram, kHome, kLauncherIcon, kRefused };

    Unit(const Options& options, Changes* changes);

    void SetSender(EventSender* sender) { sender_ = sender; }

    // --- the programs' side ---
    // A program connected (pid from the socket's credentials, 0 unknown).
    // One that came over TCP must name the launch's secret in its hello.
    void Connected(ConnId conn, int32_t pid, bool needsSecret = false);
    // The processes holding the other end of a TCP connection: the hello
    // picks the program's among them.
    void SetPeers(ConnId conn, std::vector<int32_t> peers);
    // The secret the unit hands the programs it starts (HEADUNIT_SECRET).
    void SetSecret(const std::string& secret) { secret_ = secret; }
    // The reply to a request, or nothing when it comes later (message box).
    std::optional<plat::host::proto::Frame> Handle(ConnId conn,
                                                   const plat::host::proto::Frame& request);
    void Disconnected(ConnId conn);

    // --- the devices' side ---
    void FeedCamera(const uint8_t* data, size_t n);
    // Lets the camera module's time run on (bursts close, clock, recording).
    void AdvanceCamera();
    bool Suspended() const;
    // The GPS receiver's bytes due now, damaged as the line is set to;
    // empty in suspend and while the cable is pulled.
    std::string TakeGpsBytes();
    // The receiver's cable: while it is pulled, what falls due is lost
    // (SerialLines takes Com1 away meanwhile).
    void SetGpsPlugged(bool plugged);
    // Damage on the line from now on, rate 0..1 (gpssim::LineGarbler).
    void SetGpsGarble(double rate, uint64_t seed);
    bool GpsActive() const;
    // The receiver's source: nothing, a log file, or the synthetic drive
    // (starting now, at the unit's local time).
    bool StartGps(gpssim::FeedSource source, const std::string& log, std::string* error);

    // --- the API's side ---
    // A finger down or up. *error tells why it was refused.
    TouchTarget Touch(int32_t x, int32_t y, bool down, std::string* error);
    // "suspend" or "resuming". False (and *error) when the unit is already
    // in that state.
    bool Power(const std::string& state, std::string* error);
    // "home" or "frontend". False when there is no front end window.
    bool Focus(const std::string& to, std::string* error);
    // Answers the oldest open message box. False when none is open.
    bool AnswerMessageBox(int button, std::string* error);

    // The unit's share of the state: "unit", "module", "windows", "focus",
    // "shell", "osd", "packets", "gps", "message_box", "sound", "dvr", and
    // per program pid its window ("by_pid").
    nlohmann::json State();
    // The unit's share of the event stream's summary, the same values as
    // State() has for them, without building the rest: "power", "module"
    // {power, display, led, recording, playback}, "focus", "shell", "osd"
    // (the enabled window ids), "packets", "message_box" (bool), "clicks",
    // and per program pid {"window": {visible, w, h}, "focus"} ("by_pid").
    nlohmann::json Summary();
    // The pids of the programs connected now.
    std::vector<int32_t> ConnectedPids() const;
    // The connections of the program with this pid.
    std::vector<ConnId> ConnectionsOf(int32_t pid) const;
    nlohmann::json Serial(uint64_t since, size_t limit);
    nlohmann::json OsdCells() const;
    ScreenInputs GetScreenInputs();
    osdsim::OsdEngine& Osd() { return osd_; }
    Rect HomeIcon() const;
    // The home screen's launcher icon was tapped: the shell starts the
    // launcher (set by the simulator).
    void SetLauncher(std::function<void()> launch) { launch_ = std::move(launch); }
    // Called (under the unit's lock) when a program says hello: its pid and
    // target path.
    void SetOnHello(std::function<void(int32_t, const std::string&)> hook) {
        onHello_ = std::move(hook);
    }
    // The head unit boots again: powered on, the shell's windows back, no
    // focus, no boxes, the OSD engine as at power-on (its programs have
    // ended before).
    void Reboot();
    // --- the unit's clock (unit_idle.cpp) ---
    // The clock's state: sent to every program now, and to each program
    // once its hello's reply is out.
    void BroadcastClock(const plat::host::UnitClockState& state);
    // Asks every program whether it is idle; while the unit is suspended
    // also to freeze once it rests. Returns the query's number.
    uint32_t AskIdle();
    struct IdleAnswers {
        bool complete = false;           // every program answered, none is on its way
        uint64_t deadline = UINT64_MAX;  // the earliest time-out they gave
        std::string waiting;             // otherwise: whom the unit waits for, and why
    };
    // The answers to the query open now (a power change may ask anew).
    IdleAnswers Answers();
    // Waits at most hostMs for the next answer or change of the programs.
    void WaitForAnswers(int hostMs);
    // A program is on its way (started by the shell or by a program): the
    // clock waits for it to join or end.
    void ExpectProgram(int32_t pid);
    // Runs before every request of a program is handled (the serial lines
    // take in what the program wrote before it).
    void SetBeforeRequest(std::function<void()> hook) { beforeRequest_ = std::move(hook); }
    // The reply to a request has gone out on the connection; after the
    // hello's, the program takes events: first the clock and the open query.
    void AfterReply(ConnId conn);
    // The programs frozen now.
    size_t FrozenPrograms() const;

    int Width() const { return options_.width; }
    int Height() const { return options_.height; }
    // Where requests spend their time (the bench reads them).
    PathMarks& Marks() { return marks_; }

  private:
    using Frame = plat::host::proto::Frame;
    using Outbox = std::vector<std::pair<ConnId, Frame>>;

    struct Window {
        Rect rect;
        bool visible = false;
        bool shownOnce = false;
        uint64_t raised = 0;  // z-order: higher is on top
    };
    struct Program {
        int32_t pid = 0;
        std::string program;
        bool hello = false;
        bool joined = false;                   // its hello's reply is out: it takes events
        plat::host::proto::IdleReport report;  // the latest answer
        bool answered = false;                 // report answers the open query
        bool needsSecret = false;
        uint32_t windowsPid = 0;     // over TCP: the process id its hello names
        std::vector<int32_t> peers;  // TCP: the processes holding its end
        bool hasWindow = false;
        Window window;
    };
    struct Device {
        ConnId conn;
        enum class Kind { kDvr, kOsd } kind;
    };
    struct MessageBox {
        ConnId conn;
        uint32_t id;
        std::string text;
        std::string caption;
        uint32_t type;
    };

    // One request of a program, as its handler sees it.
    struct Request {
        ConnId conn;
        Program& program;
        const Frame& frame;
        Outbox* out;
        bool deferred = false;  // the reply comes later (a message box)
    };
    using Handler = Frame (Unit::*)(Request& r);
    // The handler of each request code (unit_requests.cpp).
    static const std::map<uint16_t, Handler>& Handlers();
    Frame Dispatch(Request& r);
    static Frame Ok(const Request& r, const std::vector<uint8_t>& payload = {});
    static Frame Refuse(const Request& r, plat::host::proto::Status status);
    static Frame Undecodable(const Request& r);

    // unit_requests.cpp
    Frame OnHello(Request& r);
    // unit_drivers.cpp
    Frame OnDriverOpen(Request& r);
    Frame OnDriverIoControl(Request& r);
    Frame OnDriverClose(Request& r);
    // unit_windows.cpp
    Frame OnWindowShow(Request& r);
    Frame OnWindowPos(Request& r);
    Frame OnWindowForeground(Request& r);
    Frame OnWindowUpdate(Request& r);
    Frame OnFindTopLevel(Request& r);
    Frame OnShowTopLevel(Request& r);
    // unit_boxes_sound.cpp
    Frame OnMessageBox(Request& r);
    Frame OnPlaySound(Request& r);
    Frame OnWaveMessage(Request& r);
    Frame OnIdleReport(Request& r);
    Frame OnProgramStarted(Request& r);
    Frame OnProgramEnded(Request& r);
    void JoinClockLocked(const Program& p);

    void SetFocusLocked(ConnId to, Outbox* out);
    ConnId FrontEndLocked() const;
    void Deliver(Outbox* out);
    // "home", "frontend" or "program:<pid>".
    std::string FocusNameLocked(ConnId conn) const;
    // Keeps the focus (now in focus_) in the history, with why if given.
    void NoteFocusLocked(const char* why);
    uint64_t Now() const;
    void ScreenChanged() { changes_->Bump(true); }

    Options options_;
    Changes* changes_;
    EventSender* sender_ = nullptr;
    std::function<void()> launch_;
    std::function<void(int32_t, const std::string&)> onHello_;
    std::string secret_;

    mutable std::mutex mutex_;
    std::map<ConnId, Program> programs_;
    std::map<int32_t, Device> devices_;
    int32_t nextDevice_ = 1;
    ConnId focus_ = 0;  // 0: the home screen
    uint64_t nextRaise_ = 1;
    // The finger is down on this target (capture until it comes up).
    bool fingerDown_ = false;
    ConnId fingerConn_ = 0;
    bool fingerOnIcon_ = false;
    bool taskbarVisible_ = true;
    bool sipVisible_ = true;
    std::deque<MessageBox> boxes_;
    uint64_t clicks_ = 0;
    std::string lastSound_;
    bool speaker_ = false;
    bool suspended_ = false;
    uint64_t powerEvents_ = 0;
    History history_;  // power, focus, reboots
    sim::DvrDevice dvr_;
    osdsim::OsdEngine osd_;
    camsim::ModuleEmulator camera_;
    uint64_t cameraChanges_ = 0;
    gpssim::GpsFeed gps_;
    bool gpsPlugged_ = true;
    gpssim::LineGarbler gpsGarble_;
    PathMarks marks_;
    uint32_t osdWindowBits_ = 0;  // the OSD's enabled windows at the last request

    // The unit's clock.
    std::function<void()> beforeRequest_;
    plat::host::UnitClockState clock_;
    uint32_t query_ = 0;
    bool queryFreezes_ = false;
    std::map<int32_t, uint64_t> expected_;  // pid -> when (host ms) it was expected
    // Programs that a program under Wine started, by their Windows process
    // id (the one its hello names), with the connection of the program that
    // started them: waited for until that hello, until the starter says the
    // program ended, or until the starter goes.
    std::map<uint32_t, ConnId> expectedWindows_;
    std::condition_variable answersCv_;
    void AskIdleLocked(Outbox* out);
};

}  // namespace headunit
