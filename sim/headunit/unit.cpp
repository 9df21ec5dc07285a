/*
 * Routes touches, power changes, focus and device bytes between the API, the simulated devices and
 * the connected programs. Methods change the state under mutex_ and collect frames for programs in
 * a local Outbox, which Deliver sends once the lock is released. Methods whose names end in Locked
 * expect the caller to hold mutex_ already. The camera, the GPS feed and the history all take
 * their time from Now, and changes to what the API or the screen shows are announced through
 * changes_.
 */
#include "sim/headunit/unit.h"

#include <algorithm>

#include "platform/clock.h"
#include "platform/portable/control.h"
#include "platform/window.h"
#include "sim/headunit/log.h"
#include "sim/headunit/unit_frames.h"
#include "sim/scene/module_stamp.h"

namespace headunit {

namespace proto = plat::host::proto;
using nlohmann::json;

namespace {

// Power manager flags of the notification record.
constexpr uint32_t kPowerStateOn = 0x00010000;
constexpr uint32_t kPowerStateSuspend = 0x00200000;

// Accepts both separators, since program paths may be in Windows or Linux form; a path without one
// is returned whole.
std::string FileName(const std::string& path) {
    const size_t cut = path.find_last_of("\\/");
    return cut == std::string::npos ? path : path.substr(cut + 1);
}

}  // namespace

bool IsFrontEndProgram(const std::string& path) {
    return SameText(FileName(path), "QZOrvetta.exe");
}

namespace {

// Unit milliseconds of silence that end a burst short of its copies.
constexpr uint64_t kBurstQuietMs = 3000;

// Called from the constructor's initializer list, so the module's clock starts at the unit's local
// time when the Unit is built.
camsim::ModuleOptions ModuleAtLocalTime() {
    camsim::ModuleOptions options;
    // A burst ends at its count of copies or at a different packet; the
    // quiet time only ends one that falls short. The copies come 10 ms
    // apart, so this is far beyond any gap of a whole burst, and beyond a
    // stall of the host at the speeds the unit runs at (at 20 times, 150 ms
    // of host time; in lockstep no stall moves the unit's time at all).
    options.quietGapMs = kBurstQuietMs;
    const plat::SystemTime t = plat::GetLocalTime();
    options.initialClock.year = t.year;
    options.initialClock.month = t.month;
    options.initialClock.day = t.day;
    options.initialClock.hour = t.hour;
    options.initialClock.minute = t.minute;
    options.initialClock.second = t.second;
    return options;
}

}  // namespace

Unit::Unit(const Options& options, Changes* changes)
    : options_(options), changes_(changes), camera_(ModuleAtLocalTime()) {}

uint64_t Unit::Now() const {
    return plat::GetTickCount();
}

// Indexing creates the entry when it is absent, so SetPeers and Connected may come in either
// order.
void Unit::SetPeers(ConnId conn, std::vector<int32_t> peers) {
    std::lock_guard<std::mutex> lock(mutex_);
    programs_[conn].peers = std::move(peers);
}

void Unit::Connected(ConnId conn, int32_t pid, bool needsSecret) {
    std::lock_guard<std::mutex> lock(mutex_);
    programs_[conn].pid = pid;
    programs_[conn].needsSecret = needsSecret;
}

// Call this without mutex_ held. Frames go out in the order they were queued; with no sender set,
// they stay in the outbox.
void Unit::Deliver(Outbox* out) {
    if (sender_ == nullptr) {
        return;
    }
    for (auto& entry : *out) {
        sender_->Send(entry.first, entry.second);
    }
    out->clear();
}

std::optional<proto::Frame> Unit::Handle(ConnId conn, const proto::Frame& request) {
    // The hook runs before mutex_ is taken: a hook that calls a locking method such as FeedCamera
    // would deadlock under it, as std::mutex is not recursive.
    if (beforeRequest_ && request.op != static_cast<uint16_t>(proto::Op::kHello) &&
        request.op != static_cast<uint16_t>(proto::Op::kIdleReport)) {
        beforeRequest_();
    }
    Outbox out;
    bool deferred = false;
    Frame reply;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        Request r{conn, programs_[conn], request, &out};
        reply = Dispatch(r);
        deferred = r.deferred;
    }
    // Events the request caused are handed to the sender before the reply is returned to the
    // caller.
    Deliver(&out);
    if (deferred) {
        return std::nullopt;
    }
    return reply;
}

