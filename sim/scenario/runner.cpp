/*
 * Plays a scenario's steps against a unit reached over HTTP on the local host and reports the
 * outcome as a Result, which JUnit turns into XML. Run creates a Session and hands it the steps in
 * order; a Failed thrown at any depth ends the scenario and becomes its failure text. The steps
 * share cursors into the serial and console logs: an action moves the serial cursor up to the
 * present, and waits and expects move on from there. Deadlines count in the unit's own time, which
 * in lockstep moves on by the advances requested here.
 */
#include "sim/scenario/runner.h"

#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "sim/scenario/screen_check.h"
#include "sim/scene/png.h"

namespace scenario {

namespace {

using nlohmann::json;

// How often a wait looks again (host time; the deadline is in unit time).
constexpr auto kLookAgain = std::chrono::milliseconds(10);
// In lockstep a wait looks again after this much unit time.
constexpr uint64_t kLockstepLookMs = 50;
// A pause of unit time is moved on in advances of at most this much, so
// that no single request runs long.
constexpr uint64_t kLockstepLongestAdvanceMs = 10000;
// A baseline larger than this is not a screen's picture.
constexpr std::streamsize kMaxBaselineBytes = 64 << 20;

// Thrown to end the scenario and caught in Run. timedOut is set only when the deadline in Wait
// passes, so that a timeout can be reported apart from a broken expectation.
struct Failed {
    std::string why;
    bool timedOut;
    int line = 0;  // a fail-if's own line; 0: the step's
};

// Turns a missing answer or a status other than 200 into Failed, so callers use the result
// unchecked. A body that is not valid JSON throws the json library's own exception instead, which
// Run catches as std::exception.
class Api {
  public:
    explicit Api(int port) : client_("127.0.0.1", port) {
        // A lockstep advance waits for every program to be idle (the unit
        // gives up on its own after its idle time-out).
        client_.set_read_timeout(60, 0);
        client_.set_connection_timeout(5, 0);
    }
    json Get(const std::string& path) { return json::parse(GetRaw(path)); }
    // Kept apart from Get because the screen's PNG comes back as bytes that must not be parsed as
    // JSON.
    std::string GetRaw(const std::string& path) {
        auto r = client_.Get(path);
        if (!r || r->status != 200) {
            throw Failed{
                "GET " + path + ": " +
                    (r ? std::to_string(r->status) + " " + r->body : std::string("no answer")),
                false};
        }
        return r->body;
    }
    json Post(const std::string& path, const json& body) {
        auto r = client_.Post(path, body.dump(), "application/json");
        if (!r || r->status != 200) {
            throw Failed{
                "POST " + path + ": " +
                    (r ? std::to_string(r->status) + " " + r->body : std::string("no answer")),
                false};
        }
        return json::parse(r->body);
    }

