// The scenario runner against a scripted unit in lockstep: waits that match
// from where the previous one left off, time-outs in unit time, fail-ifs,
// screen checks, shards.
#include <gtest/gtest.h>
#include <httplib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "sim/scenario/runner.h"
#include "sim/scenario/screen_check.h"
#include "sim/scene/png.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// What the unit shows at a unit time: a burst on the line or a console line.
struct Event {
    // The event is visible from this unit time on, the moment itself included.
    uint64_t t;
    // An empty burst or console means that the event has none of that kind; it then takes no
    // number in that list.
    std::string burst;
    std::string console;
};

// A unit whose clock moves only by POST /api/clock {"advance_ms"}; its
// bursts and console lines appear as the clock reaches them. The screen
// is 8x4 pixels of one grey.
class ScriptedUnit {
  public:
    // The handlers run on the server's threads, so those that read or move the clock hold mutex_
    // for their whole answer. They capture this, so the unit must stay where it was built until
    // the server has stopped.
    explicit ScriptedUnit(std::vector<Event> events) : events_(std::move(events)) {
        server_.Get("/api/state", [this](const httplib::Request&, httplib::Response& res) {
            std::lock_guard<std::mutex> lock(mutex_);
            // The entry count is the number of bursts shown so far, the same numbering that
            // /api/serial uses for n and next.
            const json state = {{"unit", {{"uptime_ms", now_}}},
                                {"packets", {{"entries", Shown(true).size()}}},
                                {"ui", {{"mode", "main_menu"}}},
                                {"osd", {{"windows", json::array()}}},
                                {"module", {{"power", true}}}};
            res.set_content(state.dump(), "application/json");
        });
        server_.Get("/api/clock", [this](const httplib::Request&, httplib::Response& res) {
            std::lock_guard<std::mutex> lock(mutex_);
            res.set_content(json{{"unit_ms", now_}}.dump(), "application/json");
        });
        server_.Post("/api/clock", [this](const httplib::Request& req, httplib::Response& res) {
            std::lock_guard<std::mutex> lock(mutex_);
            // The only place where the clock moves. Without this request no new event ever
            // appears, however long the test really takes.
            now_ += json::parse(req.body)["advance_ms"].get<uint64_t>();
            res.set_content(json{{"unit_ms", now_}}.dump(), "application/json");
        });
        server_.Get("/api/serial", [this](const httplib::Request& req, httplib::Response& res) {
            std::lock_guard<std::mutex> lock(mutex_);
            const size_t since = std::stoul(req.get_param_value("since"));
            const std::vector<std::string> shown = Shown(true);
            json bursts = json::array();
            // Numbers start at 1 and since is the last one already seen: with since = 1 and three
            // bursts shown, 2 and 3 are sent. The caller passes next back as since to go on
            // without gaps or repeats.
            for (size_t n = since + 1; n <= shown.size(); ++n) {
                bursts.push_back({{"n", n},
                                  {"t_ms", 0},
                                  {"name", shown[n - 1]},
                                  {"copies", 6},
                                  {"ok", true},
                                  {"note", ""},
                                  {"problem", ""}});
            }
            res.set_content(json{{"bursts", bursts}, {"next", shown.size()}}.dump(),
                            "application/json");
        });
        server_.Get("/api/console", [this](const httplib::Request& req, httplib::Response& res) {
            std::lock_guard<std::mutex> lock(mutex_);
            const size_t since = std::stoul(req.get_param_value("since"));
            // Console lines are numbered apart from bursts, so a position in one list means
            // nothing in the other.
            const std::vector<std::string> shown = Shown(false);
            json lines = json::array();
            for (size_t n = since + 1; n <= shown.size(); ++n) {
                lines.push_back({{"n", n}, {"text", shown[n - 1]}});
            }
            res.set_content(json{{"lines", lines}, {"next", shown.size()}}.dump(),
                            "application/json");
        });
        server_.Get("/api/screen.png", [](const httplib::Request&, httplib::Response& res) {
            // Three bytes per pixel, all 100. The screen check test further down depends on this
            // grey.
            const std::vector<uint8_t> grey(8 * 4 * 3, 100);
            std::vector<uint8_t> png;
            scenesim::EncodePng(grey.data(), 8, 4, &png);
            res.set_content(std::string(png.begin(), png.end()), "image/png");
        });
        server_.Get("/api/osd", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(R"({"windows": []})", "application/json");
        });
        server_.Post("/api/tap", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(R"({"ok": true})", "application/json");
        });
        // Binding comes before the thread starts, so the port is already known when the
        // constructor returns, and units running side by side do not collide on a fixed one.
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
    }
    ~ScriptedUnit() {
        // stop() makes the blocking listen call return, and only then can the join finish.
        // Destroying a thread that is still joinable would end the program.
        server_.stop();
        thread_.join();
    }
    int Port() const { return port_; }

  private:
    // The caller must hold mutex_, because now_ is read here. The result follows the order of the
    // list, not the times, so events have to be listed in time order; otherwise a late one would
    // push in front and renumber those already handed out.
    std::vector<std::string> Shown(bool bursts) const {
        std::vector<std::string> out;
        for (const Event& e : events_) {
            const std::string& what = bursts ? e.burst : e.console;
            if (e.t <= now_ && !what.empty()) {
                out.push_back(what);
            }
        }
        return out;
    }

    std::vector<Event> events_;
    httplib::Server server_;
    std::thread thread_;
    std::mutex mutex_;
    uint64_t now_ = 0;
    int port_ = 0;
};

