/*
 * Turns the YAML text of a scenario into typed steps, refusing the whole text at its first
 * mistake, and turns a step back into one line of text. Load reads the bytes and hands them to
 * LoadText, which parses them and gives the entries of steps to ReadStep. That picks the kind by
 * the entry's single key and leaves the larger shapes to Point, Pattern, Timeout and ReadScreen.
 * These helpers return no error: a mistake is thrown as a Refusal with its line, and LoadText
 * catches it and words the message.
 */
#include "sim/scenario/scenario.h"

#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>

namespace scenario {

namespace {

// A file larger than this is not a scenario.
constexpr std::streamsize kMaxFile = 1 << 20;
// One day, 86400000 unit ms: the upper bound of both timeout and elapsed.
constexpr uint64_t kMaxTimeoutMs = 24ull * 3600 * 1000;

// Thrown by Refuse and caught in LoadText, which puts the file's name in front. It does not derive
// from std::exception, so a handler for that type lets it through, while a catch (...) around a
// helper would swallow it.
struct Refusal {
    int line;
    std::string why;
};

// yaml-cpp counts lines from 0, so a node on the first line gives 1. A node without a position
// gives 0, which LoadText raises to 1.
int LineOf(const YAML::Node& n) {
    return n.Mark().line + 1;
}

// Never returns, so the code after a check can rely on what was checked. The node must exist,
// because its position is asked for: for a missing key the callers pass the map around it instead.
[[noreturn]] void Refuse(const YAML::Node& n, const std::string& why) {
    throw Refusal{LineOf(n), why};
}

// Refuses lists, maps and a key written without a value, which is a null node. A number or a true
// comes back as the text that stands in the file.
std::string Text(const YAML::Node& n, const std::string& what) {
    if (!n.IsScalar()) {
        Refuse(n, what + " must be a single value");
    }
    return n.Scalar();
}

int64_t Number(const YAML::Node& n, const std::string& what, int64_t lo, int64_t hi) {
    // Stays outside the try block: the catch (...) below would swallow its Refusal and report the
    // wrong mistake.
    const std::string t = Text(n, what);
    size_t used = 0;
    long long v = 0;
    try {
        v = std::stoll(t, &used, 10);
    } catch (...) {
        used = 0;
    }
    // used is how many characters stoll took, so trailing text is refused: "50ms" gives v = 50 but
    // used = 2 of 4. An empty, wordy or overflowing value makes stoll throw and arrives here with
    // used = 0. Both lo and hi are allowed values.
    if (used == 0 || used != t.size() || v < lo || v > hi) {
        Refuse(n, what + " must be a whole number from " + std::to_string(lo) + " to " +
                      std::to_string(hi) + ", not \"" + t + "\"");
    }
    return v;
}

// Without this a misspelt optional key would be passed over and its default used unnoticed. The
// refusal points at the key's own line, not the step's. The callers check that n is a map first.
void OnlyKeys(const YAML::Node& n, const std::set<std::string>& keys, const std::string& step) {
    for (const auto& kv : n) {
        const std::string k = kv.first.Scalar();
        if (keys.count(k) == 0) {
            Refuse(kv.first, step + " has no \"" + k + "\"");
        }
    }
}

// Accepts a map of exactly x and y, each from 0 to 4095. Whether the point lies on the screen of
// the running unit is not checked here.
void Point(const YAML::Node& n, Step* s, const std::string& step) {
    if (!n.IsMap()) {
        Refuse(n, step + " wants {x: X, y: Y}");
    }
    OnlyKeys(n, {"x", "y"}, step);
    // n is const, so looking up a missing key gives an undefined node that tests false and adds
    // nothing to the map. The other optional keys are tested the same way.
    if (!n["x"] || !n["y"]) {
        Refuse(n, step + " wants both x and y");
    }
    s->x = static_cast<int32_t>(Number(n["x"], "x", 0, 4095));
    s->y = static_cast<int32_t>(Number(n["y"], "y", 0, 4095));
}

// One list for wait-for, fail-if and expect, so that all three accept the same modes.
const std::set<std::string> kModes = {"main_menu", "playback", "settings", "hidden", "none"};

// Without the key the step keeps the 10000 ms that Step starts with. 0 is refused: the shortest
// timeout is 1 ms.
void Timeout(const YAML::Node& n, Step* s) {
    if (n["timeout"]) {
        s->timeoutMs = static_cast<uint64_t>(
            Number(n["timeout"], "timeout (unit ms)", 1, static_cast<int64_t>(kMaxTimeoutMs)));
    }
}

// One of command, mode, window, console: what a wait or a fail-if looks for.
void Pattern(const YAML::Node& v, Step* s, const std::string& step) {
    // s->what doubles as the mark that a key was found, so it must be empty on entry. {command:
    // RECORD_STOP, mode: playback} sets it at command and is refused at mode.
    for (const char* what : {"command", "mode", "window", "console"}) {
        if (v[what]) {
            if (!s->what.empty()) {
                Refuse(v, step + " looks for one thing at a time");
            }
            s->what = what;
            s->pattern = Text(v[what], what);
        }
    }
    if (s->what.empty()) {
        Refuse(v, step + " wants a command, a mode, a window or a console line");
    }
    if (s->what == "mode" && kModes.count(s->pattern) == 0) {
        Refuse(v[s->what], "no mode \"" + s->pattern + "\"");
    }
    // The number is only checked; pattern keeps the text.
    if (s->what == "window") {
        const int64_t w = Number(v["window"], "window", 1, 4);
        if (w == 3) {
            Refuse(v["window"], "the OSD windows are 1, 2 and 4");
        }
    }
    if (s->what == "console") {
        try {
            // Compiled only to see whether it parses, then dropped, as pattern keeps the source
            // text. A bad expression is thus refused while loading and not in the middle of a run.
            std::regex check(s->pattern);
        } catch (const std::regex_error&) {
            Refuse(v["console"], "not a regular expression: " + s->pattern);
        }
    }
}

// alone means that the map holds a region and nothing else, as a mask does. For screen it is
// false: the region's keys stand next to png and the others there, and ReadScreen has already
// checked them all.
Region ReadRegion(const YAML::Node& n, const std::string& what, bool alone) {
    if (!n.IsMap()) {
        Refuse(n, what + " wants {x, y, w, h}");
    }
    if (alone) {
        OnlyKeys(n, {"x", "y", "w", "h"}, what);
    }
    if (!n["x"] || !n["y"] || !n["w"] || !n["h"]) {
        Refuse(n, what + " wants x, y, w and h");
    }
    // Each value is checked by itself, not the sums: x = 4000 with w = 200 passes here, and Crop
    // turns it down for a picture 4096 wide. A sum is at most 4095 + 4096 = 8191, so adding them
    // cannot overflow.
    Region r;
    r.x = static_cast<int32_t>(Number(n["x"], "x", 0, 4095));
    r.y = static_cast<int32_t>(Number(n["y"], "y", 0, 4095));
    r.w = static_cast<int32_t>(Number(n["w"], "w", 1, 4096));
    r.h = static_cast<int32_t>(Number(n["h"], "h", 1, 4096));
    return r;
}

void ReadScreen(const YAML::Node& n, ScreenCheck* c) {
    if (!n.IsMap()) {
        Refuse(n, "screen wants {png, x, y, w, h, tolerance, budget, masks}");
    }
    OnlyKeys(n, {"png", "x", "y", "w", "h", "tolerance", "budget", "masks"}, "screen");
    if (!n["png"]) {
        Refuse(n, "screen wants the png to compare with");
    }
    c->png = Text(n["png"], "png");
    if (c->png.empty()) {
        Refuse(n["png"], "png names a file");
    }
    c->region = ReadRegion(n, "screen", false);
    // Left out, the tolerance stays 0 for every channel, an exact match. A single 8 becomes {8, 8,
    // 8}; [8, 8, 16] allows blue more than the others.
    if (n["tolerance"]) {
        const YAML::Node t = n["tolerance"];
        if (t.IsSequence()) {
            if (t.size() != 3) {
                Refuse(t, "tolerance is one number or [red, green, blue]");
            }
            for (size_t i = 0; i < 3; ++i) {
                c->tolerance[i] = static_cast<int>(Number(t[i], "tolerance", 0, 255));
            }
        } else {
            const int all = static_cast<int>(Number(t, "tolerance", 0, 255));
            c->tolerance[0] = c->tolerance[1] = c->tolerance[2] = all;
        }
    }
    if (n["budget"]) {
        c->budget = static_cast<uint64_t>(Number(n["budget"], "budget (pixels)", 0, 4096 * 4096));
    }
    if (n["masks"]) {
        if (!n["masks"].IsSequence()) {
            Refuse(n["masks"], "masks is a list of {x, y, w, h}");
        }
        for (const YAML::Node& m : n["masks"]) {
            // Masks stay in screen coordinates and are not moved to the region's origin; Compare
            // adds that origin to its pixels instead.
            c->masks.push_back(ReadRegion(m, "a mask", true));
        }
    }
}

// Reads a map of one key, the kind, to a value whose shape depends on the kind. Fields that the
// kind does not use keep the defaults of Step.
Step ReadStep(const YAML::Node& n) {
    if (!n.IsMap() || n.size() != 1) {
        Refuse(n,
               "a step is one of tap, press, release, power, launch, focus, signal, gps, "
               "wait-for, expect, fail-if");
    }
    // There is an entry to take because the size was just found to be 1.
    const auto kv = *n.begin();
    const std::string kind = kv.first.Scalar();
    const YAML::Node v = kv.second;
    Step s;
    // The key's line, so that a step whose value begins further down is still known by the line
    // where it starts.
    s.line = LineOf(kv.first);
    if (kind == "tap") {
        s.kind = StepKind::kTap;
        // A single value is a button's name even if it looks like a number; a point needs the map
        // form. Describe tells the two apart by whether button is empty.
        if (v.IsScalar()) {
            s.button = v.Scalar();
        } else {
            Point(v, &s, "tap");
        }
    } else if (kind == "press" || kind == "release") {
        s.kind = kind == "press" ? StepKind::kPress : StepKind::kRelease;
        Point(v, &s, kind);
    } else if (kind == "power") {
        s.kind = StepKind::kPower;
        s.value = Text(v, "power");
        if (s.value != "suspend" && s.value != "resuming") {
            Refuse(v, "power is suspend or resuming, not \"" + s.value + "\"");
        }
    } else if (kind == "launch") {
        s.kind = StepKind::kLaunch;
        // The map form is needed only to pass args; launch: Kickstand is the short form of
        // {program: Kickstand}.
        if (v.IsMap()) {
            OnlyKeys(v, {"program", "args"}, "launch");
            if (!v["program"]) {
                Refuse(v, "launch wants a program");
            }
            s.value = Text(v["program"], "program");
            if (v["args"]) {
                s.args = Text(v["args"], "args");
            }
        } else {
            s.value = Text(v, "launch");
        }
        if (s.value != "Kickstand" && s.value != "QZOrvetta") {
            Refuse(v, "launch starts Kickstand or QZOrvetta, not \"" + s.value + "\"");
        }
    } else if (kind == "focus") {
        s.kind = StepKind::kFocus;
        s.value = Text(v, "focus");
        if (s.value != "home" && s.value != "frontend") {
            Refuse(v, "focus goes to home or frontend, not \"" + s.value + "\"");
        }
    } else if (kind == "signal") {
        s.kind = StepKind::kSignal;
        s.value = Text(v, "signal");
        if (s.value != "__Orvetta_exit__" && s.value != "__Orvetta_Running__") {
            Refuse(v,
                   "signal sets __Orvetta_exit__ or __Orvetta_Running__, not \"" + s.value + "\"");
        }
    } else if (kind == "gps") {
        s.kind = StepKind::kGps;
        s.value = Text(v, "gps");
        // compare also gives nonzero for a value shorter than "log:", and the size test refuses
        // "log:" without a name. "log:a", of size 5, passes.
        if (s.value != "drive" && s.value != "none" &&
            (s.value.compare(0, 4, "log:") != 0 || s.value.size() == 4)) {
            Refuse(v, "gps is drive, none or log:NAME, not \"" + s.value + "\"");
        }
    } else if (kind == "wait-for") {
        s.kind = StepKind::kWaitFor;
        if (!v.IsMap()) {
            Refuse(v,
                   "wait-for wants {command | mode | window | console | elapsed: ..., "
                   "timeout: MS}");
        }
        OnlyKeys(v, {"command", "mode", "window", "console", "elapsed", "timeout"}, "wait-for");
        // elapsed keeps its time in timeoutMs, so a timeout next to it would have no place and is
        // refused. {elapsed: 5000} gives timeoutMs = 5000 and the pattern "5000".
        if (v["elapsed"]) {
            if (v.size() != 1) {
                Refuse(v, "wait-for elapsed waits for the time alone");
            }
            s.what = "elapsed";
            s.timeoutMs = static_cast<uint64_t>(
                Number(v["elapsed"], "elapsed (unit ms)", 1, static_cast<int64_t>(kMaxTimeoutMs)));
            s.pattern = std::to_string(s.timeoutMs);
        } else {
            Pattern(v, &s, "wait-for");
            Timeout(v, &s);
        }
    } else if (kind == "fail-if") {
        s.kind = StepKind::kFailIf;
        if (!v.IsMap()) {
            Refuse(v, "fail-if wants {command | mode | window | console: ..., reason: TEXT}");
        }
        // No timeout among the keys: unlike wait-for, a fail-if that gives one is refused.
        OnlyKeys(v, {"command", "mode", "window", "console", "reason"}, "fail-if");
        Pattern(v, &s, "fail-if");
        if (!v["reason"]) {
            Refuse(v, "fail-if wants a reason");
        }
        s.reason = Text(v["reason"], "reason");
    } else if (kind == "expect") {
        s.kind = StepKind::kExpect;
        if (!v.IsMap()) {
            Refuse(v, "expect wants {commands | mode | windows | module | screen: ...}");
        }
        // One expect may hold several checks, so they go to separate fields: what is set only for
        // a command list, and the mode sits in pattern without what saying so.
        OnlyKeys(v, {"commands", "only", "mode", "windows", "module", "screen"}, "expect");
        if (v["screen"]) {
            s.hasScreen = true;
            ReadScreen(v["screen"], &s.screen);
        }
        if (v["commands"]) {
            // Set for an empty list too, which keeps "commands: []" distinct from an expect
            // without commands.
            s.what = "commands";
            if (!v["commands"].IsSequence()) {
                Refuse(v["commands"], "commands is a list of command names");
            }
            for (const YAML::Node& c : v["commands"]) {
                s.commands.push_back(Text(c, "a command"));
            }
            if (v["only"]) {
                const std::string only = Text(v["only"], "only");
                // Compared as text, so other YAML spellings such as yes or True are refused.
                if (only != "true" && only != "false") {
                    Refuse(v["only"], "only is true or false");
                }
                s.only = only == "true";
            }
        } else if (v["only"]) {
            Refuse(v["only"], "only goes with commands");
        }
        if (v["mode"]) {
            s.pattern = Text(v["mode"], "mode");
            if (kModes.count(s.pattern) == 0) {
                Refuse(v["mode"], "no mode \"" + s.pattern + "\"");
            }
        }
        if (v["windows"]) {
            if (!v["windows"].IsSequence()) {
                Refuse(v["windows"], "windows is a list of the OSD windows shown (1, 2, 4)");
            }
            for (const YAML::Node& w : v["windows"]) {
                s.windows.push_back(static_cast<int>(Number(w, "a window", 1, 4)));
            }
        }
        if (v["module"]) {
            if (!v["module"].IsMap()) {
                Refuse(v["module"], "module is a map of the module's state: {recording: true}");
            }
            // Values stay text, so recording: true is kept as "true". The keys are not checked
            // against a list.
            for (const auto& m : v["module"]) {
                s.module[m.first.Scalar()] = Text(m.second, m.first.Scalar());
            }
        }
        // An empty map gets past every test above and would leave a step that checks nothing.
        if (v.size() == 0) {
            Refuse(v, "expect wants something to expect");
        }
    } else {
        Refuse(kv.first, "unknown step \"" + kind + "\"");
    }
    return s;
}

}  // namespace

bool Load(const std::string& file, Scenario* out, std::string* error, bool* unreadable) {
    *unreadable = false;
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        *unreadable = true;
        *error = file + ": cannot be read";
        return false;
    }
    // Asks for one byte more than the limit: a larger file arrives as 1048577 bytes, which
    // LoadText refuses, and the rest of it is never read.
    std::string text(static_cast<size_t>(kMaxFile) + 1, '\0');
    in.read(&text[0], kMaxFile + 1);
    text.resize(static_cast<size_t>(in.gcount()));
    // A file shorter than the buffer sets the eof and fail bits, which is the usual case here.
    // Only the bad bit means that reading went wrong.
    if (in.bad()) {
        *unreadable = true;
        *error = file + ": cannot be read";
        return false;
    }
    return LoadText(file, text, out, error);
}