  private:
    httplib::Client client_;
};

// What the one-second tick sends by itself: not a command of a step.
bool IsTickPacket(const std::string& name) {
    // Only the command check of Expect and Record leave these out. A wait-for or fail-if on a
    // command still sees them, so a step can wait for TIME.
    return name == "POSITION" || name == "TIME" || name == "LANGUAGE";
}

// Strings lose their JSON quotes so that they compare equal to the scenario's plain text; other
// values keep their JSON form, such as true or 3.
std::string Value(const json& v) {
    return v.is_string() ? v.get<std::string>() : v.dump();
}

// The ids come back sorted, so Expect can compare them with its own sorted list whatever order the
// state names the windows in.
std::vector<int> ShownWindows(const json& state) {
    std::vector<int> out;
    for (const json& w : state["osd"]["windows"]) {
        if (w["enabled"].get<bool>()) {
            out.push_back(w["id"].get<int>());
        }
    }
    std::sort(out.begin(), out.end());
    return out;
}

std::string Join(const std::vector<std::string>& v) {
    std::string out;
    for (const std::string& s : v) {
        out += (out.empty() ? "" : " ") + s;
    }
    return out.empty() ? "nothing" : out;
}

// The console's end, looked for from line from on.
uint64_t ConsoleEnd(Api* api, uint64_t from) {
    // The log comes in pages, so the walk follows next until a page has no lines. The cursor
    // returned is the one that gave the empty page.
    for (;;) {
        const json c = api->Get("/api/console?since=" + std::to_string(from));
        if (c["lines"].empty()) {
            return from;
        }
        from = c["next"].get<uint64_t>();
    }
}

std::string Folder(const std::string& file) {
    const size_t slash = file.rfind('/');
    return slash == std::string::npos ? "." : file.substr(0, slash);
}

std::string Stem(const std::string& file) {
    // The folder is cut off first so that a dot in a folder's name is not taken for the extension:
    // a.b/boot.txt gives boot. A name whose only dot comes first, such as .boot, stays whole.
    const size_t slash = file.rfind('/');
    std::string name = slash == std::string::npos ? file : file.substr(slash + 1);
    const size_t dot = name.rfind('.');
    return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

bool ReadFile(const std::string& path, std::string* out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return false;
    }
    // One byte more than the limit is asked for, which tells a file of exactly 67108864 bytes
    // (accepted) from a longer one (refused) without reading the rest of it.
    std::string text(static_cast<size_t>(kMaxBaselineBytes) + 1, '\0');
    in.read(&text[0], kMaxBaselineBytes + 1);
    text.resize(static_cast<size_t>(in.gcount()));
    *out = std::move(text);
    // A file shorter than the request sets the stream's eof and fail bits, which is the normal
    // case here; bad() is true only for a real read error.
    return !in.bad() && out->size() <= static_cast<size_t>(kMaxBaselineBytes);
}

void WritePng(const std::string& path, const Image& image) {
    std::string error;
    if (!scenesim::WritePngFile(path, image.rgb.data(), image.width, image.height, &error)) {
        throw Failed{"cannot write " + path + ": " + error, false};
    }
}

// A pattern that ends the run at once, looked for from where it was set.
struct FailIf {
    Step step;
    // These cursors are the fail-if's own. It neither uses up bursts or lines that a later wait
    // needs, nor misses those that a wait has already passed.
    uint64_t serialAt;
    uint64_t consoleAt;
};

class Session {
  public:
    Session(const Scenario& scenario, const RunOptions& options)
        : scenario_(scenario), options_(options), api_(options.port) {
        serialAt_ = options.serialFrom;
        firstSerial_ = serialAt_;
        recordedAt_ = serialAt_;
        consoleAt_ = options.consoleFrom;
        // This is the constructor's first request, so a unit that does not answer fails here,
        // before any step has run.
        startMs_ = UnitMs();
    }

    uint64_t UnitMs() { return api_.Get("/api/clock")["unit_ms"].get<uint64_t>(); }
    uint64_t Elapsed() { return UnitMs() - startMs_; }

    void Do(const Step& s) {
        if (s.kind != StepKind::kWaitFor && s.kind != StepKind::kExpect &&
            s.kind != StepKind::kFailIf) {
            // What an action causes is looked for from here on.
            const json state = api_.Get("/api/state");
            // Read before the action is sent, so whatever the action causes has a higher number
            // than the cursor. With the cursor at 40 and 52 entries, the next look starts after
            // burst 52; max keeps the cursor from ever going back. Waits, expects and fail-ifs
            // skip this, so a chain of waits goes on from the last match.
            serialAt_ = std::max(serialAt_, state["packets"]["entries"].get<uint64_t>());
        }
        switch (s.kind) {
            case StepKind::kTap:
                Tap(s);
                break;
            case StepKind::kPress:
            case StepKind::kRelease:
                api_.Post("/api/touch",
                          {{"x", s.x}, {"y", s.y}, {"down", s.kind == StepKind::kPress}});
                break;
            case StepKind::kPower:
                api_.Post("/api/power", {{"state", s.value}});
                break;
            case StepKind::kLaunch:
                api_.Post("/api/launch", {{"program", s.value}, {"args", s.args}});
                break;
            case StepKind::kFocus:
                api_.Post("/api/focus", {{"to", s.value}});
                break;
            case StepKind::kSignal:
                api_.Post("/api/signal", {{"event", s.value}});
                break;
            case StepKind::kGps:
                api_.Post("/api/gps", {{"source", s.value}});
                break;
            case StepKind::kWaitFor:
                Wait(s);
                break;
            case StepKind::kExpect:
                Expect(s);
                break;
            case StepKind::kFailIf:
                // Only what comes after this step counts against the fail-if. consoleAt_ merely
                // gives the search for the end a later starting point and is not moved, so later
                // console waits still find lines from before this step.
                failIfs_.push_back({s, CurrentSerialEnd(), ConsoleEnd(&api_, consoleAt_)});
                break;
        }
        if (options_.lockstep && s.kind != StepKind::kWaitFor && s.kind != StepKind::kExpect) {
            // What the action set off at this unit time is done before the
            // next step looks.
            Advance(0);
        }
        // Looks again with a fresh state after each step that succeeded, so a pattern set off by
        // the step fails the run here and not at some later wait.
        CheckFailIfs(api_.Get("/api/state"));
    }