// Removes whatever still refers to the connection: open devices, message boxes, focus, the
// finger's capture and the programs it started that are still expected. An unknown connection is
// ignored, so a second call does no harm.
void Unit::Disconnected(ConnId conn) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = programs_.find(conn);
    if (it == programs_.end()) {
        return;
    }
    Log("program %d (%s) disconnected", it->second.pid, it->second.program.c_str());
    for (auto d = devices_.begin(); d != devices_.end();) {
        d = d->second.conn == conn ? devices_.erase(d) : std::next(d);
    }
    boxes_.erase(std::remove_if(boxes_.begin(), boxes_.end(),
                                [&](const MessageBox& b) { return b.conn == conn; }),
                 boxes_.end());
    if (focus_ == conn) {
        focus_ = 0;
        NoteFocusLocked("its program disconnected");
    }
    if (fingerDown_ && fingerConn_ == conn) {
        fingerDown_ = false;
        fingerConn_ = 0;
    }
    for (auto e = expectedWindows_.begin(); e != expectedWindows_.end();) {
        e = e->second == conn ? expectedWindows_.erase(e) : std::next(e);
    }
    programs_.erase(it);
    // A program that is gone can no longer answer an idle query, so whoever waits for answers must
    // look again.
    answersCv_.notify_all();
    ScreenChanged();
}

void Unit::FeedCamera(const uint8_t* data, size_t n) {
    std::lock_guard<std::mutex> lock(mutex_);
    camera_.Feed(data, n, Now());
    // Bumping only when the module's change count has moved keeps plain traffic from waking
    // listeners. The flag is true only while the DVR has power and its display is on;
    // ScreenChanged passes true outright.
    if (camera_.Changes() != cameraChanges_) {
        cameraChanges_ = camera_.Changes();
        changes_->Bump(dvr_.power() && dvr_.display());
    }
}

// Time alone can change the module, for example when a burst closes, so this repeats FeedCamera's
// change check without any bytes.
void Unit::AdvanceCamera() {
    std::lock_guard<std::mutex> lock(mutex_);
    camera_.Advance(Now());
    if (camera_.Changes() != cameraChanges_) {
        cameraChanges_ = camera_.Changes();
        changes_->Bump(dvr_.power() && dvr_.display());
    }
}

bool Unit::Suspended() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return suspended_;
}

std::string Unit::TakeGpsBytes() {
    std::lock_guard<std::mutex> lock(mutex_);
    // The feed is asked even when its bytes will be dropped, so that they do not pile up and come
    // out in one rush after a resume or replug.
    const std::string due = gps_.BytesDue(Now());
    // A suspended or unplugged receiver has no power: what falls due is
    // never sent.
    return suspended_ || !gpsPlugged_ ? std::string() : gpsGarble_.Apply(due);
}

// Tells only whether a source is set; it stays true while the unit is suspended or the cable is
// pulled.
bool Unit::GpsActive() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return gps_.Source() != gpssim::FeedSource::kNone;
}

// The new feed starts at the current tick. Only a log can fail among the known sources, and
// ReplayFile's result is then passed on.
bool Unit::StartGps(gpssim::FeedSource source, const std::string& log, std::string* error) {
    std::lock_guard<std::mutex> lock(mutex_);
    const uint64_t now = Now();
    switch (source) {
        case gpssim::FeedSource::kNone:
            gps_ = gpssim::GpsFeed();
            return true;
        case gpssim::FeedSource::kLog:
            return gpssim::GpsFeed::ReplayFile(log, &gps_, error, now);
        case gpssim::FeedSource::kDrive: {
            // The receiver's UTC is the unit's local time: the unit knows
            // no time zone.
            gpssim::DriveOptions drive;
            const plat::SystemTime t = plat::GetLocalTime();
            drive.year = t.year;
            drive.month = t.month;
            drive.day = t.day;
            drive.hour = t.hour;
            drive.minute = t.minute;
            drive.second = t.second;
            gps_ = gpssim::GpsFeed::Drive(drive, now);
            return true;
        }
    }
    return false;
}

// A press picks its target by position, and the release goes to that same target, wherever the
// finger comes up. Refusals return before any state changes. The launcher starts on the release,
// not on the press.
Unit::TouchTarget Unit::Touch(int32_t x, int32_t y, bool down, std::string* error) {
    Outbox out;
    TouchTarget target = TouchTarget::kHome;
    bool launch = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (suspended_) {
            *error = "the unit is suspended";
            return TouchTarget::kRefused;
        }
        if (x < 0 || y < 0 || x >= options_.width || y >= options_.height) {
            *error = "the point lies off the screen";
            return TouchTarget::kRefused;
        }
        ConnId hit = 0;
        bool onIcon = false;
        if (!down && fingerDown_) {
            // The finger comes up where it went down: the same target.
            hit = fingerConn_;
            // A tap on the icon counts only if the finger also comes up inside it; sliding off
            // cancels the launch.
            onIcon = fingerOnIcon_ && HomeIcon().Contains(x, y);
            if (hit != 0 && programs_.count(hit) == 0) {
                hit = 0;
            }
        } else {
            // Starting at 0 and comparing with >= lets a window that was never raised be hit.
            // Among equal values the higher connection id wins, as the map is walked in ascending
            // order.
            uint64_t best = 0;
            for (const auto& entry : programs_) {
                const Window& w = entry.second.window;
                if (entry.second.hello && w.visible && w.rect.Contains(x, y) && w.raised >= best) {
                    best = w.raised;
                    hit = entry.first;
                }
            }
            onIcon = hit == 0 && HomeIcon().Contains(x, y);
        }
        if (down) {
            fingerDown_ = true;
            fingerConn_ = hit;
            fingerOnIcon_ = onIcon;
        } else {
            fingerDown_ = false;
            fingerConn_ = 0;
            fingerOnIcon_ = false;
        }
        if (hit != 0) {
            Program& p = programs_[hit];
            if (down) {
                // A tap brings the window forward.
                p.window.raised = nextRaise_++;
                SetFocusLocked(hit, &out);
            }
            proto::TouchEvent ev;
            // Programs get window coordinates: a touch at 130,60 on a window placed at 100,40
            // arrives as 30,20. A release outside the window can give negative values or values
            // beyond its size.
            ev.x = x - p.window.rect.x;
            ev.y = y - p.window.rect.y;
            ev.down = down;
            out.emplace_back(hit, EventFrame(proto::Op::kTouchEvent, proto::Encode(ev)));
            target = TouchTarget::kProgram;
        } else {
            if (down) {
                SetFocusLocked(0, &out);
            }
            target = onIcon ? TouchTarget::kLauncherIcon : TouchTarget::kHome;
            launch = !down && onIcon;
        }
        changes_->Bump();
    }
    Deliver(&out);
    if (target == TouchTarget::kProgram) {
        marks_.Note(PathMarks::Kind::kTouchOut, down ? 1 : 0);
    }
    // The callback runs with mutex_ released, so it may call methods of the unit that take the
    // lock.
    if (launch && launch_) {
        Log("home screen: launcher icon tapped");
        launch_();
    }
    return target;
}

