#include "sim/scenario/runner.h"

#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <regex>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

namespace scenario {

namespace {

using nlohmann::json;

// How often a wait looks again (host time; the deadline is in unit time).
constexpr auto kLookAgain = std::chrono::milliseconds(10);

struct Failed {
    std::string why;
    bool timedOut;
};

class Api {
  public:
    explicit Api(int port) : client_("127.0.0.1", port) {
        client_.set_read_timeout(10, 0);
        client_.set_connection_timeout(5, 0);
    }
    json Get(const std::string& path) {
        auto r = client_.Get(path);
        if (!r || r->status != 200) {
            throw Failed{
                "GET " + path + ": " +
                    (r ? std::to_string(r->status) + " " + r->body : std::string("no answer")),
                false};
        }
        return json::parse(r->body);
    }
    json Post(const std::string& path, const json& body) {
        auto r = client_.Post(path, body.dump(), "application/json");
        if (!r || r->status != 200) {
            throw Failed{
                "POST " + path + ": " +
                    (r ? std::to_string(r->status) + " " + r->body : std::string("no answer")),
                false};
        }
        return json::parse(r->body);
    }

  private:
    httplib::Client client_;
};

// What the one-second tick sends by itself: not a command of a step.
bool IsTickPacket(const std::string& name) {
    return name == "POSITION" || name == "TIME" || name == "LANGUAGE";
}

std::string Value(const json& v) {
    return v.is_string() ? v.get<std::string>() : v.dump();
}

std::vector<int> ShownWindows(const json& state) {
    std::vector<int> out;
    for (const json& w : state["osd"]["windows"]) {
        if (w["enabled"].get<bool>()) {
            out.push_back(w["id"].get<int>());
        }
    }
    std::sort(out.begin(), out.end());
    return out;
}

std::string Join(const std::vector<std::string>& v) {
    std::string out;
    for (const std::string& s : v) {
        out += (out.empty() ? "" : " ") + s;
    }
    return out.empty() ? "nothing" : out;
}

class Session {
  public:
    explicit Session(int port) : api_(port) {
        const json s = api_.Get("/api/state");
        serialAt_ = s["packets"]["entries"].get<uint64_t>();
        firstSerial_ = serialAt_;
        for (;;) {
            const json c = api_.Get("/api/console?since=" + std::to_string(consoleAt_));
            if (c["lines"].empty()) {
                break;
            }
            consoleAt_ = c["next"].get<uint64_t>();
        }
        startMs_ = UnitMs();
    }

    uint64_t UnitMs() { return api_.Get("/api/state")["unit"]["uptime_ms"].get<uint64_t>(); }
    uint64_t Elapsed() { return UnitMs() - startMs_; }

    void Do(const Step& s) {
        if (s.kind != StepKind::kWaitFor && s.kind != StepKind::kExpect) {
            // What an action causes is looked for from here on.
            const json state = api_.Get("/api/state");
            serialAt_ = std::max(serialAt_, state["packets"]["entries"].get<uint64_t>());
        }
        switch (s.kind) {
            case StepKind::kTap:
                Tap(s);
                break;
            case StepKind::kPress:
            case StepKind::kRelease:
                api_.Post("/api/touch",
                          {{"x", s.x}, {"y", s.y}, {"down", s.kind == StepKind::kPress}});
                break;
            case StepKind::kPower:
                api_.Post("/api/power", {{"state", s.value}});
                break;
            case StepKind::kLaunch:
                api_.Post("/api/launch", {{"program", s.value}, {"args", s.args}});
                break;
            case StepKind::kWaitFor:
                Wait(s);
                break;
            case StepKind::kExpect:
                Expect(s);
                break;
        }
    }

    std::string SerialLog() {
        std::ostringstream out;
        uint64_t since = firstSerial_;
        for (;;) {
            const json r = api_.Get("/api/serial?since=" + std::to_string(since));
            for (const json& b : r["bursts"]) {
                char line[256];
                std::snprintf(line, sizeof line, "%6llu %10.3f %-14s x%d %s\n",
                              static_cast<unsigned long long>(b["n"].get<uint64_t>()),
                              static_cast<double>(b["t_ms"].get<uint64_t>()) / 1000.0,
                              b["name"].get<std::string>().empty()
                                  ? "garbage"
                                  : b["name"].get<std::string>().c_str(),
                              b["copies"].get<int>(),
                              b["ok"].get<bool>() ? b["note"].get<std::string>().c_str()
                                                  : b["problem"].get<std::string>().c_str());
                out << line;
            }
            if (r["bursts"].size() < 1000) {
                break;
            }
            since = r["next"].get<uint64_t>();
        }
        return out.str();
    }

