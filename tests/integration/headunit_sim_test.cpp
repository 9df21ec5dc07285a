// headunit-sim as a real process, driven through its API: the boot lays out
// the disk and starts the start list, the state answers, bad requests are
// refused, programs that end or die are shown, and the event stream speaks
// only when something changed.
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>

#include <atomic>
#include <condition_variable>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>

#include "tests/integration/sim_harness.h"

using nlohmann::json;
using simtest::Sim;

namespace {

std::string FakeProgram() {
    return simtest::BinaryDir() + "/tests/sim-fake-program";
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A disk with the fake program as the front end and a start list that
// starts it at boot.
std::string DiskWithFakeFrontEnd() {
    const std::string root = simtest::MakeTempDir("sim-disk");
    const std::string dir = root + "/Apps/Orvetta";
    std::string cmd = "mkdir -p '" + dir + "'";
    EXPECT_EQ(std::system(cmd.c_str()), 0);
    EXPECT_TRUE(simtest::CopyProgram(FakeProgram(), dir + "/QZOrvetta.exe"));
    EXPECT_TRUE(simtest::WriteText(root + "/Apps/index.ini",
                                   "[Run]\r\nOrvetta=Orvetta\\QZOrvetta.exe\r\n"));
    return root;
}

bool FrontEndUp(const json& s) {
    return s.at("frontend").at("running").get<bool>() &&
           s.at("frontend").at("connected").get<bool>() &&
           s.at("frontend").at("window").at("visible").get<bool>();
}

TEST(HeadUnitSim, BootLaysOutTheDiskAndStartsTheStartList) {
    const std::string root = simtest::MakeTempDir("sim-empty") + "/disk";
    const std::string programs = simtest::MakeTempDir("sim-programs");
    ASSERT_TRUE(simtest::CopyProgram(FakeProgram(), programs + "/QZOrvetta"));
    Sim sim;
    std::string error;
    Sim::Config config;
    config.programs = programs;
    ASSERT_TRUE(sim.Start(root, config, &error)) << error;

    // The disk: the start list, the program copied as the target names it,
    // the assets in place.
    EXPECT_TRUE(simtest::Exists(root + "/Apps/index.ini"));
    EXPECT_TRUE(simtest::Exists(root + "/Apps/Orvetta/QZOrvetta.exe"));
    const std::string assets = simtest::SourceDir() + "/assets";
    for (const char* item : {"OSDBMP", "button.wav", "DvrSet.ini", "QZOrvetta_Language.ini"}) {
        if (simtest::Exists(assets + "/" + item)) {
            EXPECT_TRUE(simtest::Exists(root + "/Apps/Orvetta/" + item)) << item;
        }
    }
    // Whatever the start list names with QZOrvetta.exe is started at boot.
    const bool autoRun =
        ReadFile(root + "/Apps/index.ini").find("QZOrvetta.exe") != std::string::npos;
    json s;
    if (autoRun) {
        ASSERT_TRUE(sim.WaitState(FrontEndUp, &s)) << s.dump(1) << sim.Log();
        bool fromBoot = false;
        for (const json& p : s.at("processes")) {
            fromBoot = fromBoot || (p.at("origin") == "boot" &&
                                    p.at("program") == "\\Apps\\Orvetta\\QZOrvetta.exe");
        }
        EXPECT_TRUE(fromBoot) << s.at("processes").dump();
        EXPECT_EQ(s.at("frontend").at("window").at("w"), 0);
        EXPECT_EQ(s.at("focus"), "frontend");
    }
    s = sim.State();
    for (const char* key : {"unit", "module", "frontend", "shell", "osd", "packets", "gps",
                            "settings", "registry", "message_box", "sound"}) {
        EXPECT_TRUE(s.contains(key)) << key;
    }
    EXPECT_EQ(s.at("unit").at("screen").at("w"), 800);
    EXPECT_EQ(s.at("shell").at("taskbar_visible"), true);
    const Sim::Reply png = sim.Get("/api/screen.png");
    EXPECT_EQ(png.status, 200);
    EXPECT_EQ(png.body.substr(1, 3), "PNG");
    EXPECT_EQ(sim.Stop(), 0) << "a clean exit on SIGTERM\n" << sim.Log();
}

TEST(HeadUnitSim, BadRequestsGet400WithAReason) {
    Sim sim;
    std::string error;
    ASSERT_TRUE(sim.Start(simtest::MakeTempDir("sim-bad"), Sim::Config{}, &error)) << error;
    struct Case {
        const char* path;
        const char* body;  // null: GET
        int status;
    };
    const Case cases[] = {
        {"/api/tap", "{\"x\": 1", 400},
        {"/api/tap", "{\"x\": 5000, \"y\": 1}", 400},
        {"/api/tap", "[]", 400},
        {"/api/touch", "{\"x\": 1, \"y\": 1}", 400},
        {"/api/power", "{\"state\": \"off\"}", 400},
        {"/api/launch", "{\"program\": \"/bin/sh\"}", 400},
        {"/api/signal", "{\"event\": \"x\"}", 400},
        {"/api/focus", "{}", 400},
        {"/api/messagebox", "{\"button\": \"yes\"}", 400},
        {"/api/settings", "{\"passwd\": {}}", 400},
        {"/api/registry", "{\"HKEY_LOCAL_MACHINE\\\\X\": {\"A\": [300]}}", 400},
        {"/api/serial?since=abc", nullptr, 400},
        // Well-formed, but nothing to act on.
        {"/api/messagebox", "{\"button\": 1}", 409},
        {"/api/focus", "{\"to\": \"frontend\"}", 409},
        {"/api/nothing-here", nullptr, 404},
    };
    for (const Case& c : cases) {
        const Sim::Reply r = c.body ? sim.Post(c.path, c.body) : sim.Get(c.path);
        EXPECT_EQ(r.status, c.status) << c.path << " " << (c.body ? c.body : "");
        EXPECT_TRUE(r.json.is_object() && r.json.contains("error")) << r.body;
    }
    // A body far beyond the limit is refused too, and the unit goes on.
    const Sim::Reply big = sim.Post("/api/tap", std::string(200000, ' '));
    EXPECT_NE(big.status, 200);
    EXPECT_EQ(sim.Get("/api/state").status, 200);
    EXPECT_EQ(sim.Stop(), 0) << sim.Log();
}

TEST(HeadUnitSim, AFrontEndThatEndsOrDiesIsShown) {
    Sim sim;
    std::string error;
    ASSERT_TRUE(sim.Start(DiskWithFakeFrontEnd(), Sim::Config{}, &error)) << error;
    json s;
    ASSERT_TRUE(sim.WaitState(FrontEndUp, &s)) << s.dump(1) << sim.Log();
    const int pid = s.at("frontend").at("pid").get<int>();
    ASSERT_GT(pid, 0);

    ASSERT_EQ(kill(pid, SIGKILL), 0);
    // The unit sees both the end of the process and the end of its
    // connection; either may come first.
    ASSERT_TRUE(sim.WaitState(
        [](const json& st) {
            return !st.at("frontend").at("running").get<bool>() && st.at("focus") == "home";
        },
        &s))
        << s.dump(1);
    EXPECT_EQ(s.at("frontend").at("pid"), pid);
    EXPECT_EQ(s.at("frontend").at("signal"), SIGKILL);
    EXPECT_TRUE(s.at("frontend").at("exit_code").is_null());
    EXPECT_EQ(s.at("frontend").at("connected"), false);
    EXPECT_EQ(s.at("focus"), "home");

    // Started again through the shell, it ends with its own exit code.
    const Sim::Reply launch =
        sim.Post("/api/launch", R"({"program": "QZOrvetta", "args": "exit 3"})");
    ASSERT_EQ(launch.status, 200) << launch.body;
    const int second = launch.json.at("pid").get<int>();
    ASSERT_TRUE(sim.WaitState(
        [&](const json& st) {
            return st.at("frontend").at("pid") == second && st.at("frontend").at("exit_code") == 3;
        },
        &s))
        << s.dump(1);
    EXPECT_EQ(sim.Get("/api/state").status, 200) << "the unit outlives its programs";
    EXPECT_EQ(sim.Stop(), 0) << sim.Log();
}

TEST(HeadUnitSim, TheExitEventEndsTheFrontEnd) {
    Sim sim;
    std::string error;
    ASSERT_TRUE(sim.Start(DiskWithFakeFrontEnd(), Sim::Config{}, &error)) << error;
    json s;
    ASSERT_TRUE(sim.WaitState(FrontEndUp, &s)) << s.dump(1) << sim.Log();
    const Sim::Reply r = sim.Post("/api/signal", R"({"event": "__Orvetta_exit__"})");
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.json.at("existed"), true);
    ASSERT_TRUE(
        sim.WaitState([](const json& st) { return st.at("frontend").at("exit_code") == 0; }, &s))
        << s.dump(1);
}

// Reads the event stream on its own thread and counts its events.
class EventReader {
  public:
    explicit EventReader(int port) : thread_([this, port] { Run(port); }) {}
    ~EventReader() {
        stop_ = true;
        thread_.join();
    }
    // Waits (bounded) for at least n events.
    size_t WaitFor(size_t n, std::chrono::milliseconds deadline) {
        std::unique_lock<std::mutex> lock(mutex_);
        cv_.wait_for(lock, deadline, [&] { return events_ >= n; });
        return events_;
    }
    size_t Events() {
        std::lock_guard<std::mutex> lock(mutex_);
        return events_;
    }
    std::string Text() {
        std::lock_guard<std::mutex> lock(mutex_);
        return text_;
    }