bool LoadText(const std::string& file, const std::string& text, Scenario* out, std::string* error) {
    if (text.size() > static_cast<size_t>(kMaxFile)) {
        *error = file + ":1: larger than a scenario (1 MiB)";
        return false;
    }
    // Filled aside and moved to *out after the last step, so a refused text leaves *out as it was.
    Scenario s;
    s.file = file;
    // Two kinds of failure are caught below: a Refusal for good YAML that is not a scenario, and a
    // YAML::Exception for text that yaml-cpp itself rejects. Both raise the line to at least 1, so
    // a mistake without a position is reported on the first line.
    try {
        const YAML::Node root = YAML::Load(text);
        if (!root.IsMap()) {
            Refuse(root, "a scenario is a map with name and steps");
        }
        OnlyKeys(root, {"name", "steps"}, "a scenario");
        s.name = root["name"] ? Text(root["name"], "name") : file;
        if (!root["steps"] || !root["steps"].IsSequence() || root["steps"].size() == 0) {
            Refuse(root, "a scenario wants a list of steps");
        }
        for (const YAML::Node& n : root["steps"]) {
            s.steps.push_back(ReadStep(n));
        }
    } catch (const Refusal& r) {
        *error = file + ":" + std::to_string(std::max(r.line, 1)) + ": " + r.why;
        return false;
    } catch (const YAML::Exception& e) {
        *error = file + ":" + std::to_string(std::max(e.mark.line + 1, 1)) + ": " + e.msg;
        return false;
    }
    *out = std::move(s);
    return true;
}

