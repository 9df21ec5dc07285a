// The API's request bodies: what is accepted, what is refused, and that
// every refusal says why.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sim/headunit/api_requests.h"
#include "sim/headunit/request_origin.h"

namespace api = headunit::api;

namespace {

// Taps and touches share one request type. A touch must carry a boolean down, while a tap has no
// need of it and comes out with down set to true.
TEST(SimApiRequests, TouchesAndTaps) {
    struct Case {
        const char* body;
        // Picks the parser: ParseTouch if true, ParseTap if false. The expected x, y and down are
        // compared only where ok is true.
        bool touch;  // with "down"
        bool ok;
        int x;
        int y;
        bool down;
    };
    // Coordinates must be whole JSON numbers in range; text and fractions are not converted. The
    // last row holds 2^64 - 1, which would turn into -1 if it were simply narrowed to a signed
    // type.
    const Case cases[] = {
        {R"({"x": 5, "y": 7})", false, true, 5, 7, true},
        {R"({"x": 0, "y": 0, "down": false})", true, true, 0, 0, false},
        {R"({"x": 5, "y": 7})", true, false, 0, 0, false},             // touch needs down
        {R"({"x": 5, "y": 7, "down": 1})", true, false, 0, 0, false},  // not a bool
        {R"({"x": -1, "y": 7})", false, false, 0, 0, false},
        {R"({"x": 70000, "y": 7})", false, false, 0, 0, false},
        {R"({"x": 1.5, "y": 7})", false, false, 0, 0, false},
        {R"({"x": "5", "y": 7})", false, false, 0, 0, false},
        {R"({"y": 7})", false, false, 0, 0, false},
        {R"([5, 7])", false, false, 0, 0, false},
        {R"({"x": 5, "y": 7)", false, false, 0, 0, false},
        {"", false, false, 0, 0, false},
        {R"({"x": 18446744073709551615, "y": 1})", false, false, 0, 0, false},
    };
    for (const Case& c : cases) {
        // Made anew for each row, so that neither coordinates nor a reason left by an earlier row
        // can satisfy the checks.
        api::TouchRequest t;
        std::string why;
        const bool ok =
            c.touch ? api::ParseTouch(c.body, &t, &why) : api::ParseTap(c.body, &t, &why);
        EXPECT_EQ(ok, c.ok) << c.body;
        if (ok) {
            EXPECT_EQ(t.x, c.x) << c.body;
            EXPECT_EQ(t.y, c.y) << c.body;
            EXPECT_EQ(t.down, c.down) << c.body;
        } else {
            EXPECT_FALSE(why.empty()) << c.body;
        }
    }
}

TEST(SimApiRequests, ChoicesAreExact) {
    std::string s;
    std::string args;
    std::string why;
    int button = 0;
    EXPECT_TRUE(api::ParsePower(R"({"state": "suspend"})", &s, &why));
    EXPECT_TRUE(api::ParsePower(R"({"state": "resuming"})", &s, &why));
    // The comparison is case-sensitive: the same word in lower case was accepted above.
    EXPECT_FALSE(api::ParsePower(R"({"state": "Suspend"})", &s, &why));
    EXPECT_FALSE(api::ParsePower(R"({"state": 1})", &s, &why));
    EXPECT_TRUE(api::ParseFocus(R"({"to": "home"})", &s, &why));
    EXPECT_TRUE(api::ParseFocus(R"({"to": "frontend"})", &s, &why));
    EXPECT_FALSE(api::ParseFocus(R"({"to": "taskbar"})", &s, &why));
    EXPECT_TRUE(api::ParseSignal(R"({"event": "__Orvetta_exit__"})", &s, &why));
    EXPECT_TRUE(api::ParseSignal(R"({"event": "__Orvetta_Running__"})", &s, &why));
    // Shaped like the accepted event names, yet refused: the name itself has to be a known one,
    // not just well formed.
    EXPECT_FALSE(api::ParseSignal(R"({"event": "__DVR_MUTEX__"})", &s, &why));
    EXPECT_FALSE(api::ParseSignal(R"({"event": "../../etc"})", &s, &why));
    EXPECT_TRUE(api::ParseAnswer(R"({"button": 1})", &button, &why));
    EXPECT_EQ(button, 1);
    EXPECT_FALSE(api::ParseAnswer(R"({"button": 0})", &button, &why));
    // A JSON true is refused even though it would convert to the valid button 1.
    EXPECT_FALSE(api::ParseAnswer(R"({"button": true})", &button, &why));

    // The caller gives a bare program name and gets back the full path on the unit, so a request
    // cannot choose the directory. Arguments that are left out come back as empty text.
    ASSERT_TRUE(api::ParseLaunch(R"({"program": "Kickstand"})", &s, &args, &why));
    EXPECT_EQ(s, "\\Apps\\Orvetta\\Kickstand.exe");
    EXPECT_EQ(args, "");
    ASSERT_TRUE(
        api::ParseLaunch(R"({"program": "QZOrvetta", "args": "-c manual"})", &s, &args, &why));
    EXPECT_EQ(s, "\\Apps\\Orvetta\\QZOrvetta.exe");
    EXPECT_EQ(args, "-c manual");
    EXPECT_FALSE(api::ParseLaunch(R"({"program": "/bin/sh"})", &s, &args, &why));
    // In the raw string the backslash and n are a JSON escape, so the parsed argument holds a real
    // line break, which is refused.
    EXPECT_FALSE(api::ParseLaunch(R"({"program": "Kickstand", "args": "a\nb"})", &s, &args, &why));
    EXPECT_FALSE(api::ParseLaunch(
        R"({"program": "Kickstand", "args": ")" + std::string(2000, 'a') + "\"}", &s, &args, &why));
}

