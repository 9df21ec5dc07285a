// The API's request bodies: what is accepted, what is refused, and that
// every refusal says why.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sim/headunit/api_requests.h"

namespace api = headunit::api;

namespace {

TEST(SimApiRequests, TouchesAndTaps) {
    struct Case {
        const char* body;
        bool touch;  // with "down"
        bool ok;
        int x;
        int y;
        bool down;
    };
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
    EXPECT_FALSE(api::ParsePower(R"({"state": "Suspend"})", &s, &why));
    EXPECT_FALSE(api::ParsePower(R"({"state": 1})", &s, &why));
    EXPECT_TRUE(api::ParseFocus(R"({"to": "home"})", &s, &why));
    EXPECT_TRUE(api::ParseFocus(R"({"to": "frontend"})", &s, &why));
    EXPECT_FALSE(api::ParseFocus(R"({"to": "taskbar"})", &s, &why));
    EXPECT_TRUE(api::ParseSignal(R"({"event": "__Orvetta_exit__"})", &s, &why));
    EXPECT_TRUE(api::ParseSignal(R"({"event": "__Orvetta_Running__"})", &s, &why));
    EXPECT_FALSE(api::ParseSignal(R"({"event": "__DVR_MUTEX__"})", &s, &why));
    EXPECT_FALSE(api::ParseSignal(R"({"event": "../../etc"})", &s, &why));
    EXPECT_TRUE(api::ParseAnswer(R"({"button": 1})", &button, &why));
    EXPECT_EQ(button, 1);
    EXPECT_FALSE(api::ParseAnswer(R"({"button": 0})", &button, &why));
    EXPECT_FALSE(api::ParseAnswer(R"({"button": true})", &button, &why));

    ASSERT_TRUE(api::ParseLaunch(R"({"program": "Kickstand"})", &s, &args, &why));
    EXPECT_EQ(s, "\\Apps\\Orvetta\\Kickstand.exe");
    EXPECT_EQ(args, "");
    ASSERT_TRUE(
        api::ParseLaunch(R"({"program": "QZOrvetta", "args": "-c manual"})", &s, &args, &why));
    EXPECT_EQ(s, "\\Apps\\Orvetta\\QZOrvetta.exe");
    EXPECT_EQ(args, "-c manual");
    EXPECT_FALSE(api::ParseLaunch(R"({"program": "/bin/sh"})", &s, &args, &why));
    EXPECT_FALSE(api::ParseLaunch(R"({"program": "Kickstand", "args": "a\nb"})", &s, &args, &why));
    EXPECT_FALSE(api::ParseLaunch(
        R"({"program": "Kickstand", "args": ")" + std::string(2000, 'a') + "\"}", &s, &args, &why));
}

TEST(SimApiRequests, SettingsNameFilesSectionsAndKeys) {
    std::vector<api::IniChange> changes;
    std::string why;
    ASSERT_TRUE(api::ParseSettings(
        R"({"DvrSet.ini": {"DefaultSetting": {"LedStatus": 0, "OrvettaClk": "60"}},
            "index.ini": {"Run": {"Orvetta": " "}}})",
        &changes, &why))
        << why;
    ASSERT_EQ(changes.size(), 3u);
    EXPECT_EQ(changes[0].file, "DvrSet.ini");
    EXPECT_EQ(changes[0].value, "0");
    EXPECT_EQ(changes[2].file, "index.ini");
    EXPECT_EQ(changes[2].value, " ");
    const char* refused[] = {
        R"({"other.ini": {"S": {"K": 1}}})",       R"({"DvrSet.ini": {"S": {"K": 1.5}}})",
        R"({"DvrSet.ini": {"S": {"K": "a\nb"}}})", R"({"DvrSet.ini": {"S": 1}})",
        R"({"DvrSet.ini": {"": {"K": 1}}})",       R"({})",
    };
    for (const char* body : refused) {
        EXPECT_FALSE(api::ParseSettings(body, &changes, &why)) << body;
    }
}

TEST(SimApiRequests, RegistryValuesBecomeTypedEntries) {
    std::vector<api::RegistryChange> changes;
    std::string why;
    ASSERT_TRUE(api::ParseRegistry(
        R"({"HKEY_LOCAL_MACHINE\\Drivers\\BuiltIn\\DVR\\": {"UseSpeaker": 3},
            "HKEY_CURRENT_USER\\\\Software\\Shell\\Lang": {"Language": 4294967295, "Name": "x",
                                                        "Blob": [1, 255]}})",
        &changes, &why))
        << why;
    ASSERT_EQ(changes.size(), 4u);
    EXPECT_EQ(changes[0].key, "HKEY_CURRENT_USER\\Software\\Shell\\Lang");
    bool dword = false;
    bool sz = false;
    bool hex = false;
    for (const auto& c : changes) {
        dword = dword || (c.name == "UseSpeaker" && c.entry == "dword:00000003" &&
                          c.key == "HKEY_LOCAL_MACHINE\\Drivers\\BuiltIn\\DVR");
        sz = sz || (c.name == "Name" && c.entry == "sz:x");
        hex = hex || (c.name == "Blob" && c.entry == "hex:01,ff");
    }
    EXPECT_TRUE(dword && sz && hex);
    const char* refused[] = {
        R"({"HKEY_USERS\\X": {"A": 1}})",
        R"({"HKEY_LOCAL_MACHINE\\X": {"A": 4294967296}})",
        R"({"HKEY_LOCAL_MACHINE\\X": {"A": [256]}})",
        R"({"HKEY_LOCAL_MACHINE\\X": {"A=B": 1}})",
        R"({"HKEY_LOCAL_MACHINE\\X": {"A": null}})",
        R"({"HKEY_LOCAL_MACHINE\\X": {"A": {"deeper": 1}}})",
    };
    for (const char* body : refused) {
        EXPECT_FALSE(api::ParseRegistry(body, &changes, &why)) << body;
    }
}

TEST(SimApiRequests, BodiesAreBounded) {
    nlohmann::json o;
    std::string why;
    EXPECT_FALSE(api::ParseObject(std::string(api::kMaxBody + 1, ' '), &o, &why));
    EXPECT_FALSE(api::ParseObject(std::string(100, '[') + std::string(100, ']'), &o, &why));
    EXPECT_EQ(why, "the body is nested too deeply");
    // Brackets inside strings do not count as nesting.
    EXPECT_TRUE(api::ParseObject(R"({"a": "[[[[[[[[[[[[[[[[[["})", &o, &why));
    uint64_t since = 9;
    EXPECT_TRUE(api::ParseSince("", &since, &why));
    EXPECT_EQ(since, 0u);
    EXPECT_TRUE(api::ParseSince("42", &since, &why));
    EXPECT_EQ(since, 42u);
    EXPECT_FALSE(api::ParseSince("-1", &since, &why));
    EXPECT_FALSE(api::ParseSince("99999999999999999999", &since, &why));
}

}  // namespace