    std::string SerialLog() {
        std::ostringstream out;
        // Starts from the scenario's first position and not from serialAt_, so the log holds every
        // burst of the run, whatever the steps have consumed.
        uint64_t since = firstSerial_;
        for (;;) {
            const json r = api_.Get("/api/serial?since=" + std::to_string(since));
            for (const json& b : r["bursts"]) {
                char line[256];
                // The temporary strings behind the c_str() pointers live until the end of this
                // full expression, so they stay valid during the call. A time of 12345 ms prints
                // as 12.345.
                std::snprintf(line, sizeof line, "%6llu %10.3f %-14s x%d %s\n",
                              static_cast<unsigned long long>(b["n"].get<uint64_t>()),
                              static_cast<double>(b["t_ms"].get<uint64_t>()) / 1000.0,
                              b["name"].get<std::string>().empty()
                                  ? "garbage"
                                  : b["name"].get<std::string>().c_str(),
                              b["copies"].get<int>(),
                              b["ok"].get<bool>() ? b["note"].get<std::string>().c_str()
                                                  : b["problem"].get<std::string>().c_str());
                out << line;
            }
            // A page with fewer than 1000 bursts is taken as the last one. The other readers of
            // the serial log rely on the same page size, so a change to it must reach all of them.
            if (r["bursts"].size() < 1000) {
                break;
            }
            since = r["next"].get<uint64_t>();
        }
        return out.str();
    }

  private:
    void Advance(uint64_t ms) { api_.Post("/api/clock", {{"advance_ms", ms}}); }

    uint64_t CurrentSerialEnd() {
        return api_.Get("/api/state")["packets"]["entries"].get<uint64_t>();
    }

    // Moves the unit on while waiting: in lockstep by unit time, else by
    // letting host time pass.
    void LetTimePass(uint64_t ms) {
        if (options_.lockstep) {
            Advance(ms);
        } else {
            // The amount asked for does not matter here: the unit's clock runs by itself, and Wait
            // reads it again on its next round.
            std::this_thread::sleep_for(kLookAgain);
        }
    }

    // The state passed in serves only mode and window patterns; command and console patterns fetch
    // their logs themselves from the fail-if's own cursors.
    void CheckFailIfs(const json& state) {
        for (FailIf& f : failIfs_) {
            const Step& p = f.step;
            bool seen = false;
            if (p.what == "command") {
                for (const auto& b : Bursts(f.serialAt)) {
                    // The cursor passes every burst, matching or not, so each is judged once and
                    // the next check asks only for newer ones.
                    f.serialAt = b.first;
                    seen = seen || b.second == p.pattern;
                }
            } else if (p.what == "console") {
                seen = ConsoleMatch(std::regex(p.pattern), &f.consoleAt);
            } else {
                seen = StateShows(p, state);
            }
            if (seen) {
                // Carries the fail-if's own line, so Run can name both the pattern that fired and
                // the step under way at the time.
                throw Failed{"fail-if " + p.what + " " + p.pattern + ": " + p.reason, false,
                             p.line};
            }
        }
    }

    bool StateShows(const Step& s, const json& state) {
        if (s.what == "mode") {
            return state["ui"]["mode"] == s.pattern;
        }
        // Whatever is not a mode is treated as a window id. A pattern that is not a number makes
        // std::stoi throw, which ends the scenario through Run's std::exception handler.
        const std::vector<int> shown = ShownWindows(state);
        return std::find(shown.begin(), shown.end(), std::stoi(s.pattern)) != shown.end();
    }

    // Looks for a console line from *at on; *at moves to the match, or to
    // the end when none matches.
    bool ConsoleMatch(const std::regex& re, uint64_t* at) {
        for (;;) {
            const json c = api_.Get("/api/console?since=" + std::to_string(*at));
            if (c["lines"].empty()) {
                return false;
            }
            for (const json& l : c["lines"]) {
                *at = l["n"].get<uint64_t>();
                if (std::regex_search(l["text"].get<std::string>(), re)) {
                    return true;
                }
            }
        }
    }

