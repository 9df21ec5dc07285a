#include "sim/headunit/unit.h"

#include <strings.h>

#include <algorithm>

#include "platform/clock.h"
#include "platform/host/control.h"
#include "platform/window.h"
#include "sim/headunit/log.h"
#include "sim/scene/module_stamp.h"

namespace headunit {

namespace proto = plat::host::proto;
using nlohmann::json;

namespace {

constexpr uint32_t kWaveSpeakerMessage = 521;
// Power manager flags of the notification record.
constexpr uint32_t kPowerStateOn = 0x00010000;
constexpr uint32_t kPowerStateSuspend = 0x00200000;

std::string FileName(const std::string& path) {
    const size_t cut = path.find_last_of("\\/");
    return cut == std::string::npos ? path : path.substr(cut + 1);
}

proto::Frame Event(proto::Op op, std::vector<uint8_t> body) {
    proto::Frame f;
    f.op = static_cast<uint16_t>(op);
    f.id = 0;
    f.body = std::move(body);
    return f;
}

bool SameText(const std::string& a, const char* b) {
    return strcasecmp(a.c_str(), b) == 0;
}

}  // namespace

bool IsFrontEndProgram(const std::string& path) {
    return SameText(FileName(path), "QZOrvetta.exe");
}

namespace {

camsim::ModuleOptions ModuleAtLocalTime() {
    camsim::ModuleOptions options;
    // The gap that ends a short burst is at least 40 ms of host time, so a
    // sped-up unit does not split bursts over ordinary scheduling delays.
    const double speed = plat::host::ClockSpeed();
    if (speed > 1.0) {
        options.quietGapMs = static_cast<uint64_t>(40.0 * speed + 0.5);
    }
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

void Unit::Connected(ConnId conn, int32_t pid) {
    std::lock_guard<std::mutex> lock(mutex_);
    programs_[conn].pid = pid;
}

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
    Outbox out;
    bool deferred = false;
    Frame reply;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        Program& p = programs_[conn];
        reply = HandleLocked(conn, p, request, &deferred, &out);
    }
    Deliver(&out);
    if (deferred) {
        return std::nullopt;
    }
    return reply;
}

proto::Frame Unit::HandleLocked(ConnId conn, Program& p, const Frame& request, bool* deferred,
                                Outbox* out) {
    const uint16_t op = request.op;
    auto bad = [&]() {
        Log("program %d: %s does not decode (%zu bytes)", p.pid, proto::OpName(op),
            request.body.size());
        return proto::MakeReply(op, request.id, proto::Status::kBadRequest);
    };
    auto ok = [&](const std::vector<uint8_t>& payload = {}) {
        return proto::MakeReply(op, request.id, proto::Status::kOk, payload);
    };
    if ((op & proto::kReplyBit) != 0 || op >= 0x4000) {
        Log("program %d: unexpected %s from a program", p.pid, proto::OpName(op));
        return proto::MakeReply(op & ~proto::kReplyBit, request.id, proto::Status::kUnknownOp);
    }
    if (!p.hello && op != static_cast<uint16_t>(proto::Op::kHello)) {
        Log("program %d: %s before the hello", p.pid, proto::OpName(op));
        return proto::MakeReply(op, request.id, proto::Status::kNotReady);
    }
    switch (static_cast<proto::Op>(op)) {
        case proto::Op::kHello: {
            proto::Hello hello;
            if (!proto::Decode(request.body, &hello)) {
                return bad();
            }
            if (hello.version != proto::kVersion) {
                Log("program %d: protocol version %u refused (unit speaks %u)", p.pid,
                    hello.version, proto::kVersion);
                return proto::MakeReply(op, request.id, proto::Status::kBadVersion);
            }
            if (p.pid == 0) {
                p.pid = static_cast<int32_t>(hello.pid);
            }
            p.program = hello.program;
            p.hello = true;
            Log("program %d (%s) connected", p.pid, p.program.c_str());
            if (onHello_) {
                onHello_(p.pid, p.program);
            }
            if (IsFrontEndProgram(p.program)) {
                camera_.ResetSequence();
            }
            changes_->Bump();
            proto::HelloReply answer;
            answer.screenWidth = options_.width;
            answer.screenHeight = options_.height;
            return ok(proto::Encode(answer));
        }
        case proto::Op::kDriverOpen: {
            proto::DriverOpen m;
            if (!proto::Decode(request.body, &m)) {
                return bad();
            }
            int32_t device = -1;
            if (SameText(m.name, "DVR1:") || SameText(m.name, "OSD1:")) {
                device = nextDevice_++;
                devices_[device] = Device{
                    conn, SameText(m.name, "DVR1:") ? Device::Kind::kDvr : Device::Kind::kOsd};
            }
            Log("program %d: open %s -> %d", p.pid, m.name.c_str(), device);
            return ok(proto::EncodeI32(device));
        }
        case proto::Op::kDriverIoControl: {
            plat::host::DriverRequest m;
            if (!proto::Decode(request.body, &m)) {
                return bad();
            }
            auto it = devices_.find(m.device);
            if (it == devices_.end() || it->second.conn != conn) {
                Log("program %d: request 0x%x on device %d, which it has not open", p.pid, m.code,
                    m.device);
                return proto::MakeReply(op, request.id, proto::Status::kFailed);
            }
            plat::host::DriverReply reply;
            if (it->second.kind == Device::Kind::kDvr) {
                const uint64_t now = Now();
                const bool powerBefore = dvr_.power();
                const bool displayBefore = dvr_.display();
                reply = dvr_.Handle(m, static_cast<int64_t>(now));
                if (reply.ok && m.code == sim::DvrDevice::kSetPower) {
                    camera_.SetPower(dvr_.power(), now);
                }
                if (powerBefore != dvr_.power()) {
                    Log("module power %s", dvr_.power() ? "on" : "off");
                }
                if (displayBefore != dvr_.display()) {
                    Log("camera picture %s", dvr_.display() ? "on" : "off");
                }
                ScreenChanged();
            } else {
                reply = osd_.Execute(m);
                for (const std::string& why : osd_.TakeRefusals()) {
                    Log("OSD1: refused %s", why.c_str());
                }
                if (m.code != osdsim::OsdEngine::kGetCellAttr) {
                    ScreenChanged();
                }
            }
            if (reply.out.size() > m.outSize) {
                reply.out.resize(m.outSize);
            }
            return ok(proto::Encode(reply));
        }
        case proto::Op::kDriverClose: {
            int32_t device;
            if (!proto::DecodeI32(request.body, &device)) {
                return bad();
            }
            auto it = devices_.find(device);
            if (it == devices_.end() || it->second.conn != conn) {
                return proto::MakeReply(op, request.id, proto::Status::kFailed);
            }
            devices_.erase(it);
            return ok();
        }
        case proto::Op::kWindowShow: {
            int32_t command;
            if (!proto::DecodeI32(request.body, &command)) {
                return bad();
            }
            p.hasWindow = true;
            if (command == plat::SW_HIDE) {
                p.window.visible = false;
                if (focus_ == conn) {
                    SetFocusLocked(0, out);
                }
            } else {
                p.window.visible = true;
                p.window.raised = nextRaise_++;
                if (!p.window.shownOnce) {
                    // The dialog gives itself its first focus: no event.
                    p.window.shownOnce = true;
                    if (focus_ != conn && focus_ != 0 && programs_.count(focus_) != 0) {
                        out->emplace_back(focus_,
                                          Event(proto::Op::kFocusEvent, proto::EncodeFlag(false)));
                    }
                    focus_ = conn;
                } else {
                    SetFocusLocked(conn, out);
                }
            }
            ScreenChanged();
            return ok();
        }
        case proto::Op::kWindowPos: {
            proto::WindowPos m;
            if (!proto::Decode(request.body, &m)) {
                return bad();
            }
            p.hasWindow = true;
            Rect& r = p.window.rect;
            if ((m.flags & plat::SWP_NOMOVE) == 0) {
                r.x = m.x;
                r.y = m.y;
            }
            if ((m.flags & plat::SWP_NOSIZE) == 0) {
                r.w = m.cx > 0 ? m.cx : 0;
                r.h = m.cy > 0 ? m.cy : 0;
            }
            if ((m.flags & plat::SWP_SHOWWINDOW) != 0) {
                p.window.visible = true;
            }
            if ((m.flags & plat::SWP_HIDEWINDOW) != 0) {
                p.window.visible = false;
                if (focus_ == conn) {
                    SetFocusLocked(0, out);
                }
            }
            ScreenChanged();
            return ok();
        }
        case proto::Op::kWindowForeground:
        case proto::Op::kWindowActive: {
            if (!proto::DecodeEmpty(request.body)) {
                return bad();
            }
            p.hasWindow = true;
            p.window.raised = nextRaise_++;
            SetFocusLocked(conn, out);
            ScreenChanged();
            return ok();
        }
        case proto::Op::kWindowUpdate:
            if (!proto::DecodeEmpty(request.body)) {
                return bad();
            }
            return ok();
        case proto::Op::kFindTopLevel: {
            std::string name;
            if (!proto::DecodeString(request.body, &name)) {
                return bad();
            }
            return ok(
                proto::EncodeFlag(SameText(name, "HHTaskBar") || SameText(name, "SipWndClass")));
        }
        case proto::Op::kShowTopLevel: {
            proto::ShowTopLevel m;
            if (!proto::Decode(request.body, &m)) {
                return bad();
            }
            const bool show = m.command != plat::SW_HIDE;
            if (SameText(m.className, "HHTaskBar")) {
                taskbarVisible_ = show;
            } else if (SameText(m.className, "SipWndClass")) {
                sipVisible_ = show;
            } else {
                Log("program %d: no top-level window of class %s", p.pid, m.className.c_str());
                return proto::MakeReply(op, request.id, proto::Status::kFailed);
            }
            Log("program %d: %s %s", p.pid, m.className.c_str(), show ? "shown" : "hidden");
            ScreenChanged();
            return ok();
        }
        case proto::Op::kMessageBox: {
            proto::MessageBoxRequest m;
            if (!proto::Decode(request.body, &m)) {
                return bad();
            }
            Log("program %d: message box \"%s\" | \"%s\"", p.pid, m.caption.c_str(),
                m.text.c_str());
            boxes_.push_back(MessageBox{conn, request.id, m.text, m.caption, m.type});
            *deferred = true;
            changes_->Bump();
            return Frame{};
        }
        case proto::Op::kPlaySound: {
            proto::PlaySoundRequest m;
            if (!proto::Decode(request.body, &m)) {
                return bad();
            }
            ++clicks_;
            lastSound_ = m.path;
            changes_->Bump();
            return ok();
        }
        case proto::Op::kWaveMessage: {
            proto::WaveMessage m;
            if (!proto::Decode(request.body, &m)) {
                return bad();
            }
            if (m.message == kWaveSpeakerMessage) {
                speaker_ = m.param1 != 0;
                Log("speaker %s", speaker_ ? "on" : "off");
                changes_->Bump();
            }
            proto::Writer w;
            w.U32(0);
            return ok(w.bytes());
        }
        case proto::Op::kTouchEvent:
        case proto::Op::kFocusEvent:
        case proto::Op::kPowerEvent:
            break;
    }
    Log("program %d: unknown request 0x%04x", p.pid, op);
    return proto::MakeReply(op, request.id, proto::Status::kUnknownOp);
}

void Unit::SetFocusLocked(ConnId to, Outbox* out) {
    if (to == focus_) {
        return;
    }
    const ConnId from = focus_;
    focus_ = to;
    if (from != 0 && programs_.count(from) != 0) {
        out->emplace_back(from, Event(proto::Op::kFocusEvent, proto::EncodeFlag(false)));
    }
    if (to != 0) {
        out->emplace_back(to, Event(proto::Op::kFocusEvent, proto::EncodeFlag(true)));
    }
    changes_->Bump();
}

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
    }
    if (fingerDown_ && fingerConn_ == conn) {
        fingerDown_ = false;
        fingerConn_ = 0;
    }
    programs_.erase(it);
    ScreenChanged();
}

