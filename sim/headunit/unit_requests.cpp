// The programs' requests: the table from request code to handler, the
// checks every request passes first, and the hello.
#include "sim/headunit/log.h"
#include "sim/headunit/tcp_peer.h"
#include "sim/headunit/unit.h"

namespace headunit {

namespace proto = plat::host::proto;

// The table is built on the first call and never changes. Two codes, foreground and active, lead
// to the same handler; a new request needs an entry here or Dispatch answers kUnknownOp.
const std::map<uint16_t, Unit::Handler>& Unit::Handlers() {
    static const std::map<uint16_t, Handler> table = {
        {static_cast<uint16_t>(proto::Op::kHello), &Unit::OnHello},
        {static_cast<uint16_t>(proto::Op::kDriverOpen), &Unit::OnDriverOpen},
        {static_cast<uint16_t>(proto::Op::kDriverIoControl), &Unit::OnDriverIoControl},
        {static_cast<uint16_t>(proto::Op::kDriverClose), &Unit::OnDriverClose},
        {static_cast<uint16_t>(proto::Op::kWindowShow), &Unit::OnWindowShow},
        {static_cast<uint16_t>(proto::Op::kWindowPos), &Unit::OnWindowPos},
        {static_cast<uint16_t>(proto::Op::kWindowForeground), &Unit::OnWindowForeground},
        {static_cast<uint16_t>(proto::Op::kWindowActive), &Unit::OnWindowForeground},
        {static_cast<uint16_t>(proto::Op::kWindowUpdate), &Unit::OnWindowUpdate},
        {static_cast<uint16_t>(proto::Op::kFindTopLevel), &Unit::OnFindTopLevel},
        {static_cast<uint16_t>(proto::Op::kShowTopLevel), &Unit::OnShowTopLevel},
        {static_cast<uint16_t>(proto::Op::kMessageBox), &Unit::OnMessageBox},
        {static_cast<uint16_t>(proto::Op::kPlaySound), &Unit::OnPlaySound},
        {static_cast<uint16_t>(proto::Op::kWaveMessage), &Unit::OnWaveMessage},
        {static_cast<uint16_t>(proto::Op::kIdleReport), &Unit::OnIdleReport},
        {static_cast<uint16_t>(proto::Op::kProgramStarted), &Unit::OnProgramStarted},
        {static_cast<uint16_t>(proto::Op::kProgramEnded), &Unit::OnProgramEnded},
    };
    return table;
}

proto::Frame Unit::Ok(const Request& r, const std::vector<uint8_t>& payload) {
    return proto::MakeReply(r.frame.op, r.frame.id, proto::Status::kOk, payload);
}

proto::Frame Unit::Refuse(const Request& r, proto::Status status) {
    return proto::MakeReply(r.frame.op, r.frame.id, status);
}

proto::Frame Unit::Undecodable(const Request& r) {
    Log("program %d: %s does not decode (%zu bytes)", r.program.pid, proto::OpName(r.frame.op),
        r.frame.body.size());
    return Refuse(r, proto::Status::kBadRequest);
}

proto::Frame Unit::Dispatch(Request& r) {
    const uint16_t op = r.frame.op;
    // Codes with the reply bit or from 0x4000 up are not requests a program may send. The bit is
    // masked off first, so that the answer is built from a plain code.
    if ((op & proto::kReplyBit) != 0 || op >= 0x4000) {
        Log("program %d: unexpected %s from a program", r.program.pid, proto::OpName(op));
        return proto::MakeReply(op & ~proto::kReplyBit, r.frame.id, proto::Status::kUnknownOp);
    }
    // This comes before the table lookup, so an unknown code sent before the hello gets kNotReady,
    // not kUnknownOp.
    if (!r.program.hello && op != static_cast<uint16_t>(proto::Op::kHello)) {
        Log("program %d: %s before the hello", r.program.pid, proto::OpName(op));
        return Refuse(r, proto::Status::kNotReady);
    }
    const auto& table = Handlers();
    const auto it = table.find(op);
    if (it == table.end()) {
        Log("program %d: unknown request 0x%04x", r.program.pid, op);
        return Refuse(r, proto::Status::kUnknownOp);
    }
    return (this->*(it->second))(r);
}

proto::Frame Unit::OnHello(Request& r) {
    Program& p = r.program;
    proto::Hello hello;
    if (!proto::Decode(r.frame.body, &hello)) {
        return Undecodable(r);
    }
    if (hello.version != proto::kVersion) {
        Log("program %d: protocol version %u refused (unit speaks %u)", p.pid, hello.version,
            proto::kVersion);
        // Unlike kRefused below, this status does not make the server's ReadLoop close the
        // connection.
        return Refuse(r, proto::Status::kBadVersion);
    }
    // Anyone on the machine may reach the TCP port; only the unit's own
    // programs know the secret.
    if (p.needsSecret && (secret_.empty() || hello.secret != secret_)) {
        // A TCP connection starts with pid 0, so the log gives the pid the hello claims.
        Log("program %u (%s): hello over TCP without the unit's secret refused", hello.pid,
            hello.program.c_str());
        return Refuse(r, proto::Status::kRefused);
    }
    // The pid known from the socket comes first, then the best match among the TCP peers, and the
    // hello's own number last. For a program over TCP that last one is a Windows process id.
    if (p.pid == 0 && !p.peers.empty()) {
        p.pid = PickPeer(p.peers, hello.program);
    }
    if (p.pid == 0) {
        p.pid = static_cast<int32_t>(hello.pid);
    }
    p.program = hello.program;
    p.hello = true;
    Log("program %d (%s) connected", p.pid, p.program.c_str());
    if (onHello_) {
        onHello_(p.pid, p.program);
    }
    if (IsFrontEndProgram(p.program)) {
        camera_.ResetSequence();
    }
    // windowsPid lets OnProgramStarted recognise this program if the notice of its start arrives
    // after the hello.
    if (p.needsSecret) {
        p.windowsPid = hello.pid;
        expectedWindows_.erase(hello.pid);
    }
    // The pid must be settled by now, since the entry in expected_ is erased by it. The program is
    // not yet joined: that waits for AfterReply, so that no clock event overtakes the reply built
    // below.
    JoinClockLocked(p);
    changes_->Bump();
    proto::HelloReply answer;
    answer.screenWidth = options_.width;
    answer.screenHeight = options_.height;
    return Ok(r, proto::Encode(answer));
}

}  // namespace headunit
