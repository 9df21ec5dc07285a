// The API's request bodies: JSON from outside, checked here before anything
// acts on it. Pure functions over text, bounded (body size, nesting depth,
// string lengths, entry counts); each gives false and a reason for a body it
// refuses.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace headunit::api {

constexpr size_t kMaxBody = 64 * 1024;
constexpr int kMaxDepth = 8;
constexpr size_t kMaxText = 1024;
constexpr size_t kMaxEntries = 64;

// The body as a JSON object (within the bounds above).
bool ParseObject(const std::string& body, nlohmann::json* out, std::string* error);

struct TouchRequest {
    int32_t x = 0;
    int32_t y = 0;
    bool down = true;
};
// {"x", "y"} for a tap; {"x", "y", "down"} for a touch.
bool ParseTap(const std::string& body, TouchRequest* out, std::string* error);
bool ParseTouch(const std::string& body, TouchRequest* out, std::string* error);
// {"state": "suspend" | "resuming"}
bool ParsePower(const std::string& body, std::string* state, std::string* error);
struct ClockRequest {
    bool setSpeed = false;
    double speed = 1;
    bool setRun = false;
    bool run = true;
    bool advance = false;
    uint64_t advanceMs = 0;
};
// {"speed": S, "run": true | false, "advance_ms": N}: at least one of them;
// they are carried out in this order.
bool ParseClock(const std::string& body, ClockRequest* out, std::string* error);
// {"program": "Kickstand" | "QZOrvetta", "args": "..."} -> the target path.
bool ParseLaunch(const std::string& body, std::string* targetPath, std::string* args,
                 std::string* error);
// {"event": "__Orvetta_exit__" | "__Orvetta_Running__"}
bool ParseSignal(const std::string& body, std::string* event, std::string* error);
// {"to": "home" | "frontend"}
bool ParseFocus(const std::string& body, std::string* to, std::string* error);
// {"button": 1..7}
bool ParseAnswer(const std::string& body, int* button, std::string* error);

// {"DvrSet.ini" | "index.ini": {"Section": {"Key": "text" | number}}}
struct IniChange {
    std::string file;  // "DvrSet.ini" or "index.ini"
    std::string section;
    std::string key;
    std::string value;
};
bool ParseSettings(const std::string& body, std::vector<IniChange>* out, std::string* error);

// {"HKEY_LOCAL_MACHINE\\Key\\Path": {"Name": number | "text" | [bytes]}}
struct RegistryChange {
    std::string key;  // normalised path, starting with the root's name
    std::string name;
    std::string entry;  // the file's text for the value: "dword:00000003"
};
bool ParseRegistry(const std::string& body, std::vector<RegistryChange>* out, std::string* error);

// An error text with every host path under the disk root shown as the
// unit's target path ("\\Apps\\Orvetta\\DvrSet.ini"): answers show no path of
// the host.
std::string TargetPathsIn(const std::string& text, const std::string& root);

// A "since" query value: a decimal number; empty gives 0.
bool ParseSince(const std::string& text, uint64_t* since, std::string* error);

}  // namespace headunit::api