void Unit::FeedCamera(const uint8_t* data, size_t n) {
    std::lock_guard<std::mutex> lock(mutex_);
    camera_.Feed(data, n, Now());
    if (camera_.Changes() != cameraChanges_) {
        cameraChanges_ = camera_.Changes();
        changes_->Bump(dvr_.power() && dvr_.display());
    }
}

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
    const std::string due = gps_.BytesDue(Now());
    // A suspended receiver has no power: what falls due is never sent.
    return suspended_ ? std::string() : due;
}

bool Unit::GpsActive() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return gps_.Source() != gpssim::FeedSource::kNone;
}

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
            onIcon = fingerOnIcon_ && HomeIcon().Contains(x, y);
            if (hit != 0 && programs_.count(hit) == 0) {
                hit = 0;
            }
        } else {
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
            ev.x = x - p.window.rect.x;
            ev.y = y - p.window.rect.y;
            ev.down = down;
            out.emplace_back(hit, Event(proto::Op::kTouchEvent, proto::Encode(ev)));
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
        suspended_ = suspend;
        ++powerEvents_;
        const std::vector<uint8_t> record =
            proto::PowerRecord(state, suspend ? kPowerStateSuspend : kPowerStateOn);
        size_t told = 0;
        for (const auto& entry : programs_) {
            if (entry.second.hello) {
                out.emplace_back(entry.first,
                                 Event(proto::Op::kPowerEvent, proto::EncodeBytes(record)));
                ++told;
            }
        }
        Log("power: %s (told %zu program%s)", state.c_str(), told, told == 1 ? "" : "s");
        if (suspend) {
            fingerDown_ = false;
        }
        ScreenChanged();
    }
    Deliver(&out);
    return true;
}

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

