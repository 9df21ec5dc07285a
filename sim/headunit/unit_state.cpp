// What the API reads of the unit: its state, the serial log, the OSD's
// cells and what the screen is made of.
#include <algorithm>

#include "sim/headunit/devices.h"
#include "sim/headunit/unit.h"
#include "sim/headunit/unit_frames.h"
#include "sim/scene/module_stamp.h"

namespace headunit {

using nlohmann::json;

// Builds the full report in one hold of mutex_, so its parts all describe the same moment. The
// camera is brought up to now first, because the module state and the packet counts are read from
// it further down.
json Unit::State() {
    std::lock_guard<std::mutex> lock(mutex_);
    const uint64_t now = Now();
    camera_.Advance(now);
    cameraChanges_ = camera_.Changes();
    json state;
    state["unit"] = {{"power", suspended_ ? "suspend" : "on"},
                     {"uptime_ms", now},
                     {"screen", {{"w", options_.width}, {"h", options_.height}}},
                     {"power_events", powerEvents_},
                     {"history", history_.Json()}};
    json module = {{"power", dvr_.power()}, {"display", dvr_.display()}, {"led", dvr_.led()}};
    FillModuleState(camera_.State(), &module);
    state["module"] = module;
    json history = json::array();
    const auto& h = dvr_.history();
    // Only the last 32 entries go out, oldest first: with 40 entries the loop starts at 8, with 5
    // it starts at 0. The size is compared before subtracting because it is unsigned, and 5 - 32
    // would wrap to a huge index.
    for (size_t i = h.size() > 32 ? h.size() - 32 : 0; i < h.size(); ++i) {
        history.push_back({{"t_ms", h[i].unitMs}, {"what", h[i].what}, {"value", h[i].value}});
    }
    state["dvr"] = {{"requests", dvr_.requests()}, {"history", history}};
    json windows = json::array();
    json byPid = json::object();
    for (const auto& entry : programs_) {
        const Program& p = entry.second;
        // A connection that has not said hello is left out of both lists.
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
        // Two connections with the same pid both stay in the programs list, but here the later one
        // replaces the earlier.
        byPid[std::to_string(p.pid)] = program;
    }
    state["programs"] = windows;
    state["by_pid"] = byPid;
    const std::string focus = FocusNameLocked(focus_);
    state["focus"] = focus;
    const Rect icon = HomeIcon();
    state["shell"] = {{"taskbar_visible", taskbarVisible_},
                      {"sip_visible", sipVisible_},
                      {"home_icon", {{"x", icon.x}, {"y", icon.y}, {"w", icon.w}, {"h", icon.h}}}};
    json osd = json::array();
    for (uint8_t id : osdsim::OsdEngine::kWindowOrder) {
        osdsim::OsdEngine::Window w;
        // Disabled windows are listed too, with their flag; Summary and OsdCells leave them out.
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
    state["gps"] = GpsJson(gps_, suspended_, gpsPlugged_, gpsGarble_);
    if (boxes_.empty()) {
        state["message_box"] = nullptr;
    } else {
        // The box at the front is the one described, and waiting counts it as well: a single open
        // box gives 1, not 0.
        state["message_box"] = {{"text", boxes_.front().text},
                                {"caption", boxes_.front().caption},
                                {"type", boxes_.front().type},
                                {"waiting", boxes_.size()}};
    }
    state["sound"] = {{"clicks", clicks_}, {"speaker", speaker_}, {"last", lastSound_}};
    return state;
}

json Unit::Summary() {
    // Copied under the lock, the JSON built after it: the programs'
    // requests wait for the lock, not for the summary.
    struct Shown {
        // Plain values rather than pointers into programs_, since the list is read after the lock
        // is released, when a program may already have gone.
        int32_t pid;
        bool visible;
        int32_t w;
        int32_t h;
        bool focus;
    };
    std::vector<Shown> shown;
    std::vector<uint8_t> osd;
    camsim::Counters packets;
    std::string focus;
    // These have no initial values: the locked block below must assign each one before the JSON
    // reads it, so a new field needs its line there too.
    bool suspended, power, display, recording, playback, taskbar, sip, box;
    uint32_t led;
    uint64_t clicks;
    uint64_t screen;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        camera_.Advance(Now());
        cameraChanges_ = camera_.Changes();
        const camsim::ModuleState& module = camera_.State();
        for (const auto& entry : programs_) {
            const Program& p = entry.second;
            if (p.hello) {
                shown.push_back({p.pid, p.window.visible, p.window.rect.w, p.window.rect.h,
                                 focus_ == entry.first});
            }
        }
        for (uint8_t id : osdsim::OsdEngine::kWindowOrder) {
            osdsim::OsdEngine::Window w;
            // Only the ids of enabled windows are kept, so a window that exists but is off looks
            // the same here as one that does not exist.
            if (osd_.GetWindow(id, &w) && w.enabled) {
                osd.push_back(w.id);
            }
        }
        packets = camera_.Count();
        focus = FocusNameLocked(focus_);
        suspended = suspended_;
        power = dvr_.power();
        display = dvr_.display();
        led = dvr_.led();
        recording = module.recording;
        playback = module.inPlayback;
        taskbar = taskbarVisible_;
        sip = sipVisible_;
        box = !boxes_.empty();
        clicks = clicks_;
        // Read with the state it shows: a change of the picture is counted
        // under this lock, so the summary never shows the new count with the
        // state before it (or the other way round).
        screen = changes_->Screen();
    }
    json byPid = json::object();
    for (const Shown& p : shown) {
        // Keyed by pid as in State: of two connections with one pid, the later entry is the one
        // that remains.
        byPid[std::to_string(p.pid)] = {
            {"window", {{"visible", p.visible}, {"w", p.w}, {"h", p.h}}}, {"focus", p.focus}};
    }
    const Rect icon = HomeIcon();
    return {{"power", suspended ? "suspend" : "on"},
            {"module",
             {{"power", power},
              {"display", display},
              {"led", led},
              {"recording", recording},
              {"playback", playback}}},
            {"focus", focus},
            {"shell",
             {{"taskbar_visible", taskbar},
              {"sip_visible", sip},
              {"home_icon", {{"x", icon.x}, {"y", icon.y}, {"w", icon.w}, {"h", icon.h}}}}},
            {"osd", osd},
            {"packets", PacketCounts(packets)},
            {"message_box", box},
            {"clicks", clicks},
            {"screen", screen},
            {"by_pid", byPid}};
}

// One pid can have several connections, so all that match are returned. The list is a snapshot: a
// connection in it may end as soon as the lock is released, and a caller must be ready for that.
std::vector<ConnId> Unit::ConnectionsOf(int32_t pid) const {
    std::vector<ConnId> conns;
    if (pid <= 0) {
        return conns;  // a program that has not said its pid yet
    }
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& entry : programs_) {
        if (entry.second.pid == pid) {
            conns.push_back(entry.first);
        }
    }
    return conns;
}