  private:
    void Run(int port) {
        httplib::Client client("127.0.0.1", port);
        client.set_read_timeout(60, 0);
        client.Get("/api/events", [this](const char* data, size_t n) {
            std::lock_guard<std::mutex> lock(mutex_);
            text_.append(data, n);
            size_t at = 0;
            events_ = 0;
            while ((at = text_.find("data: ", at)) != std::string::npos) {
                ++events_;
                at += 6;
            }
            cv_.notify_all();
            return !stop_.load();
        });
    }
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::condition_variable cv_;
    std::string text_;
    size_t events_ = 0;
    std::thread thread_;
};

TEST(HeadUnitSim, TheEventStreamSendsOnChangeAndNothingWhileIdle) {
    Sim sim;
    std::string error;
    ASSERT_TRUE(sim.Start(DiskWithFakeFrontEnd(), Sim::Config{}, &error)) << error;
    json s;
    ASSERT_TRUE(sim.WaitState(FrontEndUp, &s)) << s.dump(1) << sim.Log();
    {
        EventReader events(sim.Port());
        // The current summary comes first.
        ASSERT_GE(events.WaitFor(1, std::chrono::seconds(10)), 1u);
        // An idle unit (no GPS, the front end waiting) sends nothing: a
        // window of a few unit seconds at this speed.
        const size_t before = events.Events();
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        EXPECT_EQ(events.Events(), before) << events.Text();
        // A change is sent.
        ASSERT_EQ(sim.Post("/api/focus", R"({"to": "home"})").status, 200);
        EXPECT_GE(events.WaitFor(before + 1, std::chrono::seconds(10)), before + 1);
        EXPECT_NE(events.Text().find("\"focus\":\"home\""), std::string::npos) << events.Text();
        // The stream ends with the unit.
        EXPECT_EQ(sim.Stop(), 0) << sim.Log();
    }
}

}  // namespace
