// The launcher as a real process on the simulated head unit, with the real
// front end: the front end starts in the background at boot and the
// launcher brings it forward; once it has ended, the launcher starts a new
// one in the foreground.
#include <gtest/gtest.h>

#include <string>

#include "tests/integration/sim_harness.h"

using nlohmann::json;
using simtest::Sim;

namespace {

const json& Window(const json& s) {
    return s.at("frontend").at("window");
}

bool FullScreen(const json& s) {
    const json& w = Window(s);
    return w.at("visible") == true && w.at("x") == 0 && w.at("y") == 0 && w.at("w") == 800 &&
           w.at("h") == 480;
}

bool Shrunk(const json& s) {
    const json& w = Window(s);
    return w.at("x") == 0 && w.at("y") == 0 && w.at("w") == 0 && w.at("h") == 0;
}

bool OsdWindowEnabled(const json& s, int id) {
    for (const json& w : s.at("osd").at("windows")) {
        if (w.at("id") == id && w.at("enabled") == true) {
            return true;
        }
    }
    return false;
}

// Launcher runs that have ended, all with exit code 1.
int LaunchersEndedWithOne(const json& s) {
    int n = 0;
    for (const json& p : s.at("processes")) {
        if (p.at("program") == "\\Apps\\Orvetta\\Kickstand.exe" && p.at("running") == false &&
            p.at("exit_code") == 1) {
            ++n;
        }
    }
    return n;
}

// The programs' output so far.
std::string Console(Sim& sim) {
    std::string text;
    int since = 0;
    for (int pages = 0; pages < 100; ++pages) {
        const Sim::Reply r = sim.Get("/api/console?since=" + std::to_string(since));
        if (r.status != 200 || !r.json.is_object() || r.json.at("lines").empty()) {
            break;
        }
        for (const json& line : r.json.at("lines")) {
            text += line.at("text").get<std::string>() + "\n";
        }
        since = r.json.at("next").get<int>();
    }
    return text;
}

TEST(KickstandOnTheHeadUnit, BringsTheRunningFrontEndForwardAndStartsANewOneInTheForeground) {
    const std::string root = simtest::MakeTempDir("kickstand-disk") + "/disk";
    Sim sim;
    Sim::Config config;
    // Slow enough that the main menu shows for a while before it hides
    // itself.
    config.speed = 5;
    config.programs = simtest::BinaryDir() + "/bin";
    std::string error;
    ASSERT_TRUE(sim.Start(root, config, &error)) << error;
    json s;

    // Boot: the start list runs the front end in the background.
    ASSERT_TRUE(sim.WaitState(
        [](const json& st) {
            return st.at("frontend").at("running") == true &&
                   st.at("frontend").at("connected") == true && Shrunk(st) &&
                   st.at("module").at("recording") == true;
        },
        &s))
        << s.dump(1) << sim.Log();
    const int firstPid = s.at("frontend").at("pid").get<int>();

    // The launcher: its front end is a second instance that only signals
    // the running one, which comes forward and shows its active page.
    Sim::Reply r = sim.Post("/api/launch", R"({"program": "Kickstand", "args": "-x ignored"})");
    ASSERT_EQ(r.status, 200) << r.body;
    ASSERT_TRUE(sim.WaitState(
        [](const json& st) {
            return LaunchersEndedWithOne(st) == 1 && FullScreen(st) &&
                   st.at("module").at("display") == true && OsdWindowEnabled(st, 1);
        },
        &s))
        << s.dump(1) << sim.Log();
    EXPECT_EQ(s.at("frontend").at("pid"), firstPid);
    EXPECT_NE(Console(sim).find("************Recorder is Running**************"),
              std::string::npos);

    // The exit request ends it.
    r = sim.Post("/api/signal", R"({"event": "__Orvetta_exit__"})");
    ASSERT_EQ(r.status, 200) << r.body;
    ASSERT_TRUE(sim.WaitState(
        [](const json& st) {
            return st.at("frontend").at("running") == false &&
                   st.at("frontend").at("exit_code") == 0;
        },
        &s))
        << s.dump(1) << sim.Log();

    // No front end runs: the launcher's becomes the first instance, in the
    // foreground with its main menu.
    r = sim.Post("/api/launch", R"({"program": "Kickstand"})");
    ASSERT_EQ(r.status, 200) << r.body;
    ASSERT_TRUE(sim.WaitState(
        [&](const json& st) {
            return st.at("frontend").at("running") == true &&
                   st.at("frontend").at("pid") != firstPid && FullScreen(st) &&
                   OsdWindowEnabled(st, 1);
        },
        &s))
        << s.dump(1) << sim.Log();
    ASSERT_TRUE(sim.WaitState([](const json& st) { return LaunchersEndedWithOne(st) == 2; }, &s))
        << s.dump(1);
    EXPECT_NE(Console(sim).find("params: manual"), std::string::npos);
    EXPECT_EQ(sim.Stop(), 0);
    // Sanitizer builds: the programs' reports come out in the unit's log.
    const std::string log = sim.Log();
    EXPECT_EQ(log.find("Sanitizer"), std::string::npos) << log;
    EXPECT_EQ(log.find("runtime error"), std::string::npos) << log;
}

}  // namespace