  private:
    void Tap(const Step& s) {
        int32_t x = s.x;
        int32_t y = s.y;
        if (!s.button.empty()) {
            std::vector<std::string> shown;
            bool found = false;
            const json overlay = api_.Get("/api/overlay");
            for (const json& b : overlay["buttons"]) {
                shown.push_back(b["name"].get<std::string>());
                if (b["name"] == s.button && !found) {
                    found = true;
                    x = b["x"].get<int32_t>() + b["w"].get<int32_t>() / 2;
                    y = b["y"].get<int32_t>() + b["h"].get<int32_t>() / 2;
                }
            }
            if (!found) {
                const json state = api_.Get("/api/state");
                throw Failed{"no button \"" + s.button + "\" shown (shown: " + Join(shown) +
                                 "; the page: " + state["ui"]["mode"].get<std::string>() + ")",
                             false};
            }
        }
        api_.Post("/api/tap", {{"x", x}, {"y", y}});
    }

    // Bursts after the cursor, names only (garbage as "garbage").
    std::vector<std::pair<uint64_t, std::string>> Bursts() {
        std::vector<std::pair<uint64_t, std::string>> out;
        uint64_t since = serialAt_;
        for (;;) {
            const json r = api_.Get("/api/serial?since=" + std::to_string(since));
            for (const json& b : r["bursts"]) {
                const std::string name = b["name"].get<std::string>();
                out.emplace_back(b["n"].get<uint64_t>(), name.empty() ? "garbage" : name);
            }
            if (r["bursts"].size() < 1000) {
                return out;
            }
            since = r["next"].get<uint64_t>();
        }
    }

    bool Seen(const Step& s, const json& state) {
        if (s.what == "command") {
            for (const auto& b : Bursts()) {
                if (b.second == s.pattern) {
                    serialAt_ = b.first;  // the next wait looks after this one
                    return true;
                }
            }
            return false;
        }
        if (s.what == "mode") {
            return state["ui"]["mode"] == s.pattern;
        }
        if (s.what == "window") {
            const std::vector<int> shown = ShownWindows(state);
            return std::find(shown.begin(), shown.end(), std::stoi(s.pattern)) != shown.end();
        }
        const std::regex re(s.pattern);
        for (;;) {
            const json c = api_.Get("/api/console?since=" + std::to_string(consoleAt_));
            if (c["lines"].empty()) {
                return false;
            }
            for (const json& l : c["lines"]) {
                consoleAt_ = l["n"].get<uint64_t>();
                if (std::regex_search(l["text"].get<std::string>(), re)) {
                    return true;
                }
            }
        }
    }

    void Wait(const Step& s) {
        const uint64_t deadline = UnitMs() + s.timeoutMs;
        for (;;) {
            const json state = api_.Get("/api/state");
            if (Seen(s, state)) {
                return;
            }
            if (state["unit"]["uptime_ms"].get<uint64_t>() >= deadline) {
                throw Failed{"timed out after " + std::to_string(s.timeoutMs) + " unit ms", true};
            }
            std::this_thread::sleep_for(kLookAgain);
        }
    }