    void Tap(const Step& s) {
        int32_t x = s.x;
        int32_t y = s.y;
        if (!s.button.empty()) {
            std::vector<std::string> shown;
            bool found = false;
            const json overlay = api_.Get("/api/overlay");
            for (const json& b : overlay["buttons"]) {
                // The loop runs on after a match so that the names are complete for the error
                // message; the found flag makes the first button of that name win.
                shown.push_back(b["name"].get<std::string>());
                if (b["name"] == s.button && !found) {
                    found = true;
                    // Aims at the middle of the button, rounded down: x 10 and width 25 give 22.
                    x = b["x"].get<int32_t>() + b["w"].get<int32_t>() / 2;
                    y = b["y"].get<int32_t>() + b["h"].get<int32_t>() / 2;
                }
            }
            if (!found) {
                const json state = api_.Get("/api/state");
                throw Failed{"no button \"" + s.button + "\" shown (shown: " + Join(shown) +
                                 "; the page: " + state["ui"]["mode"].get<std::string>() + ")",
                             false};
            }
        }
        api_.Post("/api/tap", {{"x", x}, {"y", y}});
    }

    // Bursts after the cursor, names only (garbage as "garbage").
    std::vector<std::pair<uint64_t, std::string>> Bursts() { return Bursts(serialAt_); }
    std::vector<std::pair<uint64_t, std::string>> Bursts(uint64_t since) {
        std::vector<std::pair<uint64_t, std::string>> out;
        for (;;) {
            const json r = api_.Get("/api/serial?since=" + std::to_string(since));
            for (const json& b : r["bursts"]) {
                const std::string name = b["name"].get<std::string>();
                out.emplace_back(b["n"].get<uint64_t>(), name.empty() ? "garbage" : name);
            }
            if (r["bursts"].size() < 1000) {
                return out;
            }
            since = r["next"].get<uint64_t>();
        }
    }

    // A match consumes the log up to itself, so two waits for the same command need two bursts.
    // Without a match a command search leaves its cursor alone and rereads the same bursts next
    // time, while a console search moves on to the end. Mode and window patterns have no cursor
    // and can match at once.
    bool Seen(const Step& s, const json& state) {
        if (s.what == "command") {
            for (const auto& b : Bursts()) {
                if (b.second == s.pattern) {
                    serialAt_ = b.first;  // the next wait looks after this one
                    return true;
                }
            }
            return false;
        }
        if (s.what == "console") {
            return ConsoleMatch(std::regex(s.pattern), &consoleAt_);
        }
        return StateShows(s, state);
    }

    void Wait(const Step& s) {
        const uint64_t start = UnitMs();
        // For an elapsed wait reaching the deadline is success; for the others it is the failure.
        // The pattern is looked for before the deadline is judged, so a match on the last look
        // still passes, and a timeout of 0 still looks once.
        const uint64_t deadline = start + s.timeoutMs;
        for (;;) {
            const json state = api_.Get("/api/state");
            CheckFailIfs(state);
            const uint64_t now = api_.Get("/api/clock")["unit_ms"].get<uint64_t>();
            if (s.what == "elapsed") {
                if (now >= deadline) {
                    return;
                }
            } else if (Seen(s, state)) {
                return;
            } else if (now >= deadline) {
                throw Failed{"timed out after " + std::to_string(s.timeoutMs) + " unit ms", true};
            }
            // A pause of unit time looks for its fail-ifs once a unit second.
            const uint64_t look = s.what != "elapsed" ? kLockstepLookMs
                                  : failIfs_.empty()  ? kLockstepLongestAdvanceMs
                                                      : 1000;
            // Cannot underflow, since a round that has reached the deadline has already returned
            // or thrown. In lockstep a 120 ms wait advances by 50, 50 and 20, so the last look
            // falls on the deadline; a 25000 ms pause without fail-ifs takes 10000, 10000 and
            // 5000.
            LetTimePass(std::min(look, deadline - now));
        }
    }

