/*
 * Runs the simulator for the integration tests and turns its JSON answers into readings and
 * assertion results. Start lays out a fresh disk and boots it; after that nearly every step goes
 * through WaitFor, which polls the state until a condition holds or the deadline passes.
 * Conditions that need the serial log or the console fetch these themselves on each poll. The free
 * functions only read a JSON value they are given, and the pointers they return lead into it.
 * ExpectCleanEnd has to come last, because it stops the simulator, and no further request can be
 * answered after that.
 */
#include "tests/integration/frontend_unit.h"

#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <sstream>

namespace fetest {

namespace {

// Generous: the sanitizer builds on a small, busy machine are many times
// slower than a plain build. Nothing waits this long when all is well.
constexpr std::chrono::seconds kDeadline{90};

// What a sanitizer writes when it finds something, in any program of the
// unit (their output reaches the simulator's log) or the simulator itself.
const char* const kSanitizerMarks[] = {
    "ERROR: AddressSanitizer",   "ERROR: LeakSanitizer", "WARNING: ThreadSanitizer",
    "ThreadSanitizer: reported", "runtime error:",       "SUMMARY: UndefinedBehaviorSanitizer",
};

// Keeps the end, where the newest output is. With n = 4000 a text of 5000 bytes becomes "..." and
// its last 4000 bytes; a text of exactly n is returned whole.
std::string Tail(const std::string& text, size_t n) {
    return text.size() <= n ? text : "..." + text.substr(text.size() - n);
}

bool IsStamp(const std::string& name, bool keepTime) {
    return name == "POSITION" || name == "LANGUAGE" || (!keepTime && name == "TIME");
}

}  // namespace

// A window missing from the list counts as not enabled, so callers need not tell the two cases
// apart.
bool WindowEnabled(const json& state, int id) {
    const json* w = OsdWindow(state, id);
    return w != nullptr && w->at("enabled").get<bool>();
}

// The result points into the state passed in, so that object must outlive it and stay unchanged; a
// temporary would leave the pointer dangling.
const json* OsdWindow(const json& state, int id) {
    for (const json& w : state.at("osd").at("windows")) {
        if (w.at("id").get<int>() == id) {
            return &w;
        }
    }
    return nullptr;
}

// An empty window list also gives true.
bool NoWindowEnabled(const json& state) {
    for (const json& w : state.at("osd").at("windows")) {
        if (w.at("enabled").get<bool>()) {
            return false;
        }
    }
    return true;
}

int LastDvr(const json& state, const char* what) {
    const std::vector<int> values = DvrValues(state, what);
    return values.empty() ? -1 : values.back();
}

// The order is that of the simulator's history; LastDvr relies on the newest entry being at the
// end.
std::vector<int> DvrValues(const json& state, const char* what) {
    std::vector<int> values;
    for (const json& h : state.at("dvr").at("history")) {
        if (h.at("what") == what) {
            values.push_back(h.at("value").get<int>());
        }
    }
    return values;
}

// Tile and Foreground share this lookup. It gives null, not an exception, for an answer without
// windows, an unknown window or a position outside the grid, so a poll can go on until the cell
// appears.
static const json* Cell(const json& osd, int window, int row, int column) {
    if (!osd.is_object() || !osd.contains("windows")) {
        return nullptr;
    }
    for (const json& w : osd.at("windows")) {
        if (w.at("id").get<int>() != window) {
            continue;
        }
        const json& cells = w.at("cells");
        // The row is checked before it is used as an index, since operator[] on a const JSON array
        // does no range check. The column is measured against its own row.
        if (row < 0 || static_cast<size_t>(row) >= cells.size() || column < 0 ||
            static_cast<size_t>(column) >= cells[static_cast<size_t>(row)].size()) {
            return nullptr;
        }
        return &cells[static_cast<size_t>(row)][static_cast<size_t>(column)];
    }
    return nullptr;
}

int Tile(const json& osd, int window, int row, int column) {
    const json* c = Cell(osd, window, row, column);
    return c == nullptr ? -1 : c->at("tile").get<int>();
}

int64_t Foreground(const json& osd, int window, int row, int column) {
    const json* c = Cell(osd, window, row, column);
    return c == nullptr ? -1 : c->at("foreground").get<int64_t>();
}

// Filters by name and keeps the order, so that a test can compare the remaining names with an
// expected sequence.
Entries Commands(const Entries& entries, bool keepTime) {
    Entries out;
    for (const json& e : entries) {
        if (!IsStamp(e.at("name").get<std::string>(), keepTime)) {
            out.push_back(e);
        }
    }
    return out;
}

std::vector<std::string> Names(const Entries& entries) {
    std::vector<std::string> names;
    for (const json& e : entries) {
        names.push_back(e.at("name").get<std::string>());
    }
    return names;
}

// Only the "not powered" problem removes an entry. One that is bad for another reason was still
// received and stays in.
Entries Received(const Entries& entries) {
    Entries out;
    for (const json& e : entries) {
        if (e.at("problem").get<std::string>().find("not powered") == std::string::npos) {
            out.push_back(e);
        }
    }
    return out;
}

// One line per entry for failure messages. Text fields are taken out as std::string because
// streaming a JSON string would put quotes around it.
std::string Describe(const Entries& entries) {
    std::ostringstream out;
    for (const json& e : entries) {
        out << "  #" << e.at("n") << " " << e.at("name").get<std::string>() << " x"
            << e.at("copies") << " seq " << e.at("sequence")
            << (e.at("ok").get<bool>() ? "" : " BAD") << " " << e.at("problem").get<std::string>()
            << " (" << e.at("note").get<std::string>() << ")\n";
    }
    return out.str();
}

// A failed ASSERT leaves the test before ExpectCleanEnd; the simulator is then stopped here.
FrontEndUnit::~FrontEndUnit() {
    sim_.Stop();
}

// Unset, empty and exactly "0" mean lockstep. The text is compared, not its number, so "00"
// already selects real time.
bool FrontEndUnit::Lockstep() {
    const char* text = std::getenv("QZ_INTEG_REALTIME");
    return text == nullptr || *text == '\0' || std::strcmp(text, "0") == 0;
}

// atof gives 0 for text that is no number, which the range check rejects along with values such as
// 0.005 or 2000; all of these fall back to 2.
double FrontEndUnit::Speed() {
    const char* text = std::getenv("QZ_INTEG_SPEED");
    if (text != nullptr && *text != '\0') {
        const double v = std::atof(text);
        if (v >= 0.01 && v <= 1000) {
            return v;
        }
    }
    return 2;
}

testing::AssertionResult FrontEndUnit::Start(const Options& options) {
    const std::string dir = simtest::MakeTempDir("frontend");
    if (dir.empty()) {
        return testing::AssertionFailure() << "no temporary folder";
    }
    simtest::Sim::Config config;
    // A positive realTimeSpeed overrides both environment variables: 4 gives speed 4 without
    // lockstep, whatever they say. At 0, Speed and Lockstep decide.
    config.speed = options.realTimeSpeed > 0 ? options.realTimeSpeed : Speed();
    config.lockstep = options.realTimeSpeed > 0 ? false : Lockstep();
    config.programs = simtest::ProgramsDir();
    config.args = options.args;
    std::string error;
    if (!sim_.Start(dir + "/disk", config, &error)) {
        return testing::AssertionFailure() << error;
    }
    return testing::AssertionSuccess();
}

json FrontEndUnit::State() {
    return sim_.State();
}

json FrontEndUnit::Osd() {
    return sim_.Get("/api/osd").json;
}

// Each poll hands the condition a new state. The last one is copied out even when the wait fails,
// so the caller can still look at it.
testing::AssertionResult FrontEndUnit::WaitFor(const std::string& what,
                                               const std::function<bool(const json&)>& holds,
                                               json* last) {
    json s;
    const bool ok = sim_.WaitState(holds, &s, kDeadline);
    if (last != nullptr) {
        *last = s;
    }
    if (ok) {
        return testing::AssertionSuccess();
    }
    // The message is built only on failure, as it asks the simulator again for the newest 40
    // serial entries: with 100 in the log it reads those after 60. Each part is cut to its end to
    // stay readable.
    return testing::AssertionFailure()
           << "waited in vain for " << what << "\nlast state: " << Tail(s.dump(), 6000)
           << "\nserial log:\n"
           << Tail(Describe(Serial(SerialMark() > 40 ? SerialMark() - 40 : 0)), 4000)
           << "simulator's log:\n"
           << Tail(sim_.Log(), 4000);
}

// Reads the log page by page. A failed request ends the loop, and what was read so far is
// returned, so a short log does not by itself mean that nothing more was sent.
Entries FrontEndUnit::Serial(uint64_t after) {
    Entries out;
    // The limit keeps a log that grows during the reading from holding the loop for ever.
    for (int page = 0; page < 100; ++page) {
        const simtest::Sim::Reply r = sim_.Get("/api/serial?since=" + std::to_string(after));
        if (r.status != 200 || !r.json.is_object()) {
            break;
        }
        const json& bursts = r.json.at("bursts");
        for (const json& b : bursts) {
            out.push_back(b);
        }
        const uint64_t next = r.json.at("next").get<uint64_t>();
        // With a total of 250 and next at 200, another page is asked for from 200 on; once next
        // reaches the total there is nothing left.
        if (bursts.empty() || next >= r.json.at("total").get<uint64_t>()) {
            break;
        }
        after = next;
    }
    return out;
}

// Gives 0 when the simulator does not answer, and Serial then starts from the beginning.
uint64_t FrontEndUnit::SerialMark() {
    const json s = State();
    return s.is_null() ? 0 : s.at("packets").at("entries").get<uint64_t>();
}

testing::AssertionResult FrontEndUnit::WaitForEntry(uint64_t after, const std::string& name,
                                                    Entries* entries) {
    Entries seen;
    // The log is read afresh on each poll, so seen ends up as the last reading. It includes
    // entries that came after the match, and on a timeout it shows what arrived instead.
    const testing::AssertionResult r = WaitFor("a " + name + " packet", [&](const json&) {
        seen = Serial(after);
        for (const json& e : seen) {
            if (e.at("name") == name) {
                return true;
            }
        }
        return false;
    });
    if (entries != nullptr) {
        *entries = seen;
    }
    return r;
}

testing::AssertionResult FrontEndUnit::WaitForUiThread() {
    // One tick's packet may still be on its way from before; the second
    // was sent after whatever was being handled.
    const uint64_t mark = SerialMark();
    // With 10 entries at the mark the wait ends at 12. Entries of every kind count, which is why
    // this relies on the ticks sending one packet each.
    return WaitFor("two ticks on the user-interface thread", [&](const json& s) {
        return s.at("packets").at("entries").get<uint64_t>() >= mark + 2;
    });
}

// Unlike the serial log there is no total to compare with, so an empty page marks the end. Each
// call starts again from the first line, for at most ten pages.
std::vector<std::string> FrontEndUnit::Console() {
    std::vector<std::string> lines;
    uint64_t since = 0;
    for (int page = 0; page < 10; ++page) {
        const simtest::Sim::Reply r = sim_.Get("/api/console?since=" + std::to_string(since));
        if (r.status != 200 || !r.json.is_object() || r.json.at("lines").empty()) {
            break;
        }
        for (const json& l : r.json.at("lines")) {
            lines.push_back(l.at("text").get<std::string>());
        }
        since = r.json.at("next").get<uint64_t>();
    }
    return lines;
}

int FrontEndUnit::CountLines(const std::string& text) {
    int n = 0;
    for (const std::string& line : Console()) {
        // The size test comes first because the subtraction is unsigned and would wrap for a line
        // shorter than the text. "Set led2" matches a line ending in "]: Set led2", but not one
        // with more words after it.
        n += line.size() >= text.size() &&
                     line.compare(line.size() - text.size(), text.size(), text) == 0
                 ? 1
                 : 0;
    }
    return n;
}

testing::AssertionResult FrontEndUnit::WaitForLines(const std::string& text, int n) {
    int seen = 0;
    // The condition stores its count in seen, so the check below judges the same reading that
    // ended the wait. For n = 1, a poll that finds two lines ends the wait and then fails.
    testing::AssertionResult r =
        WaitFor(std::to_string(n) + " lines \"" + text + "\"",
                [&](const json&) { return (seen = CountLines(text)) >= n; });
    if (r && seen != n) {
        return testing::AssertionFailure() << seen << " lines \"" << text << "\", not " << n;
    }
    return r;
}

// Success means that the simulator accepted the tap, not that a button reacted; callers wait for
// the effect. The target is filled only on success and is empty if the answer names none.
testing::AssertionResult FrontEndUnit::Tap(Point p, std::string* target) {
    json answer;
    testing::AssertionResult r = Post("/api/tap", {{"x", p.x}, {"y", p.y}}, &answer);
    if (r && target != nullptr) {
        *target = answer.value("target", "");
    }
    return r;
}

testing::AssertionResult FrontEndUnit::Post(const std::string& path, const json& body,
                                            json* answer) {
    const simtest::Sim::Reply r = sim_.Post(path, body.dump());
    // Handed over before the status is checked, so the caller gets the answer of a refused request
    // too.
    if (answer != nullptr) {
        *answer = r.json;
    }
    if (r.status != 200) {
        return testing::AssertionFailure()
               << "POST " << path << " " << body.dump() << ": " << r.status << " " << r.body;
    }
    return testing::AssertionSuccess();
}

testing::AssertionResult FrontEndUnit::WaitForBackgroundStart(json* last) {
    // The LED is the start-up's last device switch, after the record
    // command; the language packet goes with the first tick's time packet.
    // From then on the ticks send position reports only (a time packet
    // again after 180 of them).
    return WaitFor(
        "the background start-up and the first tick",
        [&](const json& s) {
            // The state is tested first, and the serial log is fetched only once these conditions
            // hold, which spares a request on the earlier polls.
            if (!(s.at("frontend").at("running").get<bool>() &&
                  s.at("frontend").at("connected").get<bool>() &&
                  s.at("module").at("power").get<bool>() && LastDvr(s, "led") == int(kLedOn))) {
                return false;
            }
            bool recordStart = false;
            for (const json& e : Serial()) {
                // The order matters: a LANGUAGE packet counts only after a RECORD_START, so one
                // sent earlier does not end the wait.
                recordStart = recordStart || e.at("name") == "RECORD_START";
                if (recordStart && e.at("name") == "LANGUAGE") {
                    return true;
                }
            }
            return false;
        },
        last);
}

testing::AssertionResult FrontEndUnit::BringForward(json* last) {
    json answer;
    testing::AssertionResult r =
        Post("/api/launch", {{"program", "Kickstand"}, {"args", ""}}, &answer);
    if (!r) {
        return r;
    }
    // The launch request returns before the window has changed. The display is part of the
    // condition, so the camera picture is on when a test goes on.
    return WaitFor(
        "the front end in the foreground with its main menu",
        [](const json& s) {
            const json& w = s.at("frontend").at("window");
            return WindowEnabled(s, kMainMenuWindow) && w.at("visible").get<bool>() &&
                   w.at("w") == 800 && w.at("h") == 480 && s.at("focus") == "frontend" &&
                   s.at("module").at("display").get<bool>();
        },
        last);
}

testing::AssertionResult FrontEndUnit::SignalExit() {
    // The event exists once the front end's monitor thread has made it;
    // until then a signal would be lost with the event.
    json answer;
    return WaitFor("a program holding __Orvetta_exit__", [&](const json&) {
        // Each poll sends the signal again until the answer says that the event existed. If the
        // request fails, && stops before at() reads the answer. The process may still be running
        // afterwards, so WaitForExit has to follow.
        return Post("/api/signal", {{"event", "__Orvetta_exit__"}}, &answer) &&
               answer.at("existed").get<bool>();
    });
}

testing::AssertionResult FrontEndUnit::WaitForExit(int code, json* last) {
    json s;
    // A state of its own is used because last may be null, while the exit details are needed below
    // in any case.
    testing::AssertionResult r = WaitFor(
        "the front end to end",
        [](const json& st) { return !st.at("frontend").at("running").get<bool>(); }, &s);
    if (last != nullptr) {
        *last = s;
    }
    if (!r) {
        return r;
    }
    const json& fe = s.at("frontend");
    // A process killed by a signal fails here whatever its exit code says; otherwise the code must
    // match exactly.
    if (!fe.at("signal").is_null() || fe.at("exit_code") != code) {
        return testing::AssertionFailure() << "the front end ended with " << fe.dump() << "\n"
                                           << Tail(sim_.Log(), 4000);
    }
    return testing::AssertionSuccess();
}

void FrontEndUnit::ExpectCleanEnd() {
    // The state and the packet counts have to be read before Stop, as they come from the running
    // simulator. ASSERT returns from this method only, not from the test that called it.
    const json s = State();
    ASSERT_TRUE(s.is_object()) << "no state answer\n" << Tail(sim_.Log(), 4000);
    EXPECT_EQ(s.at("packets").at("bad"), 0) << "bad packets on the module's line:\n"
                                            << Describe(Serial());
    const int status = sim_.Stop();
    // Stop returns a wait status, not an exit code: the simulator must have exited by itself, and
    // with 0.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "the simulator's end: " << status << "\n"
        << Tail(sim_.Log(), 4000);
    // Read after the stop, since LeakSanitizer reports when a program exits.
    const std::string log = sim_.Log();
    for (const char* mark : kSanitizerMarks) {
        const size_t at = log.find(mark);
        // The excerpt starts up to 2000 bytes before the mark: a mark at 5000 shows 8000 bytes
        // from 3000 on.
        EXPECT_EQ(at, std::string::npos)
            << "a sanitizer report:\n"
            << log.substr(at == std::string::npos ? 0 : (at > 2000 ? at - 2000 : 0), 8000);
    }
}

}  // namespace fetest