class ScenarioRunner : public ::testing::Test {
  protected:
    ScenarioRunner() {
        // mkdtemp writes the chosen name into the array itself, so this must be a writable array
        // and not a pointer to a literal.
        char pattern[] = "/tmp/qz-scenario-XXXXXX";
        dir_ = mkdtemp(pattern) != nullptr ? pattern : "";
    }
    ~ScenarioRunner() override { fs::remove_all(dir_); }

    // The text never touches the disk. The path only gives the scenario its folder and the stem
    // "s", from which the names of pictures and records such as s-2-actual.png are formed.
    scenario::Result RunText(const ScriptedUnit& unit, const std::string& text, bool update = false,
                             const std::string& record = "") {
        scenario::Scenario s;
        std::string error;
        EXPECT_TRUE(scenario::LoadText(dir_ + "/s.yaml", text, &s, &error)) << error;
        scenario::RunOptions options;
        options.port = unit.Port();
        // In lockstep the runner itself moves the unit's clock, which this unit needs, as its time
        // stands still otherwise.
        options.lockstep = true;
        options.outputDir = dir_;
        options.updateBaselines = update;
        options.recordDir = record;
        std::ostringstream log;
        return scenario::Run(s, options, &log);
    }

    std::string dir_;
};

// Both pairs share a time on purpose: a wait that skipped to the end of the list after a match
// would lose the second of each pair.
const std::vector<Event> kTogether = {
    {200, "RECORD_STOP", ""}, {200, "RECORD_STOP", ""}, {300, "", "ready"},
    {300, "", "ready"},       {1200, "", "crash"},
};