TEST(SimApiRequests, SettingsNameFilesSectionsAndKeys) {
    std::vector<api::IniChange> changes;
    std::string why;
    // Three levels of JSON are flattened into one change per key. JSON objects are walked in
    // sorted key order, so DvrSet.ini comes before index.ini whatever the order in the body, and
    // LedStatus comes first within its section. Numbers become text: 0 turns into "0".
    ASSERT_TRUE(api::ParseSettings(
        R"({"DvrSet.ini": {"DefaultSetting": {"LedStatus": 0, "OrvettaClk": "60"}},
            "index.ini": {"Run": {"Orvetta": " "}}})",
        &changes, &why))
        << why;
    ASSERT_EQ(changes.size(), 3u);
    EXPECT_EQ(changes[0].file, "DvrSet.ini");
    EXPECT_EQ(changes[0].value, "0");
    EXPECT_EQ(changes[2].file, "index.ini");
    // A value of a single blank is kept as it is, not trimmed to nothing.
    EXPECT_EQ(changes[2].value, " ");
    // Besides foreign files, fractions, line breaks and missing levels, this covers characters
    // with a meaning in INI syntax: a closing bracket would end the section header early, an
    // equals sign would split the key, and a leading semicolon would make the line a comment.
    const char* refused[] = {
        R"({"other.ini": {"S": {"K": 1}}})",
        R"({"DvrSet.ini": {"S": {"K": 1.5}}})",
        R"({"DvrSet.ini": {"S": {"K": "a\nb"}}})",
        R"({"DvrSet.ini": {"S": 1}})",
        R"({"DvrSet.ini": {"": {"K": 1}}})",
        R"({})",
        // Names the INI file cannot hold: refused here, before any write.
        R"({"DvrSet.ini": {"Default]Setting": {"K": 1}}})",
        R"({"DvrSet.ini": {"S": {"A=B": 1}}})",
        R"({"DvrSet.ini": {"S": {";K": 1}}})",
    };
    for (const char* body : refused) {
        EXPECT_FALSE(api::ParseSettings(body, &changes, &why)) << body;
    }
}

