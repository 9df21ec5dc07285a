// The bench's own requests: reset the unit (a fresh disk and a new boot),
// restart the front end, and the OSD buttons with where taps reach them.
#include <httplib.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <thread>

#include "platform/handle.h"
#include "platform/portable/control.h"
#include "platform/sync.h"
#include "sim/headunit/api_requests.h"
#include "sim/headunit/files.h"
#include "sim/headunit/http_server.h"
#include "sim/headunit/log.h"
#include "sim/headunit/osd_buttons.h"
#include "sim/headunit/processes.h"
#include "sim/headunit/replies.h"
#include "sim/headunit/simulator.h"
#include "sim/headunit/ui_mode.h"
#include "sim/headunit/unit.h"

namespace headunit {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// In milliseconds; Reset and RestartFrontEnd both pass it to processes_->End.
constexpr int kGraceMs = 2000;
// How long a front end gets to leave by its exit event before it is ended.
constexpr auto kExitWait = std::chrono::seconds(3);

// Sets a named event of the unit; true when some program held it.
bool SetUnitEvent(const char* name) {
    const plat::Handle h = plat::CreateEvent(name, false, false);
    if (h == plat::kNullHandle) {
        return false;
    }
    // Read straight after CreateEvent, because a later platform call may replace the last error.
    // The code marks an event that was there before this call, which means some program had it
    // open.
    const bool existed = plat::GetLastError() == plat::ERROR_ALREADY_EXISTS;
    plat::SetEvent(h);
    plat::CloseHandle(h);
    return existed;
}

}  // namespace

// Reduces the state JSON to the three facts InferUiMode needs besides the OSD. s must already hold
// the "frontend" and "unit" parts, because operator[] on a const object does not add missing keys.
json Simulator::UiMode(const json& s) {
    FrontEndView view;
    view.running = s["frontend"]["running"].get<bool>();
    const json& w = s["frontend"]["window"];
    // Visible alone is not enough: a window with a width or height of 0 covers nothing and does
    // not count as foreground.
    view.foreground = w["visible"].get<bool>() && w["w"].get<int>() > 0 && w["h"].get<int>() > 0;
    view.suspended = s["unit"]["power"] == "suspend";
    return InferUiMode(unit_->Osd(), view);
}

bool Simulator::Reset(std::string* error) {
    // Shared with RestartFrontEnd, so a restart cannot launch a program while the disk is being
    // wiped. The later order matters as well: programs end before their files go, and the disk is
    // laid out before the unit reboots and its start list runs.
    std::lock_guard<std::mutex> lock(resetMutex_);
    const fs::path root = plat::host::DiskRoot();
    std::error_code ec;
    // Only a disk this simulator laid out is wiped.
    if (!fs::is_directory(root / "Apps" / "Orvetta", ec)) {
        *error = root.string() + " does not look like a unit's disk (no Apps/Orvetta): not wiped";
        return false;
    }
    Log("reset: ending every program");
    // The predicate accepts each pid, so this is not limited to front ends.
    processes_->End(kGraceMs, [](int32_t) { return true; });
    for (const auto& entry : fs::directory_iterator(root, ec)) {
        // Removes what lies in the root, while the root directory itself stays.
        fs::remove_all(entry.path(), ec);
        if (ec) {
            *error = "cannot remove " + entry.path().string() + ": " + ec.message();
            return false;
        }
    }
    std::vector<std::string> log;
    if (!PrepareDisk(root.string(), options_.assets, options_.programs, &log, error)) {
        return false;
    }
    for (const std::string& line : log) {
        Log("disk: %s", line.c_str());
    }
    unit_->Reboot();
    processes_->Boot(HostPath(kStartList));
    // true moves the screen counter along with the state counter, and the call wakes whoever
    // sleeps in Changes::Wait. It comes last so that they find the new boot.
    changes_.Bump(true);
    return true;
}

bool Simulator::RestartFrontEnd(int32_t* pid, std::string* error) {
    std::lock_guard<std::mutex> lock(resetMutex_);
    // The pids are noted before the exit event is set, and the forced end below goes by this list.
    // With no front end running, the function goes straight to the launch.
    const std::vector<int32_t> running = processes_->RunningFrontEnds();
    if (!running.empty()) {
        Log("restart: the exit event for the front end");
        SetUnitEvent("__Orvetta_exit__");
        const auto deadline = std::chrono::steady_clock::now() + kExitWait;
        // Checks every 20 ms and goes on as soon as no front end is left, so the full 3 seconds
        // pass only when one does not leave. The steady clock keeps changes of the system time out
        // of the deadline.
        while (!processes_->RunningFrontEnds().empty() &&
               std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        const std::set<int32_t> left(running.begin(), running.end());
        // Matches the noted pids alone, so a front end that started during the wait is not ended.
        // If all have left by themselves, the list matches nothing that still runs.
        processes_->End(kGraceMs, [&](int32_t p) { return left.count(p) != 0; });
    }
    return processes_->Launch(kFrontEnd, "", "api", pid, error);
}

// The handlers capture this, so the Simulator has to outlive the server's use of them.
void Simulator::BenchRoutes() {
    httplib::Server& svr = *http_;
    svr.Get("/api/overlay", [this](const httplib::Request&, httplib::Response& res) {
        json buttons = json::array();
        for (const OsdButton& b : ShownButtons(unit_->Osd(), unit_->Width(), unit_->Height())) {
            buttons.push_back({{"window", b.window},
                               {"id", b.id},
                               {"name", b.name},
                               {"x", b.x},
                               {"y", b.y},
                               {"w", b.w},
                               {"h", b.h}});
        }
        Reply(res, 200, {{"buttons", buttons}});
    });
    svr.Get("/api/marks", [this](const httplib::Request& req, httplib::Response& res) {
        uint64_t since = 0;
        if (!SinceOf(req, res, &since)) {
            return;
        }
        json marks = json::array();
        // Starts as the caller's own number, so an empty answer hands the same position back. With
        // since 5 and marks 6 and 7, next is 7, ready to be sent as the following "since".
        uint64_t next = since;
        for (const PathMarks::Mark& m : unit_->Marks().Since(since, 1000)) {
            marks.push_back(
                {{"n", m.n}, {"ns", m.ns}, {"kind", MarkName(m.kind)}, {"detail", m.detail}});
            next = m.n;
        }
        Reply(res, 200, {{"marks", marks}, {"next", next}});
    });
    svr.Post("/api/reset", [this](const httplib::Request&, httplib::Response& res) {
        std::string why;
        // Runs within the request, so the answer comes after the new boot has been started. A
        // failure is answered with 409 and the reason.
        if (!Reset(&why)) {
            Refuse(res, 409, why);
            return;
        }
        Reply(res, 200, {{"ok", true}});
    });
    svr.Post("/api/restart", [this](const httplib::Request&, httplib::Response& res) {
        int32_t pid = 0;
        std::string why;
        if (!RestartFrontEnd(&pid, &why)) {
            Refuse(res, 409, why);
            return;
        }
        Reply(res, 200, {{"ok", true}, {"pid", pid}});
    });
}

}  // namespace headunit
