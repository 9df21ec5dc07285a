// The unit's side of the shared clock: its state goes to every program,
// and the unit asks the programs whether they are idle (the rules are in
// platform/README-clock.md).
#include <signal.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <string>

#include "sim/headunit/log.h"
#include "sim/headunit/unit.h"
#include "sim/headunit/unit_frames.h"

namespace headunit {

namespace proto = plat::host::proto;

namespace {

// Whether a process still runs (a zombie has ended).
bool Alive(int32_t pid) {
    // Signal 0 sends nothing and only tests for the process. An error other than ESRCH, such as
    // EPERM, means that it exists.
    if (pid <= 0 || (::kill(pid, 0) != 0 && errno == ESRCH)) {
        return false;
    }
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) {
        return false;
    }
    // The state letter follows the process name, which stands in parentheses and may itself
    // contain some. In "42 (a) b) Z" the last ')' is the right one, and the letter is two places
    // after it.
    const size_t paren = line.rfind(')');
    return paren == std::string::npos || paren + 2 >= line.size() || line[paren + 2] != 'Z';
}

// The body of program started and program ended: the pid alone.
bool DecodePid(const std::vector<uint8_t>& body, uint32_t* pid) {
    proto::Reader reader(body);
    return reader.U32(pid) && reader.Done();
}

}  // namespace

proto::Frame ClockFrame(const plat::host::UnitClockState& s) {
    proto::ClockEvent m;
    m.generation = s.generation;
    m.stopped = s.stopped;
    m.speed = s.speed;
    m.anchorNs = s.anchorNs;
    m.anchorUnitMs = s.anchorUnitMs;
    m.epochMs = s.epochMs;
    return EventFrame(proto::Op::kClockEvent, proto::Encode(m));
}

void Unit::JoinClockLocked(const Program& p) {
    // The program is no longer on its way; it takes the clock and the open
    // query once its hello's reply is out (AfterReply).
    expected_.erase(p.pid);
    // One program fewer to wait for can change what Answers() returns, so the waiter is woken to
    // look again.
    answersCv_.notify_all();
}

proto::Frame Unit::OnIdleReport(Request& r) {
    proto::IdleReport m;
    if (!proto::Decode(r.frame.body, &m)) {
        return Undecodable(r);
    }
    Program& p = r.program;
    if (m.frozen && !p.report.frozen) {
        Log("program %d: frozen", p.pid);
    }
    p.report = m;
    // Only an idle report for the current query counts. With query_ at 7, an idle report for 6
    // leaves the program unanswered, and a later busy report for 7 takes back an earlier idle one.
    p.answered = m.query == query_ && m.idle;
    answersCv_.notify_all();
    return Ok(r);
}

proto::Frame Unit::OnProgramStarted(Request& r) {
    uint32_t pid = 0;
    if (!DecodePid(r.frame.body, &pid)) {
        return Undecodable(r);
    }
    // Programs that connect with the secret report Windows process ids. Those are a different set
    // of numbers from the host's pids, so they have their own table and are compared with
    // windowsPid.
    if (r.program.needsSecret) {
        // The child may have said its hello before this reached the unit.
        bool joined = false;
        for (const auto& entry : programs_) {
            joined = joined || (entry.second.needsSecret && entry.second.hello &&
                                entry.second.windowsPid == pid);
        }
        // Adding the pid after its hello would leave an entry that this hello can no longer erase,
        // and Answers() would go on waiting for it.
        if (!joined) {
            expectedWindows_[pid] = r.conn;
        }
        return Ok(r);
    }
    bool known = false;
    for (const auto& entry : programs_) {
        known = known || entry.second.pid == static_cast<int32_t>(pid);
    }
    // The same race for host pids: a program that is already connected must not be expected again.
    if (!known) {
        expected_.emplace(static_cast<int32_t>(pid), 0);
    }
    return Ok(r);
}

proto::Frame Unit::OnProgramEnded(Request& r) {
    uint32_t pid = 0;
    if (!DecodePid(r.frame.body, &pid)) {
        return Undecodable(r);
    }
    // Host pids need no step here, because Answers() drops the ended ones itself.
    if (r.program.needsSecret) {
        expectedWindows_.erase(pid);
    }
    return Ok(r);
}

