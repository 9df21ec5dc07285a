// headunit-sim as a real process, driven through its API: the boot lays out
// the disk and starts the start list, the state answers, bad requests are
// refused, programs that end or die are shown, the event stream speaks only
// when something changed, each program's output carries its own name, a busy
// port is refused, callers from elsewhere and bodies past the limit are
// refused, requests back to back on one connection are each answered, and
// open connections do not hold up the stop.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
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

// A raw connection, for what an HTTP client would not send. Reads are
// bounded by a receive time-out.
class RawConnection {
  public:
    explicit RawConnection(int port) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        timeval tv{20, 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<uint16_t>(port));
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    }
    ~RawConnection() { ::close(fd_); }
    bool Connected() const { return connected_; }
    void Send(const std::string& bytes) {
        ssize_t ignored = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        (void)ignored;
    }
    // Everything until the server closes the connection (or the time-out).
    std::string ReadAll() {
        std::string text;
        char chunk[4096];
        for (ssize_t n; (n = ::recv(fd_, chunk, sizeof chunk, 0)) > 0;) {
            text.append(chunk, static_cast<size_t>(n));
        }
        return text;
    }

  private:
    int fd_ = -1;
    bool connected_ = false;
};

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

TEST(HeadUnitSim, CallersFromElsewhereAndOversizedBodiesAreRefused) {
    Sim sim;
    std::string error;
    ASSERT_TRUE(sim.Start(simtest::MakeTempDir("sim-callers"), Sim::Config{}, &error)) << error;
    const std::string own = "127.0.0.1:" + std::to_string(sim.Port());
    struct Case {
        const char* what;
        std::string request;
        const char* status;
    };
    const std::string power = "POST /api/power HTTP/1.1\r\nConnection: close\r\n";
    const std::string body = "{\"state\": \"bogus\"}";
    const std::string length = "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n";
    std::string chunked =
        power + "Host: " + own +
        "\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n";
    for (int i = 0; i < 32; ++i) {
        chunked += "1000\r\n" + std::string(4096, ' ') + "\r\n";
    }
    const Case cases[] = {
        {"a form posted from a page",
         power + "Host: " + own + "\r\nContent-Type: text/plain\r\n" + length + body, " 415 "},
        {"a foreign origin",
         power + "Host: " + own + "\r\nOrigin: http://evil.example\r\n" +
             "Content-Type: application/json\r\n" + length + body,
         " 403 "},
        {"a foreign host name",
         "GET /api/state HTTP/1.1\r\nHost: evil.example:" + std::to_string(sim.Port()) +
             "\r\nConnection: close\r\n\r\n",
         " 403 "},
        {"the own page",
         power + "Host: localhost:" + std::to_string(sim.Port()) + "\r\nOrigin: http://" + own +
             "\r\nContent-Type: application/json\r\n" + length + body,
         " 400 "},
        {"a NUL byte in the body",
         power + "Host: " + own + "\r\nContent-Type: application/json\r\n" + length +
             body.substr(0, body.size() - 1) + std::string(1, '\0'),
         " 400 "},
        {"a chunked body of 128 KiB", chunked, " 413 "},
    };
    for (const Case& c : cases) {
        RawConnection conn(sim.Port());
        ASSERT_TRUE(conn.Connected());
        conn.Send(c.request);
        const std::string answer = conn.ReadAll();
        EXPECT_EQ(answer.substr(8, 5), c.status) << c.what << "\n" << answer.substr(0, 300);
    }
    // None of it reached the unit, and it still answers.
    const json s = sim.State();
    EXPECT_EQ(s.at("unit").at("power"), "on");
    EXPECT_EQ(s.at("unit").at("power_events"), 0);
    // Settings names the INI file cannot hold are the caller's fault.
    const Sim::Reply name = sim.Post("/api/settings", R"({"DvrSet.ini": {"S": {"A=B": "1"}}})");
    EXPECT_EQ(name.status, 400) << name.body;
    EXPECT_EQ(sim.Stop(), 0) << sim.Log();
}