bool Unit::AnswerMessageBox(int button, std::string* error) {
    Outbox out;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (boxes_.empty()) {
            *error = "no message box is open";
            return false;
        }
        MessageBox box = boxes_.front();
        boxes_.pop_front();
        Log("message box \"%s\" answered with %d", box.caption.c_str(), button);
        out.emplace_back(box.conn,
                         proto::MakeReply(static_cast<uint16_t>(proto::Op::kMessageBox), box.id,
                                          proto::Status::kOk, proto::EncodeI32(button)));
        changes_->Bump();
    }
    Deliver(&out);
    return true;
}

Rect Unit::HomeIcon() const {
    // The launcher's icon: a square in the home screen's first slot.
    Rect r;
    r.w = std::max(48, options_.width / 8);
    r.h = r.w;
    r.x = options_.width / 16;
    r.y = options_.height / 8;
    return r;
}

json Unit::State() {
    std::lock_guard<std::mutex> lock(mutex_);
    const uint64_t now = Now();
    camera_.Advance(now);
    cameraChanges_ = camera_.Changes();
    json state;
    state["unit"] = {{"power", suspended_ ? "suspend" : "on"},
                     {"uptime_ms", now},
                     {"screen", {{"w", options_.width}, {"h", options_.height}}},
                     {"power_events", powerEvents_}};
    json module = {{"power", dvr_.power()}, {"display", dvr_.display()}, {"led", dvr_.led()}};
    FillModuleState(camera_.State(), &module);
    state["module"] = module;
    json history = json::array();
    const auto& h = dvr_.history();
    for (size_t i = h.size() > 32 ? h.size() - 32 : 0; i < h.size(); ++i) {
        history.push_back({{"t_ms", h[i].unitMs}, {"what", h[i].what}, {"value", h[i].value}});
    }
    state["dvr"] = {{"requests", dvr_.requests()}, {"history", history}};
    json windows = json::array();
    json byPid = json::object();
    for (const auto& entry : programs_) {
        const Program& p = entry.second;
        if (!p.hello) {
            continue;
        }
        json w = {{"x", p.window.rect.x},        {"y", p.window.rect.y},
                  {"w", p.window.rect.w},        {"h", p.window.rect.h},
                  {"visible", p.window.visible}, {"foreground", focus_ == entry.first}};
        json program = {{"pid", p.pid},
                        {"program", p.program},
                        {"has_window", p.hasWindow},
                        {"window", w},
                        {"focus", focus_ == entry.first}};
        windows.push_back(program);
        byPid[std::to_string(p.pid)] = program;
    }
    state["programs"] = windows;
    state["by_pid"] = byPid;
    std::string focus = "home";
    if (focus_ != 0) {
        auto it = programs_.find(focus_);
        if (it != programs_.end()) {
            focus = IsFrontEndProgram(it->second.program)
                        ? "frontend"
                        : "program:" + std::to_string(it->second.pid);
        }
    }
    state["focus"] = focus;
    const Rect icon = HomeIcon();
    state["shell"] = {{"taskbar_visible", taskbarVisible_},
                      {"sip_visible", sipVisible_},
                      {"home_icon", {{"x", icon.x}, {"y", icon.y}, {"w", icon.w}, {"h", icon.h}}}};
    json osd = json::array();
    for (uint8_t id : osdsim::OsdEngine::kWindowOrder) {
        osdsim::OsdEngine::Window w;
        if (osd_.GetWindow(id, &w)) {
            osd.push_back({{"id", w.id},
                           {"enabled", w.enabled},
                           {"x", w.x},
                           {"y", w.y},
                           {"rows", w.rows},
                           {"columns", w.columns}});
        }
    }
    state["osd"] = {{"windows", osd}, {"requests", osd_.Requests()}, {"refused", osd_.Refused()}};
    state["packets"] = PacketCounts(camera_.Count());
    state["gps"] = GpsJson(gps_, suspended_);
    if (boxes_.empty()) {
        state["message_box"] = nullptr;
    } else {
        state["message_box"] = {{"text", boxes_.front().text},
                                {"caption", boxes_.front().caption},
                                {"type", boxes_.front().type},
                                {"waiting", boxes_.size()}};
    }
    state["sound"] = {{"clicks", clicks_}, {"speaker", speaker_}, {"last", lastSound_}};
    return state;
}