void Unit::BroadcastClock(const plat::host::UnitClockState& state) {
    Outbox out;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // The clock is stored and the receivers are picked in one hold of the lock. A program
        // joining at the same moment is therefore either in this list or reads the new clock_ in
        // AfterReply.
        clock_ = state;
        for (const auto& entry : programs_) {
            if (entry.second.joined) {
                out.emplace_back(entry.first, ClockFrame(state));
            }
        }
    }
    Deliver(&out);
}

void Unit::AskIdleLocked(Outbox* out) {
    // 0 stands for "no query yet" in AfterReply, so a counter that wraps skips it.
    if (++query_ == 0) {
        query_ = 1;
    }
    queryFreezes_ = suspended_;
    const proto::IdleQuery q{query_, queryFreezes_};
    for (auto& entry : programs_) {
        // Cleared for programs that have not joined too; they get the open query from AfterReply.
        entry.second.answered = false;
        if (entry.second.joined) {
            out->emplace_back(entry.first, EventFrame(proto::Op::kIdleQuery, proto::Encode(q)));
        }
    }
}

uint32_t Unit::AskIdle() {
    Outbox out;
    uint32_t query = 0;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        AskIdleLocked(&out);
        query = query_;
    }
    Deliver(&out);
    return query;
}

// Names the first thing still being waited for: expected Windows programs, then expected host
// programs, then connected ones. Only if there is none is the result complete, with the earliest
// deadline of all programs.
Unit::IdleAnswers Unit::Answers() {
    IdleAnswers a;
    std::lock_guard<std::mutex> lock(mutex_);
    const uint32_t query = query_;
    // A program that died before its hello would otherwise be waited for without end.
    for (auto it = expected_.begin(); it != expected_.end();) {
        it = Alive(it->first) ? std::next(it) : expected_.erase(it);
    }
    if (!expectedWindows_.empty()) {
        a.waiting = "program " + std::to_string(expectedWindows_.begin()->first) +
                    " (a Windows process id) has started and not yet joined the unit";
        return a;
    }
    if (!expected_.empty()) {
        a.waiting = "program " + std::to_string(expected_.begin()->first) +
                    " has started and not yet joined the unit";
        return a;
    }
    for (const auto& entry : programs_) {
        const Program& p = entry.second;
        if (!p.hello) {
            a.waiting = "program " + std::to_string(p.pid) + " has connected without a hello";
            return a;
        }
        if (!p.answered || p.report.query != query) {
            a.waiting = "program " + std::to_string(p.pid) + " (" + p.program + ") is busy";
            // The reason is quoted only from a report on this query; an older one may no longer
            // hold.
            if (p.report.query == query && !p.report.busy.empty()) {
                a.waiting += ": " + p.report.busy;
            }
            return a;
        }
        a.deadline = std::min(a.deadline, p.report.deadline);
    }
    a.complete = true;
    return a;
}

void Unit::WaitForAnswers(int hostMs) {
    std::unique_lock<std::mutex> lock(mutex_);
    // There is no condition on this wait: it can end by a report, the timeout or a spurious
    // wakeup. The caller has to ask Answers() again to learn which state holds.
    answersCv_.wait_for(lock, std::chrono::milliseconds(hostMs));
}

void Unit::ExpectProgram(int32_t pid) {
    std::lock_guard<std::mutex> lock(mutex_);
    // The program may have connected before the caller got here, and then there is nothing to
    // expect.
    for (const auto& entry : programs_) {
        if (entry.second.pid == pid) {
            return;
        }
    }
    expected_.emplace(pid, 0);
}

void Unit::AfterReply(ConnId conn) {
    Outbox out;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = programs_.find(conn);
        // This runs after each handled request, but joined lets it pass only once per connection,
        // after an accepted hello.
        if (it == programs_.end() || !it->second.hello || it->second.joined) {
            return;
        }
        // The hello's reply is out, so events may follow it. The program
        // starts from the clock and the query as they stand now: what
        // changed since its hello reached no one else on this connection.
        it->second.joined = true;
        out.emplace_back(conn, ClockFrame(clock_));
        if (query_ != 0) {
            const proto::IdleQuery q{query_, queryFreezes_};
            out.emplace_back(conn, EventFrame(proto::Op::kIdleQuery, proto::Encode(q)));
        }
    }
    Deliver(&out);
}

size_t Unit::FrozenPrograms() const {
    std::lock_guard<std::mutex> lock(mutex_);
    size_t n = 0;
    for (const auto& entry : programs_) {
        n += entry.second.report.frozen ? 1 : 0;
    }
    return n;
}

}  // namespace headunit
