// Scenario files: a session with the unit written down as steps in unit
// time, read from YAML with the line of every step, and checked whole
// before anything runs.
//
//   name: the typical request
//   steps:
//     - launch: Kickstand
//     - wait-for: {mode: main_menu, timeout: 5000}
//     - tap: Recorder
//     - wait-for: {command: RECORD_STOP}
//     - expect: {module: {recording: false}}
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace scenario {

enum class StepKind {
    kTap,
    kPress,
    kRelease,
    kPower,
    kLaunch,
    kFocus,
    kSignal,
    kGps,
    kWaitFor,
    kExpect,
    kFailIf
};

struct Region {
    int32_t x = 0;
    int32_t y = 0;
    int32_t w = 0;
    int32_t h = 0;
};

// A region of the screen against a PNG: each channel may differ by up to
// tolerance; up to budget pixels may differ by more; masked pixels are not
// compared (masks in screen coordinates).
struct ScreenCheck {
    Region region;
    std::string png;  // the baseline, relative to the scenario's folder
    int tolerance[3] = {0, 0, 0};
    uint64_t budget = 0;
    std::vector<Region> masks;
};

struct Step {
    StepKind kind = StepKind::kTap;
    int line = 0;  // 1-based, in the file
    // tap, press, release: a point, or (tap) a button's name.
    std::string button;
    int32_t x = -1;
    int32_t y = -1;
    // power: "suspend" or "resuming"; launch: the program and its arguments;
    // focus: "home" or "frontend"; signal: the event's name; gps: "drive",
    // "none" or "log:NAME".
    std::string value;
    std::string args;
    // wait-for: one of command, mode, window, console (a regular
    // expression), elapsed (unit ms since the step began: timeoutMs).
    // fail-if: one of command, mode, window, console, with its reason.
    // expect: commands (in order; only = nothing else), mode, windows,
    // module (key: value as text), screen.
    std::string what;
    std::string pattern;
    std::vector<std::string> commands;
    bool only = false;
    std::vector<int> windows;
    std::map<std::string, std::string> module;
    bool hasScreen = false;
    ScreenCheck screen;
    std::string reason;          // fail-if
    uint64_t timeoutMs = 10000;  // unit time
};

struct Scenario {
    std::string file;
    std::string name;
    std::vector<Step> steps;
};

// Reads and checks one file. False with *error: "FILE:LINE: why" for a file
// it refuses (*unreadable false), "FILE: why" for one it cannot read
// (*unreadable true).
bool Load(const std::string& file, Scenario* out, std::string* error, bool* unreadable);
// The same for a file's text (at most 1 MiB).
bool LoadText(const std::string& file, const std::string& text, Scenario* out, std::string* error);

// "tap Recorder", "wait-for command RECORD_STOP" and so on.
std::string Describe(const Step& step);

}  // namespace scenario