    void Expect(const Step& s) {
        const json state = api_.Get("/api/state");
        if (s.what == "commands") {
            std::vector<std::string> sent;
            uint64_t last = serialAt_;
            for (const auto& b : Bursts()) {
                last = b.first;
                if (!IsTickPacket(b.second)) {
                    sent.push_back(b.second);
                }
            }
            serialAt_ = last;
            bool ok = true;
            if (s.only) {
                ok = sent == s.commands;
            } else {
                size_t at = 0;
                for (const std::string& c : sent) {
                    at += at < s.commands.size() && c == s.commands[at] ? 1 : 0;
                }
                ok = at == s.commands.size();
            }
            if (!ok) {
                throw Failed{"expected " + Join(s.commands) + (s.only ? " and nothing else" : "") +
                                 ", sent " + Join(sent),
                             false};
            }
        }
        if (!s.pattern.empty() && state["ui"]["mode"] != s.pattern) {
            throw Failed{"expected mode " + s.pattern + ", the page is " +
                             state["ui"]["mode"].get<std::string>(),
                         false};
        }
        if (!s.windows.empty()) {
            std::vector<int> want = s.windows;
            std::sort(want.begin(), want.end());
            const std::vector<int> shown = ShownWindows(state);
            if (shown != want) {
                std::string text;
                for (int w : shown) {
                    text += " " + std::to_string(w);
                }
                throw Failed{"expected windows shown:" +
                                 [&] {
                                     std::string t;
                                     for (int w : want) {
                                         t += " " + std::to_string(w);
                                     }
                                     return t;
                                 }() +
                                 ", shown:" + (text.empty() ? " none" : text),
                             false};
            }
        }
        for (const auto& m : s.module) {
            const json& module = state["module"];
            if (!module.contains(m.first)) {
                throw Failed{"the module has no \"" + m.first + "\"", false};
            }
            const std::string is = Value(module[m.first]);
            if (is != m.second) {
                throw Failed{"expected module " + m.first + " " + m.second + ", it is " + is,
                             false};
            }
        }
    }

    Api api_;
    uint64_t serialAt_ = 0;
    uint64_t firstSerial_ = 0;
    uint64_t consoleAt_ = 0;
    uint64_t startMs_ = 0;
};

std::string Escape(const std::string& s) {
    std::string out;
    for (char c : s) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

}  // namespace

Result Run(const Scenario& sc, int port, std::ostream* log) {
    Result r;
    r.file = sc.file;
    r.name = sc.name;
    const auto hostStart = std::chrono::steady_clock::now();
    *log << "scenario " << sc.name << " (" << sc.file << ")\n";
    try {
        Session session(port);
        for (const Step& step : sc.steps) {
            const std::string where = sc.file + ":" + std::to_string(step.line);
            try {
                session.Do(step);
                char at[32];
                std::snprintf(at, sizeof at, "%.3f", static_cast<double>(session.Elapsed()) / 1000);
                *log << "  " << where << ": " << Describe(step) << ": ok at unit " << at << " s\n";
            } catch (const Failed& f) {
                r.passed = false;
                r.timedOut = f.timedOut;
                r.failedLine = step.line;
                r.failure = where + ": " + Describe(step) + ": " + f.why;
                *log << "  " << r.failure << "\n";
                break;
            }
        }
        r.unitMs = session.Elapsed();
        r.serialLog = session.SerialLog();
    } catch (const Failed& f) {
        r.passed = false;
        r.failure = sc.file + ": " + f.why;
        *log << "  " << r.failure << "\n";
    } catch (const std::exception& e) {
        r.passed = false;
        r.failure = sc.file + ": " + e.what();
        *log << "  " << r.failure << "\n";
    }
    r.hostSeconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - hostStart).count();
    *log << "  " << (r.passed ? "passed" : r.timedOut ? "timed out" : "failed") << "\n";
    return r;
}

std::string JUnit(const std::vector<Result>& results) {
    size_t failures = 0;
    double seconds = 0;
    for (const Result& r : results) {
        failures += r.passed ? 0 : 1;
        seconds += r.hostSeconds;
    }
    std::ostringstream o;
    o << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    o << "<testsuite name=\"headunit-sim scenarios\" tests=\"" << results.size() << "\" failures=\""
      << failures << "\" errors=\"0\" time=\"" << seconds << "\">\n";
    for (const Result& r : results) {
        o << "  <testcase classname=\"" << Escape(r.file) << "\" name=\"" << Escape(r.name)
          << "\" time=\"" << r.hostSeconds << "\">\n";
        o << "    <properties><property name=\"unit_ms\" value=\"" << r.unitMs
          << "\"/></properties>\n";
        if (!r.passed) {
            o << "    <failure message=\"" << Escape(r.failure) << "\" type=\""
              << (r.timedOut ? "timeout" : "expectation") << "\">" << Escape(r.failure)
              << "</failure>\n";
        }
        o << "    <system-out>" << Escape(r.serialLog) << "</system-out>\n";
        o << "  </testcase>\n";
    }
    o << "</testsuite>\n";
    return o.str();
}

}  // namespace scenario