    void Expect(const Step& s) {
        const json state = api_.Get("/api/state");
        if (s.what == "commands") {
            std::vector<std::string> sent;
            // Follows every burst, including the tick packets left out of sent, so the next expect
            // or wait starts behind all that this one has judged.
            uint64_t last = serialAt_;
            for (const auto& b : Bursts()) {
                last = b.first;
                if (!IsTickPacket(b.second)) {
                    sent.push_back(b.second);
                }
            }
            serialAt_ = last;
            bool ok = true;
            // With only set, the sent commands must equal the list in order and number. Otherwise
            // the list has to appear in order with others allowed in between.
            if (s.only) {
                ok = sent == s.commands;
            } else {
                size_t at = 0;
                for (const std::string& c : sent) {
                    // Moves to the next wanted command on each hit. Wanting A B, the sent commands
                    // A X B take at through 1, 1 and 2 and pass; B A stops at 1 and fails.
                    at += at < s.commands.size() && c == s.commands[at] ? 1 : 0;
                }
                ok = at == s.commands.size();
            }
            if (!ok) {
                throw Failed{"expected " + Join(s.commands) + (s.only ? " and nothing else" : "") +
                                 ", sent " + Join(sent),
                             false};
            }
        }
        if (!s.pattern.empty() && state["ui"]["mode"] != s.pattern) {
            throw Failed{"expected mode " + s.pattern + ", the page is " +
                             state["ui"]["mode"].get<std::string>(),
                         false};
        }
        if (!s.windows.empty()) {
            std::vector<int> want = s.windows;
            std::sort(want.begin(), want.end());
            const std::vector<int> shown = ShownWindows(state);
            if (shown != want) {
                std::string text;
                for (int w : shown) {
                    text += " " + std::to_string(w);
                }
                throw Failed{"expected windows shown:" +
                                 [&] {
                                     std::string t;
                                     for (int w : want) {
                                         t += " " + std::to_string(w);
                                     }
                                     return t;
                                 }() +
                                 ", shown:" + (text.empty() ? " none" : text),
                             false};
            }
        }
        if (s.hasScreen) {
            ExpectScreen(s);
        }
        // Comes after the command, mode, window and screen checks and before the module check, so
        // a record is written when only the module differs, but not when one of the earlier checks
        // fails.
        Record(s, state);
        for (const auto& m : s.module) {
            const json& module = state["module"];
            // Must come before the lookup: operator[] on a const json object is undefined for a
            // missing key.
            if (!module.contains(m.first)) {
                throw Failed{"the module has no \"" + m.first + "\"", false};
            }
            const std::string is = Value(module[m.first]);
            if (is != m.second) {
                throw Failed{"expected module " + m.first + " " + m.second + ", it is " + is,
                             false};
            }
        }
    }

    // Writes what the unit shows at this expect to a JSON file, or does nothing without a record
    // folder. It keeps its own cursor, recordedAt_, because waits and expects move serialAt_: each
    // record holds all the commands since the record before it.
    void Record(const Step& s, const json& state) {
        if (options_.recordDir.empty()) {
            return;
        }
        json commands = json::array();
        for (uint64_t since = recordedAt_;;) {
            const json r = api_.Get("/api/serial?since=" + std::to_string(since));
            for (const json& b : r["bursts"]) {
                recordedAt_ = b["n"].get<uint64_t>();
                const std::string name = b["name"].get<std::string>();
                if (!IsTickPacket(name)) {
                    commands.push_back({{"name", name.empty() ? "garbage" : name},
                                        {"copies", b["copies"]},
                                        {"ok", b["ok"]}});
                }
            }
            if (r["bursts"].size() < 1000) {
                break;
            }
            since = r["next"].get<uint64_t>();
        }
        // What the state leaves out is recorded as null.
        auto field = [](const json& object, const char* key) {
            // Gives null for a missing key and also for a parent that is not an object, so calls
            // can be nested: without a ui entry, the lookup of its mode is null too.
            return object.is_object() && object.contains(key) ? object[key] : json();
        };
        json module = json::object();
        for (const char* key : {"power", "display", "led", "recording", "playback"}) {
            module[key] = field(field(state, "module"), key);
        }
        const json record = {{"line", s.line},
                             {"commands", commands},
                             {"mode", field(field(state, "ui"), "mode")},
                             {"windows", ShownWindows(state)},
                             {"osd", api_.Get("/api/osd")},
                             {"module", module},
                             {"packets_bad", field(field(state, "packets"), "bad")}};
        const std::string path = options_.recordDir + "/" + Stem(scenario_.file) + "-" +
                                 std::to_string(s.line) + ".json";
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << record.dump(1) << "\n";
        if (!out) {
            throw Failed{"cannot write " + path, false};
        }
    }