TEST(SimApiRequests, RegistryValuesBecomeTypedEntries) {
    std::vector<api::RegistryChange> changes;
    std::string why;
    // In the raw string two backslashes stand for one in the parsed key. The first key therefore
    // ends in one backslash, which is dropped, and the second has two after its root, which are
    // merged into one.
    ASSERT_TRUE(api::ParseRegistry(
        R"({"HKEY_LOCAL_MACHINE\\Drivers\\BuiltIn\\DVR\\": {"UseSpeaker": 3},
            "HKEY_CURRENT_USER\\\\Software\\Shell\\Lang": {"Language": 4294967295, "Name": "x",
                                                        "Blob": [1, 255]}})",
        &changes, &why))
        << why;
    ASSERT_EQ(changes.size(), 4u);
    // The body names this key second, but the sorted walk puts HKEY_CURRENT_USER ahead of
    // HKEY_LOCAL_MACHINE.
    EXPECT_EQ(changes[0].key, "HKEY_CURRENT_USER\\Software\\Shell\\Lang");
    bool dword = false;
    bool sz = false;
    bool hex = false;
    // The entries are looked for by name, so their order within a key does not matter. The JSON
    // type decides the form: 3 becomes a dword of eight hex digits, text gets the sz prefix, and
    // the array 1, 255 becomes the hex bytes 01,ff.
    for (const auto& c : changes) {
        dword = dword || (c.name == "UseSpeaker" && c.entry == "dword:00000003" &&
                          c.key == "HKEY_LOCAL_MACHINE\\Drivers\\BuiltIn\\DVR");
        sz = sz || (c.name == "Name" && c.entry == "sz:x");
        hex = hex || (c.name == "Blob" && c.entry == "hex:01,ff");
    }
    EXPECT_TRUE(dword && sz && hex);
    // The numeric rows sit just past the limits: 4294967296 is one more than the largest dword,
    // accepted above, and 256 is one more than a byte holds.
    const char* refused[] = {
        R"({"HKEY_USERS\\X": {"A": 1}})",
        R"({"HKEY_LOCAL_MACHINE\\X": {"A": 4294967296}})",
        R"({"HKEY_LOCAL_MACHINE\\X": {"A": [256]}})",
        R"({"HKEY_LOCAL_MACHINE\\X": {"A=B": 1}})",
        R"({"HKEY_LOCAL_MACHINE\\X": {"A": null}})",
        R"({"HKEY_LOCAL_MACHINE\\X": {"A": {"deeper": 1}}})",
        R"({"HKEY_LOCAL_MACHINE\\A]B": {"A": 1}})",
    };
    for (const char* body : refused) {
        EXPECT_FALSE(api::ParseRegistry(body, &changes, &why)) << body;
    }
}