// Two matches that arrive together both count, back to back; a wait
// for a third times out after its own unit time; each step's time is the
// unit time it took, in steps of the runner's look.
TEST_F(ScenarioRunner, WaitsMatchFromWhereThePreviousOneLeftOff) {
    struct Case {
        const char* steps;
        bool passed;
        bool timedOut;
        int failedLine;
        // Holds finished steps only; the step that fails adds no entry.
        std::vector<uint64_t> stepMs;
    };
    const Case cases[] = {
        {"  - wait-for: {command: RECORD_STOP}\n"
         "  - wait-for: {command: RECORD_STOP}\n"
         "  - wait-for: {console: ready}\n"
         "  - wait-for: {console: ready}\n",
         true,
         false,
         0,
         {200, 0, 100, 0}},
        {"  - wait-for: {console: ready}\n"
         "  - wait-for: {console: ready}\n"
         "  - wait-for: {console: ready, timeout: 400}\n",
         false,
         true,
         4,
         {300, 0}},
        // An action starts the search for commands afresh at the line's end.
        {"  - wait-for: {console: ready}\n"
         "  - tap: {x: 1, y: 1}\n"
         "  - wait-for: {command: RECORD_STOP, timeout: 100}\n",
         false,
         true,
         4,
         {300, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.steps);
        // Each case needs its own unit, because the clock cannot go back.
        ScriptedUnit unit(kTogether);
        const scenario::Result r = RunText(unit, std::string("steps:\n") + c.steps);
        EXPECT_EQ(r.passed, c.passed) << r.failure;
        EXPECT_EQ(r.timedOut, c.timedOut);
        EXPECT_EQ(r.failedLine, c.failedLine);
        EXPECT_EQ(r.stepMs, c.stepMs);
    }
}

TEST_F(ScenarioRunner, AFailIfEndsTheRunAtOnceWithItsReason) {
    ScriptedUnit unit(kTogether);
    const scenario::Result r = RunText(unit,
                                       "steps:\n"
                                       "  - fail-if: {console: crash, reason: it crashed}\n"
                                       "  - wait-for: {elapsed: 60000}\n");
    ASSERT_FALSE(r.passed);
    EXPECT_NE(r.failure.find("s.yaml:2: fail-if console crash: it crashed"), std::string::npos)
        << r.failure;
    // The crash line appears at 1200, so looking once a unit second finds it by 2000, long before
    // the wait of 60000 is over.
    EXPECT_LE(r.unitMs, 2000u) << "looked for at least once a unit second";
}

// Every check writes down the commands sent since the check before it (the
// tick's left out) and what the unit shows then; a run without a record
// folder writes nothing.
TEST_F(ScenarioRunner, EachCheckRecordsTheCommandsSinceThePreviousOne) {
    // TIME is the tick: it falls between the first two checks and must be missing from the record
    // of the second.
    const std::vector<Event> events = {
        {100, "RECORD_STOP", ""}, {150, "TIME", ""}, {300, "RECORD_START", ""}};
    const std::string steps =
        "steps:\n"
        "  - wait-for: {command: RECORD_STOP}\n"
        "  - expect: {mode: main_menu}\n"
        "  - wait-for: {command: RECORD_START}\n"
        "  - expect: {mode: main_menu}\n"
        "  - expect: {module: {power: true}}\n";
    {
        ScriptedUnit unit(events);
        ASSERT_TRUE(RunText(unit, steps).passed);
        // Holds only because nothing else writes to the folder in a passing run without screen
        // checks.
        EXPECT_TRUE(fs::is_empty(dir_));
    }
    // A second unit, since the clock of the first has already passed all three events.
    ScriptedUnit unit(events);
    const scenario::Result r = RunText(unit, steps, false, dir_);
    ASSERT_TRUE(r.passed) << r.failure;
    const std::vector<std::pair<int, std::vector<std::string>>> checks = {
        {3, {"RECORD_STOP"}}, {5, {"RECORD_START"}}, {6, {}}};
    for (const auto& check : checks) {
        SCOPED_TRACE(check.first);
        std::ifstream in(dir_ + "/s-" + std::to_string(check.first) + ".json");
        ASSERT_TRUE(in.good());
        const json record = json::parse(in);
        std::vector<std::string> names;
        for (const json& c : record.at("commands")) {
            names.push_back(c.at("name"));
            EXPECT_EQ(c.at("copies"), 6);
            EXPECT_EQ(c.at("ok"), true);
        }
        EXPECT_EQ(names, check.second);
        EXPECT_EQ(record.at("line"), check.first);
        EXPECT_EQ(record.at("mode"), "main_menu");
        EXPECT_EQ(record.at("module").at("power"), true);
        // The unit's state has no recording field. The record still carries the key, with null,
        // since at() would throw if it were absent.
        EXPECT_EQ(record.at("module").at("recording"), nullptr);
        EXPECT_EQ(record.at("osd"), json::parse(R"({"windows": []})"));
    }
}

TEST(ScreenCheck, ToleranceBudgetAndMasks) {
    // Four pixels in one row, three bytes each, so byte i belongs to pixel i / 3 and channel i %
    // 3: byte 5 is the blue of pixel 1.
    scenario::Image expected{4, 1, std::vector<uint8_t>(12, 100)};
    scenario::Image actual = expected;
    actual.rgb[0] = 104;  // pixel 0: red off by 4
    actual.rgb[5] = 90;   // pixel 1: blue off by 10
    actual.rgb[9] = 0;    // pixel 3: red off by 100
    struct Case {
        int tolerance[3];
        std::vector<scenario::Region> masks;
        uint64_t differing;
    };
    // A tolerance is inclusive and counts per channel: limits of 4 and 10 accept differences of
    // exactly 4 and 10 and leave only pixel 3. With red at 3, pixels 0 and 3 both fail. The mask
    // at x = 13 is in screen coordinates and covers pixel 13 - 10 = 3.
    const Case cases[] = {
        {{0, 0, 0}, {}, 3},
        {{4, 0, 10}, {}, 1},
        {{3, 255, 255}, {}, 2},
        {{4, 0, 10}, {{13, 20, 1, 1}}, 0},  // the region starts at 10,20
        {{0, 0, 0}, {{10, 20, 4, 1}}, 0},
    };
    for (const Case& c : cases) {
        scenario::ScreenCheck check;
        check.region = {10, 20, 4, 1};
        std::copy(c.tolerance, c.tolerance + 3, check.tolerance);
        check.masks = c.masks;
        const scenario::Comparison d = scenario::Compare(actual, expected, check);
        EXPECT_EQ(d.differing, c.differing) << c.tolerance[0] << " " << c.masks.size();
    }
}

// A failed screen check leaves the actual and the difference PNG in the
// output folder; updating writes the baseline, which then holds.
TEST_F(ScenarioRunner, AFailedScreenCheckWritesItsPicturesAndUpdatingWritesTheBaseline) {
    // The white baseline is 255 and the unit's grey 100, so every channel is off by 155, just over
    // the tolerance of 150. All 4 x 2 = 8 pixels differ, one more than the budget of 7.
    const std::vector<uint8_t> white(4 * 2 * 3, 255);
    ASSERT_TRUE(scenesim::WritePngFile(dir_ + "/menu.png", white.data(), 4, 2));
    const std::string text =
        "steps:\n"
        "  - expect: {screen: {png: menu.png, x: 2, y: 1, w: 4, h: 2, tolerance: 150, "
        "budget: 7}}\n";
    ScriptedUnit unit({});
    scenario::Result r = RunText(unit, text);
    EXPECT_FALSE(r.passed);
    EXPECT_NE(r.failure.find("8 pixels differ from menu.png (budget 7)"), std::string::npos)
        << r.failure;
    // The 2 in the name is the line of the step, so several checks in one scenario do not
    // overwrite each other's pictures.
    EXPECT_TRUE(fs::exists(dir_ + "/s-2-actual.png"));
    EXPECT_TRUE(fs::exists(dir_ + "/s-2-diff.png"));

    // This overwrites the white menu.png with the grey region, so the next run compares grey with
    // grey and passes without the update option.
    EXPECT_TRUE(RunText(unit, text, true).passed);
    r = RunText(unit, text);
    EXPECT_TRUE(r.passed) << r.failure;
}

TEST(ScenarioShard, EveryFileRunsInExactlyOneShard) {
    int index = 0;
    int count = 0;
    // The index runs from 1 to the count, so 0/2 and 3/2 are both refused, as are trailing
    // characters, a missing count, and a count of 1001.
    for (const char* bad : {"0/2", "3/2", "1/0", "1", "1/2x", "a/b", "-1/2", "1/1001"}) {
        EXPECT_FALSE(scenario::ParseShard(bad, &index, &count)) << bad;
    }
    ASSERT_TRUE(scenario::ParseShard("2/3", &index, &count));
    EXPECT_EQ(index, 2);
    EXPECT_EQ(count, 3);
    // Files are dealt out in turn: shard 2 of 3 takes index 1 and then every third one, so 1 and
    // 4; 7 would be past the end.
    EXPECT_EQ(scenario::ShardOf(7, 2, 3), (std::vector<size_t>{1, 4}));
    std::vector<int> runs(7, 0);
    for (int i = 1; i <= 3; ++i) {
        for (size_t f : scenario::ShardOf(7, i, 3)) {
            ++runs[f];
        }
    }
    // Exactly 1 everywhere: a 0 would be a file that no shard runs, a 2 one that runs twice.
    EXPECT_EQ(runs, std::vector<int>(7, 1));
    // With more shards than files the last ones get nothing, which is a valid result and not an
    // error.
    EXPECT_TRUE(scenario::ShardOf(2, 3, 3).empty());
}

}  // namespace