    void ExpectScreen(const Step& s) {
        const ScreenCheck& c = s.screen;
        Image screen;
        std::string error;
        if (!DecodePng(api_.GetRaw("/api/screen.png"), &screen, &error)) {
            throw Failed{"the screen: " + error, false};
        }
        Image actual;
        // Only the step's region is compared or stored as a baseline, so changes elsewhere on the
        // screen do not matter.
        if (!Crop(screen, c.region, &actual)) {
            throw Failed{"the region leaves the " + std::to_string(screen.width) + "x" +
                             std::to_string(screen.height) + " screen",
                         false};
        }
        const std::string baseline = Folder(scenario_.file) + "/" + c.png;
        // The current picture becomes the baseline and nothing is compared, so in this mode the
        // check passes once the file is written.
        if (options_.updateBaselines) {
            WritePng(baseline, actual);
            return;
        }
        const std::string stem =
            options_.outputDir + "/" + Stem(scenario_.file) + "-" + std::to_string(s.line);
        std::string bytes;
        Image expected;
        if (!ReadFile(baseline, &bytes)) {
            throw Failed{"cannot read the baseline " + c.png, false};
        }
        if (!DecodePng(bytes, &expected, &error)) {
            throw Failed{"the baseline " + c.png + ": " + error, false};
        }
        // Has to come before Compare, as pictures of different sizes have no pixel-by-pixel
        // difference. For the same reason only the actual picture is written.
        if (expected.width != actual.width || expected.height != actual.height) {
            WritePng(stem + "-actual.png", actual);
            throw Failed{"the baseline " + c.png + " is " + std::to_string(expected.width) + "x" +
                             std::to_string(expected.height) + ", the region " +
                             std::to_string(actual.width) + "x" + std::to_string(actual.height),
                         false};
        }
        const Comparison diff = Compare(actual, expected, c);
        // The budget itself is still allowed: with a budget of 5, five differing pixels pass and
        // six fail. Both pictures are written before the throw so that the message can point to
        // them.
        if (diff.differing > c.budget) {
            WritePng(stem + "-actual.png", actual);
            WritePng(stem + "-diff.png", diff.difference);
            throw Failed{std::to_string(diff.differing) + " pixels differ from " + c.png +
                             " (budget " + std::to_string(c.budget) + "); see " + stem +
                             "-actual.png and " + stem + "-diff.png",
                         false};
        }
    }