TEST(SimApiRequests, BodiesAreBounded) {
    nlohmann::json o;
    std::string why;
    // One byte over the limit is enough for a refusal.
    EXPECT_FALSE(api::ParseObject(std::string(api::kMaxBody + 1, ' '), &o, &why));
    // Only 200 bytes long, so it is the depth of 100 levels that is refused, as the reason
    // confirms.
    EXPECT_FALSE(api::ParseObject(std::string(100, '[') + std::string(100, ']'), &o, &why));
    EXPECT_EQ(why, "the body is nested too deeply");
    // Nothing after a NUL byte is ignored: the body is refused.
    EXPECT_FALSE(api::ParseObject(std::string("{\"x\": 1}\0{", 10), &o, &why));
    // The body above is built with an explicit length of 10: eight bytes of complete JSON, the NUL
    // and one brace. Built from the bare literal it would end at the NUL and be a valid object.
    EXPECT_EQ(why, "the body holds a NUL byte");
    // Brackets inside strings do not count as nesting.
    EXPECT_TRUE(api::ParseObject(R"({"a": "[[[[[[[[[[[[[[[[[["})", &o, &why));
    // Starts at 9 so that the check after the empty text proves that 0 was written and not merely
    // left there.
    uint64_t since = 9;
    EXPECT_TRUE(api::ParseSince("", &since, &why));
    EXPECT_EQ(since, 0u);
    EXPECT_TRUE(api::ParseSince("42", &since, &why));
    EXPECT_EQ(since, 42u);
    EXPECT_FALSE(api::ParseSince("-1", &since, &why));
    // Twenty nines exceed the largest 64-bit value, about 1.8 x 10^19; the parser has to refuse
    // this, not wrap or clamp it.
    EXPECT_FALSE(api::ParseSince("99999999999999999999", &since, &why));
}

TEST(SimApiRequests, ErrorTextsShowTargetPathsOnly) {
    const std::string root = "/home/u/disk";
    struct Case {
        const char* in;
        const char* out;
    };
    // The root is cut off wherever it occurs, and the slashes in the rest of that path become
    // backslashes. The root alone becomes a single backslash, and the text around a path stays
    // untouched.
    const Case cases[] = {
        {"cannot write /home/u/disk/Apps/Orvetta/DvrSet.ini.tmp: Permission denied",
         "cannot write \\Apps\\Orvetta\\DvrSet.ini.tmp: Permission denied"},
        {"no place for /home/u/disk", "no place for \\"},
        {"/home/u/disk/a and /home/u/disk/b", "\\a and \\b"},
        {"nothing of the host", "nothing of the host"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(api::TargetPathsIn(c.in, root), c.out) << c.in;
    }
}

TEST(SimApiRequests, OnlyThisServersOwnPageMayActOnTheUnit) {
    struct Case {
        const char* method;
        const char* host;    // null: no Host header
        const char* origin;  // null: no Origin header
        const char* type;
        // 403 answers a wrong Host or Origin, 415 a POST whose content type is not JSON.
        int status;  // 0: allowed
    };
    // The Host must be a loopback name with the server's own port, in either letter case. A POST
    // may leave out the Origin, but one that is sent must match in full: another scheme, or a
    // longer host that merely begins with the right text, is refused. The text "null" is a real
    // Origin value that browsers send, unlike the null pointer.
    const Case cases[] = {
        {"GET", "127.0.0.1:8480", nullptr, "", 0},
        {"GET", "LOCALHOST:8480", nullptr, "", 0},
        {"GET", "evil.example:8480", nullptr, "", 403},
        {"GET", "127.0.0.1:8481", nullptr, "", 403},
        {"GET", "127.0.0.1", nullptr, "", 403},
        {"GET", nullptr, nullptr, "", 403},
        // Reading needs no JSON type and no origin check.
        {"GET", "127.0.0.1:8480", "http://evil.example", "", 0},
        {"POST", "127.0.0.1:8480", nullptr, "application/json", 0},
        {"POST", "127.0.0.1:8480", "http://127.0.0.1:8480", "application/json; charset=utf-8", 0},
        {"POST", "localhost:8480", "http://localhost:8480", "Application/JSON", 0},
        {"POST", "127.0.0.1:8480", "http://evil.example", "application/json", 403},
        {"POST", "127.0.0.1:8480", "null", "application/json", 403},
        {"POST", "127.0.0.1:8480", "https://127.0.0.1:8480", "application/json", 403},
        {"POST", "127.0.0.1:8480", "http://127.0.0.1:8480.evil.example", "application/json", 403},
        {"POST", "127.0.0.1:8480", nullptr, "text/plain", 415},
        {"POST", "127.0.0.1:8480", nullptr, "application/x-www-form-urlencoded", 415},
        {"POST", "127.0.0.1:8480", nullptr, "", 415},
        {"POST", "evil.example:8480", nullptr, "application/json", 403},
    };
    for (const Case& c : cases) {
        headunit::CallerHeaders caller;
        caller.method = c.method;
        // Presence is passed apart from the text, so a missing header can be told from an empty
        // one. The null check also matters because a std::string must not be assigned from a null
        // pointer.
        caller.hasHost = c.host != nullptr;
        caller.host = c.host ? c.host : "";
        caller.hasOrigin = c.origin != nullptr;
        caller.origin = c.origin ? c.origin : "";
        caller.contentType = c.type;
        int status = 0;
        std::string why;
        const bool allowed = headunit::AllowedCaller(caller, 8480, &status, &why);
        // The status is looked at only after a refusal; an allowed call counts as 0 whatever the
        // variable holds.
        EXPECT_EQ(allowed ? 0 : status, c.status)
            << c.method << " Host " << (c.host ? c.host : "-") << " Origin "
            << (c.origin ? c.origin : "-") << " type " << c.type;
    }
}

}  // namespace