// One entry per connection that has said hello, so a pid with two such connections appears twice.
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

// Returns the serial log after since, in a form made for polling: the caller passes next back as
// the following since. The camera is advanced first so that bursts due by now are already in the
// log.
json Unit::Serial(uint64_t since, size_t limit) {
    std::lock_guard<std::mutex> lock(mutex_);
    camera_.Advance(Now());
    cameraChanges_ = camera_.Changes();
    json bursts = BurstsJson(camera_.LogSince(since), limit);
    // The number of the last burst actually returned, not of the last one logged, so a reply
    // shortened by limit does not move the caller past bursts it never got. With nothing new,
    // since comes back unchanged: asked from 7, next is 7.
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
                // Cells are stored row by row: with 10 columns, row 2 and column 3 give index 23.
                const size_t i = static_cast<size_t>(r) * w.columns + static_cast<size_t>(c);
                // A window may hold fewer cells than rows times columns. With 2 rows of 4 columns
                // and 6 cells, the second row ends after indexes 4 and 5; rows wholly past the end
                // come out empty, so the number of rows still matches.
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

// Gathers what a picture of the screen is made from, as copies the caller can draw from without
// the lock.
ScreenInputs Unit::GetScreenInputs() {
    std::lock_guard<std::mutex> lock(mutex_);
    ScreenInputs in;
    in.width = options_.width;
    in.height = options_.height;
    in.suspended = suspended_;
    in.unitMs = Now();
    // These point into programs_, which is sound only while the lock is held; the rectangles are
    // copied out before it is released.
    std::vector<const Window*> shown;
    for (const auto& entry : programs_) {
        const Window& w = entry.second.window;
        // A window with no area is left out even when visible; OnWindowPos turns negative sizes
        // into 0, so those end up here too.
        if (entry.second.hello && w.visible && w.rect.w > 0 && w.rect.h > 0) {
            shown.push_back(&w);
        }
    }
    // Lowest raised first, so the window brought forward last is at the end of the list.
    // OnWindowShow and OnWindowForeground hand out the rising numbers; windows with equal numbers
    // have no fixed order.
    std::sort(shown.begin(), shown.end(),
              [](const Window* a, const Window* b) { return a->raised < b->raised; });
    for (const Window* w : shown) {
        in.windows.push_back(w->rect);
    }
    in.taskbarVisible = taskbarVisible_;
    in.homeIcon = HomeIcon();
    // The camera's picture needs both the module's power and its display on.
    in.cameraPicture = dvr_.power() && dvr_.display();
    in.scene = scenesim::SceneFromModule(camera_.State(), in.cameraPicture);
    // Set after the scene is assigned, since that assignment replaces the whole scene and would
    // wipe the time. It is the same reading as in.unitMs, so both carry one clock value.
    in.scene.unitMs = in.unitMs;
    return in;
}

}  // namespace headunit