// Builds the text from the fields that ReadStep filled for the kind. An expect with mode playback
// and windows [1, 2] gives "expect mode playback windows 1 2".
std::string Describe(const Step& s) {
    std::ostringstream o;
    switch (s.kind) {
        case StepKind::kTap:
            o << "tap "
              << (s.button.empty() ? std::to_string(s.x) + "," + std::to_string(s.y) : s.button);
            break;
        case StepKind::kPress:
        case StepKind::kRelease:
            o << (s.kind == StepKind::kPress ? "press " : "release ") << s.x << "," << s.y;
            break;
        case StepKind::kPower:
            o << "power " << s.value;
            break;
        case StepKind::kLaunch:
            o << "launch " << s.value << (s.args.empty() ? "" : " " + s.args);
            break;
        case StepKind::kFocus:
            o << "focus " << s.value;
            break;
        case StepKind::kSignal:
            o << "signal " << s.value;
            break;
        case StepKind::kGps:
            o << "gps " << s.value;
            break;
        case StepKind::kWaitFor:
            // For elapsed the time is itself what is waited for, so it is not repeated in brackets
            // as a limit.
            if (s.what == "elapsed") {
                o << "wait-for elapsed " << s.timeoutMs << " ms";
            } else {
                o << "wait-for " << s.what << " " << s.pattern << " (" << s.timeoutMs << " ms)";
            }
            break;
        case StepKind::kFailIf:
            o << "fail-if " << s.what << " " << s.pattern;
            break;
        case StepKind::kExpect:
            o << "expect";
            // The test of what catches the empty list: with only set it reads "expect commands
            // (only)".
            if (!s.commands.empty() || s.what == "commands") {
                o << " commands";
                for (const std::string& c : s.commands) {
                    o << " " << c;
                }
                o << (s.only ? " (only)" : "");
            }
            // In an expect, pattern holds nothing but the mode.
            if (!s.pattern.empty()) {
                o << " mode " << s.pattern;
            }
            if (!s.windows.empty()) {
                o << " windows";
                for (int w : s.windows) {
                    o << " " << w;
                }
            }
            // A std::map, so the pairs come out sorted by key and not in the file's order.
            for (const auto& m : s.module) {
                o << " " << m.first << "=" << m.second;
            }
            if (s.hasScreen) {
                o << " screen " << s.screen.png;
            }
            break;
    }
    return o.str();
}

}  // namespace scenario