TEST(HeadUnitSim, RequestsBackToBackOnOneConnectionAreEachAnswered) {
    Sim sim;
    std::string error;
    ASSERT_TRUE(sim.Start(simtest::MakeTempDir("sim-kept"), Sim::Config{}, &error)) << error;
    const std::string host = "Host: 127.0.0.1:" + std::to_string(sim.Port()) + "\r\n";
    const std::string body = R"({"to": "home"})";
    RawConnection conn(sim.Port());
    ASSERT_TRUE(conn.Connected());
    // Two requests in one write (the second must not be lost with what the
    // first one's reading took in), then one whose body comes apart from
    // its headers, the last.
    conn.Send("GET /api/clock HTTP/1.1\r\n" + host + "\r\nGET /api/serial?since=0 HTTP/1.1\r\n" +
              host + "\r\n");
    conn.Send("POST /api/focus HTTP/1.1\r\n" + host +
              "Content-Type: application/json\r\nConnection: close\r\nContent-Length: " +
              std::to_string(body.size()) + "\r\n\r\n");
    conn.Send(body);
    const std::string answers = conn.ReadAll();
    size_t ok = 0;
    for (size_t at = 0; (at = answers.find("HTTP/1.1 200 ", at)) != std::string::npos; ++at) {
        ++ok;
    }
    EXPECT_EQ(ok, 3u) << answers;
    EXPECT_NE(answers.find("\"speed\""), std::string::npos) << answers;
    EXPECT_NE(answers.find("\"bursts\""), std::string::npos) << answers;
    EXPECT_NE(answers.find("\"focus\":\"home\""), std::string::npos) << answers;
    EXPECT_EQ(sim.Stop(), 0) << sim.Log();
}