bool Unit::Power(const std::string& state, std::string* error) {
    Outbox out;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        bool suspend;
        if (state == "suspend") {
            suspend = true;
        } else if (state == "resuming") {
            suspend = false;
        } else {
            *error = "state must be \"suspend\" or \"resuming\"";
            return false;
        }
        if (suspend == suspended_) {
            *error = suspend ? "the unit is suspended already" : "the unit is not suspended";
            return false;
        }
        // Must be set before AskIdleLocked runs below, since the query asks programs to freeze
        // only while the unit is suspended.
        suspended_ = suspend;
        ++powerEvents_;
        history_.Add(Now(), "power", state);
        const std::vector<uint8_t> record =
            proto::PowerRecord(state, suspend ? kPowerStateSuspend : kPowerStateOn);
        size_t told = 0;
        for (const auto& entry : programs_) {
            // A program that has not joined takes no events yet, so it is neither told nor
            // counted.
            if (entry.second.joined) {
                out.emplace_back(entry.first,
                                 EventFrame(proto::Op::kPowerEvent, proto::EncodeBytes(record)));
                ++told;
            }
        }
        Log("power: %s (told %zu program%s)", state.c_str(), told, told == 1 ? "" : "s");
        if (suspend) {
            fingerDown_ = false;
            // Each program freezes once it has taken the notification and
            // rests.
            AskIdleLocked(&out);
        } else {
            // The notification is queued before the thaw: what it wakes runs
            // first, the programs' time-outs once they wait again.
            for (auto& entry : programs_) {
                if (entry.second.joined) {
                    out.emplace_back(entry.first, EventFrame(proto::Op::kThawEvent, {}));
                    // Cleared here at once, without waiting for the program's next report.
                    entry.second.report.frozen = false;
                }
            }
            // A query still open asked to freeze: it is asked again without.
            if (query_ != 0) {
                AskIdleLocked(&out);
            }
        }
        ScreenChanged();
    }
    Deliver(&out);
    return true;
}

// With several front ends connected, the one with the highest connection id wins. It must have
// said hello and own a window.
ConnId Unit::FrontEndLocked() const {
    ConnId best = 0;
    for (const auto& entry : programs_) {
        if (entry.second.hello && entry.second.hasWindow &&
            IsFrontEndProgram(entry.second.program)) {
            best = entry.first;
        }
    }
    return best;
}

bool Unit::Focus(const std::string& to, std::string* error) {
    Outbox out;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (to == "home") {
            SetFocusLocked(0, &out);
        } else if (to == "frontend") {
            const ConnId fe = FrontEndLocked();
            if (fe == 0) {
                *error = "no front end window";
                return false;
            }
            // Raising and focusing go together, as in Touch, so the window that gets the focus is
            // also the one on top. Going home changes no window's place in the order.
            programs_[fe].window.raised = nextRaise_++;
            SetFocusLocked(fe, &out);
        } else {
            *error = "to must be \"home\" or \"frontend\"";
            return false;
        }
        ScreenChanged();
    }
    Deliver(&out);
    return true;
}

// At 800 by 480 the icon is 100 wide and high at 50,60; screens narrower than 384 get the minimum
// of 48. It reads only options_, so Touch can call it with the lock held.
Rect Unit::HomeIcon() const {
    // The launcher's icon: a square in the home screen's first slot.
    Rect r;
    r.w = std::max(48, options_.width / 8);
    r.h = r.w;
    r.x = options_.width / 16;
    r.y = options_.height / 8;
    return r;
}

}  // namespace headunit