std::vector<int32_t> Unit::ConnectedPids() const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<int32_t> pids;
    for (const auto& entry : programs_) {
        if (entry.second.hello) {
            pids.push_back(entry.second.pid);
        }
    }
    return pids;
}

json Unit::Serial(uint64_t since, size_t limit) {
    std::lock_guard<std::mutex> lock(mutex_);
    camera_.Advance(Now());
    cameraChanges_ = camera_.Changes();
    json bursts = BurstsJson(camera_.LogSince(since), limit);
    const uint64_t next = bursts.empty() ? since : bursts.back()["n"].get<uint64_t>();
    return {{"bursts", bursts}, {"next", next}, {"total", camera_.Count().entries}};
}

json Unit::OsdCells() const {
    json windows = json::array();
    for (uint8_t id : osdsim::OsdEngine::kWindowOrder) {
        osdsim::OsdEngine::Window w;
        if (!osd_.GetWindow(id, &w) || !w.enabled) {
            continue;
        }
        json rows = json::array();
        for (int r = 0; r < w.rows; ++r) {
            json row = json::array();
            for (int c = 0; c < w.columns; ++c) {
                const size_t i = static_cast<size_t>(r) * w.columns + static_cast<size_t>(c);
                if (i >= w.cells.size()) {
                    break;
                }
                const osdsim::OsdEngine::Cell& cell = w.cells[i];
                row.push_back({{"tile", cell.tile},
                               {"foreground", osdsim::RecordForeground(cell.attr)},
                               {"background", osdsim::RecordBackground(cell.attr)}});
            }
            rows.push_back(row);
        }
        windows.push_back({{"id", w.id},
                           {"x", w.x},
                           {"y", w.y},
                           {"rows", w.rows},
                           {"columns", w.columns},
                           {"cell_width", w.CellWidth()},
                           {"cell_height", w.CellHeight()},
                           {"cells", rows}});
    }
    return {{"windows", windows}};
}

ScreenInputs Unit::GetScreenInputs() {
    std::lock_guard<std::mutex> lock(mutex_);
    ScreenInputs in;
    in.width = options_.width;
    in.height = options_.height;
    in.suspended = suspended_;
    in.unitMs = Now();
    std::vector<const Window*> shown;
    for (const auto& entry : programs_) {
        const Window& w = entry.second.window;
        if (entry.second.hello && w.visible && w.rect.w > 0 && w.rect.h > 0) {
            shown.push_back(&w);
        }
    }
    std::sort(shown.begin(), shown.end(),
              [](const Window* a, const Window* b) { return a->raised < b->raised; });
    for (const Window* w : shown) {
        in.windows.push_back(w->rect);
    }
    in.taskbarVisible = taskbarVisible_;
    in.homeIcon = HomeIcon();
    in.cameraPicture = dvr_.power() && dvr_.display();
    in.scene = scenesim::SceneFromModule(camera_.State(), in.cameraPicture);
    in.scene.unitMs = in.unitMs;
    return in;
}

}  // namespace headunit