TEST(HeadUnitSim, ABusyPortIsRefusedBeforeTheDiskIsTouched) {
    Sim first;
    std::string error;
    ASSERT_TRUE(first.Start(simtest::MakeTempDir("sim-first"), Sim::Config{}, &error)) << error;
    const std::string dir = simtest::MakeTempDir("sim-second");
    const std::string port = std::to_string(first.Port());
    // Bounded: a second simulator that came up is ended after a while.
    const std::string cmd = "timeout -s KILL 20 '" + simtest::BinaryDir() +
                            "/bin/headunit-sim' --root '" + dir + "/disk' --port " + port +
                            " --headless --no-gps >'" + dir + "/out' 2>'" + dir + "/err'";
    const int status = std::system(cmd.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_NE(ReadFile(dir + "/err")
                  .find("port " + port + " is in use (another headunit-sim?); try make run PORT=" +
                        std::to_string(first.Port() + 1)),
              std::string::npos)
        << ReadFile(dir + "/err");
    EXPECT_FALSE(simtest::Exists(dir + "/disk"));
    // The first one still has the port to itself.
    EXPECT_EQ(first.Get("/api/state").status, 200);
    EXPECT_EQ(first.Stop(), 0) << first.Log();
}

TEST(HeadUnitSim, EachProgramsOutputCarriesItsOwnNameAndPid) {
    const std::string root = DiskWithFakeFrontEnd();
    ASSERT_TRUE(simtest::CopyProgram(FakeProgram(), root + "/Apps/Orvetta/Child.exe"));
    ASSERT_TRUE(simtest::WriteText(root + "/Apps/index.ini", "[Run]\r\n"));
    Sim sim;
    std::string error;
    ASSERT_TRUE(sim.Start(root, Sim::Config{}, &error)) << error;
    const Sim::Reply launched =
        sim.Post("/api/launch", R"({"program": "QZOrvetta", "args": "spawn"})");
    ASSERT_EQ(launched.status, 200) << launched.body;
    const int parent = launched.json.at("pid").get<int>();
    // Both speak while they run (the child waits for the exit event).
    json lines;
    ASSERT_TRUE(sim.WaitState([&](const json&) {
        lines = sim.Get("/api/console").json.at("lines");
        return lines.size() >= 2;
    })) << lines.dump(1);
    std::map<std::string, json> byText;
    for (const json& l : lines) {
        const std::string text = l.at("text");
        byText[text.substr(text.find(": ") + 2)] = l;
    }
    ASSERT_EQ(byText.count("the parent speaks"), 1u) << lines.dump(1);
    ASSERT_EQ(byText.count("the child speaks"), 1u) << lines.dump(1);
    const json& mine = byText["the parent speaks"];
    const json& child = byText["the child speaks"];
    EXPECT_EQ(mine.at("program"), "QZOrvetta.exe");
    EXPECT_EQ(mine.at("pid"), parent);
    EXPECT_EQ(mine.at("text"), "QZOrvetta.exe[" + std::to_string(parent) + "]: the parent speaks");
    EXPECT_EQ(child.at("program"), "Child.exe");
    EXPECT_NE(child.at("pid"), parent);
    EXPECT_EQ(child.at("text"),
              "Child.exe[" + std::to_string(child.at("pid").get<int>()) + "]: the child speaks");
    // The console has the line as soon as the simulator read it; its own
    // output reaches this test through a pipe, a moment later.
    const std::string childLine = child.at("text").get<std::string>();
    EXPECT_TRUE(sim.WaitState([&](const json&) {
        return sim.Log().find(childLine) != std::string::npos;
    })) << sim.Log();
    ASSERT_EQ(sim.Post("/api/signal", R"({"event": "__Orvetta_exit__"})").status, 200);
    EXPECT_TRUE(sim.WaitState([&](const json& st) {
        for (const json& p : st.at("processes")) {
            if (p.at("pid") == parent) {
                return p.at("exit_code") == 0;
            }
        }
        return false;
    })) << sim.Log();
    EXPECT_EQ(sim.Stop(), 0) << sim.Log();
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
    // The unit's clock moves only when the test moves it: the idle window is
    // of unit time, and ends when every program is idle again.
    Sim sim;
    Sim::Config config;
    config.lockstep = true;
    std::string error;
    ASSERT_TRUE(sim.Start(DiskWithFakeFrontEnd(), config, &error)) << error;
    json s;
    ASSERT_TRUE(sim.WaitState(FrontEndUp, &s)) << s.dump(1) << sim.Log();
    {
        EventReader events(sim.Port());
        // The current summary comes first.
        ASSERT_GE(events.WaitFor(1, std::chrono::seconds(10)), 1u);
        const std::string first = events.Text();
        // An idle unit (no GPS, the front end waiting) through a few unit
        // seconds: nothing the summary shows moves, as a new stream's first
        // summary shows, so there is nothing to send.
        ASSERT_EQ(sim.Advance(15000).status, 200) << sim.Log();
        EventReader later(sim.Port());
        ASSERT_GE(later.WaitFor(1, std::chrono::seconds(10)), 1u);
        EXPECT_EQ(later.Text(), first);
        // A change is sent, and it is the first event since the summary: the
        // stream is in order, so whatever it had sent while idle would have
        // come before it.
        ASSERT_EQ(sim.Post("/api/focus", R"({"to": "home"})").status, 200);
        EXPECT_GE(events.WaitFor(2, std::chrono::seconds(10)), 2u);
        EXPECT_EQ(events.Events(), 2u) << events.Text() << sim.Log();
        EXPECT_NE(events.Text().find("\"focus\":\"home\"", first.size()), std::string::npos)
            << events.Text();
        // The streams end with the unit.
        EXPECT_EQ(sim.Stop(), 0) << sim.Log();
    }
}

TEST(HeadUnitSim, OpenConnectionsDoNotHoldUpTheStop) {
    Sim sim;
    std::string error;
    ASSERT_TRUE(sim.Start(simtest::MakeTempDir("sim-stop"), Sim::Config{}, &error)) << error;
    const std::string own = "127.0.0.1:" + std::to_string(sim.Port());
    const std::string privateFolder = sim.State().at("unit").at("private_folder");
    EventReader events(sim.Port());
    ASSERT_GE(events.WaitFor(1, std::chrono::seconds(20)), 1u);
    // An idle connection, one kept alive after a request, one halfway
    // through its headers.
    RawConnection idle(sim.Port());
    RawConnection kept(sim.Port());
    kept.Send("GET /api/osd HTTP/1.1\r\nHost: " + own + "\r\n\r\n");
    RawConnection half(sim.Port());
    half.Send("GET /api/state HTTP/1.1\r\nHo");
    EXPECT_EQ(sim.Stop(), 0) << "a clean exit while connections are open\n" << sim.Log();
    EXPECT_FALSE(simtest::Exists(privateFolder));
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

TEST(HeadUnitSim, AProgramsConnectionEndsWithItsProcessThoughAnotherHoldsItsSocket) {
    // Under Wine another process may hold a program's socket after the
    // program has ended: the unit must see the program go all the same.
    Sim sim;
    std::string error;
    ASSERT_TRUE(sim.Start(DiskWithFakeFrontEnd(), Sim::Config{}, &error)) << error;
    json s;
    ASSERT_TRUE(sim.WaitState(FrontEndUp, &s)) << s.dump(1) << sim.Log();
    ASSERT_EQ(sim.Post("/api/signal", R"({"event": "__Orvetta_exit__"})").status, 200);
    ASSERT_TRUE(sim.WaitState([](const json& st) {
        return !st.at("frontend").at("running").get<bool>();
    })) << sim.Log();
    const Sim::Reply launched =
        sim.Post("/api/launch", R"({"program": "QZOrvetta", "args": "linger"})");
    ASSERT_EQ(launched.status, 200) << launched.body;
    const int pid = launched.json.at("pid").get<int>();
    int child = 0;
    ASSERT_TRUE(sim.WaitState([&](const json&) {
        const json lines = sim.Get("/api/console").json.at("lines");
        for (const json& l : lines) {
            const std::string text = l.at("text");
            const size_t at = text.find("lingering ");
            if (at != std::string::npos) {
                child = std::atoi(text.c_str() + at + 10);
            }
        }
        return child > 0;
    })) << sim.Log();
    EXPECT_TRUE(sim.WaitState(
        [&](const json& st) {
            const json& fe = st.at("frontend");
            return fe.at("pid") == pid && fe.at("exit_code") == 0 &&
                   !fe.at("connected").get<bool>() && st.at("focus") == "home";
        },
        &s))
        << s.dump(1) << sim.Log();
    EXPECT_NE(sim.Log().find("program " + std::to_string(pid) + " ended: its connection is closed"),
              std::string::npos)
        << sim.Log();
    kill(child, SIGKILL);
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

TEST(HeadUnitSim, TheStartClearsPrivateFoldersOfSimulatorsThatAreGone) {
    Sim running;
    std::string error;
    ASSERT_TRUE(running.Start(simtest::MakeTempDir("sim-alive"), Sim::Config{}, &error)) << error;
    const std::string alive = running.State().at("unit").at("private_folder");
    const std::string base = alive.substr(0, alive.rfind('/'));
    // What a simulator ended by SIGKILL leaves: its folder, its pid gone.
    const pid_t gone = fork();
    if (gone == 0) {
        _exit(0);
    }
    ASSERT_GT(gone, 0);
    ASSERT_EQ(waitpid(gone, nullptr, 0), gone);
    // Laid out under another name and renamed into place whole: a simulator
    // of another test that starts meanwhile may clear it at any moment.
    const std::string stale = base + "/u" + std::to_string(gone);
    const std::string making = base + "/making-" + std::to_string(gone);
    ASSERT_EQ(std::system(("mkdir -p '" + making + "'").c_str()), 0);
    ASSERT_TRUE(simtest::WriteText(making + "/unit.sock", ""));
    ASSERT_EQ(std::rename(making.c_str(), stale.c_str()), 0);
    Sim next;
    ASSERT_TRUE(next.Start(simtest::MakeTempDir("sim-next"), Sim::Config{}, &error)) << error;
    EXPECT_FALSE(simtest::Exists(stale)) << next.Log();
    EXPECT_TRUE(simtest::Exists(alive)) << "a running simulator's folder stays";
    EXPECT_EQ(next.Stop(), 0) << next.Log();
    EXPECT_EQ(running.Stop(), 0) << running.Log();
}

TEST(HeadUnitSim, TheProcessHistoryKeepsTheRunningAndTheLatestEnded) {
    Sim sim;
    std::string error;
    ASSERT_TRUE(sim.Start(DiskWithFakeFrontEnd(), Sim::Config{}, &error)) << error;
    json s;
    ASSERT_TRUE(sim.WaitState(FrontEndUp, &s)) << s.dump(1) << sim.Log();
    const int running = s.at("frontend").at("pid").get<int>();
    constexpr int kLaunches = 40;
    int last = 0;
    for (int i = 0; i < kLaunches; ++i) {
        const Sim::Reply r =
            sim.Post("/api/launch", R"({"program": "QZOrvetta", "args": "exit 7"})");
        ASSERT_EQ(r.status, 200) << r.body;
        last = r.json.at("pid").get<int>();
    }
    ASSERT_TRUE(sim.WaitState(
        [&](const json& st) {
            // Every launch has ended, in whatever order they did.
            size_t ended = 0;
            size_t stillRunning = 0;
            bool lastSeen = false;
            for (const json& p : st.at("processes")) {
                ended += p.at("running") == false ? 1 : 0;
                stillRunning += p.at("running") == true ? 1 : 0;
                lastSeen = lastSeen || (p.at("pid") == last && p.at("exit_code") == 7);
            }
            return lastSeen && ended == 32 && stillRunning == 1;
        },
        &s))
        << s.at("processes").dump(1);
    // The running front end stays, whatever ended after it.
    EXPECT_EQ(s.at("processes").size(), 33u);
    EXPECT_EQ(s.at("frontend").at("pid"), running);
    EXPECT_EQ(s.at("frontend").at("running"), true);
    EXPECT_EQ(sim.Stop(), 0) << sim.Log();
}

TEST(HeadUnitSim, AStartListThatCannotBeReadStartsNothingAndTheUnitRuns) {
    // A folder where the start list should be: its read fails.
    const std::string root = simtest::MakeTempDir("sim-odd-list");
    ASSERT_EQ(std::system(("mkdir -p '" + root + "/Apps/index.ini'").c_str()), 0);
    Sim sim;
    std::string error;
    ASSERT_TRUE(sim.Start(root, Sim::Config{}, &error)) << error;
    const json s = sim.State();
    EXPECT_TRUE(s.at("processes").empty()) << s.at("processes").dump();
    EXPECT_EQ(sim.Stop(), 0) << sim.Log();
}

}  // namespace