    // Held by reference, so the scenario must outlive the session; in Run it is the caller's
    // argument and does.
    const Scenario& scenario_;
    RunOptions options_;
    Api api_;
    std::vector<FailIf> failIfs_;
    // The number of the last burst already dealt with; searches return what follows it.
    uint64_t serialAt_ = 0;
    uint64_t recordedAt_ = 0;  // the last burst a record has seen
    uint64_t firstSerial_ = 0;
    uint64_t consoleAt_ = 0;
    uint64_t startMs_ = 0;
};

// Each input character is replaced once, so the ampersand of a replacement is not escaped again.
// Apostrophes can stay, because JUnit puts its attributes in double quotes.
std::string Escape(const std::string& s) {
    std::string out;
    for (char c : s) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

}  // namespace

// Two levels of try: the inner one ties a Failed to its step and leaves the loop, after which the
// unit time and serial log are still collected. The outer one takes what goes wrong outside a
// step, and exceptions other than Failed from anywhere, so the caller gets a Result in these cases
// as well.
Result Run(const Scenario& sc, const RunOptions& options, std::ostream* log) {
    Result r;
    r.file = sc.file;
    r.name = sc.name;
    const auto hostStart = std::chrono::steady_clock::now();
    *log << "scenario " << sc.name << " (" << sc.file << ")\n";
    try {
        Session session(sc, options);
        for (const Step& step : sc.steps) {
            const std::string where = sc.file + ":" + std::to_string(step.line);
            const uint64_t before = session.Elapsed();
            try {
                session.Do(step);
                const uint64_t after = session.Elapsed();
                // Added only for a step that passed, so after a failure the list ends before the
                // failing step.
                r.stepMs.push_back(after - before);
                char at[32];
                std::snprintf(at, sizeof at, "%.3f", static_cast<double>(after) / 1000);
                *log << "  " << where << ": " << Describe(step) << ": ok in " << (after - before)
                     << " unit ms, at unit " << at << " s\n";
            } catch (const Failed& f) {
                r.passed = false;
                r.timedOut = f.timedOut;
                r.failedLine = f.line != 0 ? f.line : step.line;
                r.failure = f.line != 0 ? sc.file + ":" + std::to_string(f.line) + ": " + f.why +
                                              " (during " + where + ": " + Describe(step) + ")"
                                        : where + ": " + Describe(step) + ": " + f.why;
                *log << "  " << r.failure << "\n";
                break;
            }
        }
        r.unitMs = session.Elapsed();
        r.serialLog = session.SerialLog();
    } catch (const Failed& f) {
        r.passed = false;
        r.failure = sc.file + ": " + f.why;
        *log << "  " << r.failure << "\n";
    } catch (const std::exception& e) {
        // Malformed or unexpected JSON, a bad regular expression and a window id that is not a
        // number end up here, even when they arise within a step, so the message names the file
        // but no line.
        r.passed = false;
        r.failure = sc.file + ": " + e.what();
        *log << "  " << r.failure << "\n";
    }
    r.hostSeconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - hostStart).count();
    *log << "  " << (r.passed ? "passed" : r.timedOut ? "timed out" : "failed") << "\n";
    return r;
}

// Reads how far the serial and console logs have got, walking the console from its start. On false
// the outputs must not be used: the serial one may already be set when the console request fails.
bool Mark(int port, uint64_t* serialEnd, uint64_t* consoleEnd) {
    try {
        Api api(port);
        *serialEnd = api.Get("/api/state")["packets"]["entries"].get<uint64_t>();
        *consoleEnd = ConsoleEnd(&api, 0);
        return true;
    } catch (...) {
        return false;
    }
}

bool ParseShard(const std::string& text, int* index, int* count) {
    int i = 0;
    int n = 0;
    char tail = 0;
    // The trailing %c detects leftovers: "2/4" converts two items, "2/4x" three. The character
    // check then refuses the blanks and signs that %d would accept, as in "2/+4". The outputs are
    // written only on success.
    if (std::sscanf(text.c_str(), "%d/%d%c", &i, &n, &tail) != 2 || n < 1 || n > 1000 || i < 1 ||
        i > n || text.find_first_not_of("0123456789/") != std::string::npos) {
        return false;
    }
    *index = i;
    *count = n;
    return true;
}

std::vector<size_t> ShardOf(size_t files, int index, int count) {
    std::vector<size_t> out;
    // Deals the files out in turn, so the shards 1 to count cover each file exactly once and
    // differ in size by at most one. Of 10 files, shard 2 of 4 gets the positions 1, 5 and 9. The
    // index counts from 1 and count must be positive, or the loop would not move on; ParseShard
    // ensures both.
    for (size_t f = static_cast<size_t>(index - 1); f < files; f += static_cast<size_t>(count)) {
        out.push_back(f);
    }
    return out;
}

std::string JUnit(const std::vector<Result>& results) {
    // The totals go into the opening testsuite tag, so they need a pass of their own before any
    // test case is written.
    size_t failures = 0;
    double seconds = 0;
    for (const Result& r : results) {
        failures += r.passed ? 0 : 1;
        seconds += r.hostSeconds;
    }
    std::ostringstream o;
    o << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    o << "<testsuite name=\"headunit-sim scenarios\" tests=\"" << results.size() << "\" failures=\""
      << failures << "\" errors=\"0\" time=\"" << seconds << "\">\n";
    for (const Result& r : results) {
        o << "  <testcase classname=\"" << Escape(r.file) << "\" name=\"" << Escape(r.name)
          << "\" time=\"" << r.hostSeconds << "\">\n";
        o << "    <properties><property name=\"unit_ms\" value=\"" << r.unitMs
          << "\"/></properties>\n";
        if (!r.passed) {
            // Every kind of failure counts as a failure and none as an error; the type attribute
            // alone sets timeouts apart.
            o << "    <failure message=\"" << Escape(r.failure) << "\" type=\""
              << (r.timedOut ? "timeout" : "expectation") << "\">" << Escape(r.failure)
              << "</failure>\n";
        }
        o << "    <system-out>" << Escape(r.serialLog) << "</system-out>\n";
        o << "  </testcase>\n";
    }
    o << "</testsuite>\n";
    return o.str();
}

}  // namespace scenario
