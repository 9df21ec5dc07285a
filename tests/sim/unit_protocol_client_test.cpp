// The front end's unit client against a scripted unit on a real Unix
// socket: the hello, requests and their replies (also out of order),
// events to the sink, error answers, and a unit that goes away.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/handle.h"
#include "platform/portable/head_unit.h"
#include "platform/portable/unit_protocol.h"
#include "platform/sync.h"

namespace plat::host {
HeadUnit* ConnectSimulatedUnit();
}

namespace proto = plat::host::proto;

namespace {

// Clients are made for the life of a process; these keep them reachable.
std::vector<plat::host::HeadUnit*>& Clients() {
    static auto* clients = new std::vector<plat::host::HeadUnit*>;
    return *clients;
}

// A unit that answers with a script: for each request frame the handler
// returns the frames to send back (none to stay silent).
class ScriptedUnit {
  public:
    using Handler = std::function<std::vector<proto::Frame>(const proto::Frame&)>;

    explicit ScriptedUnit(Handler handler) : handler_(std::move(handler)) {
        char dir[] = "/tmp/unit-client-XXXXXX";
        dir_ = mkdtemp(dir);
        path_ = dir_ + "/unit.sock";
        listen_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        std::strcpy(a.sun_path, path_.c_str());
        EXPECT_EQ(bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        EXPECT_EQ(listen(listen_, 4), 0);
        setenv("HEADUNIT_SOCKET", path_.c_str(), 1);
        thread_ = std::thread([this] { Serve(); });
    }
    ~ScriptedUnit() {
        Close();
        shutdown(listen_, SHUT_RDWR);
        close(listen_);
        thread_.join();
        unlink(path_.c_str());
        rmdir(dir_.c_str());
        unsetenv("HEADUNIT_SOCKET");
    }
    void Send(const proto::Frame& f) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (closed_) {
            // The test has ended the connection: an answer still on its way
            // (its handler told the test first) has nobody to go to.
            return;
        }
        const std::vector<uint8_t> bytes = proto::EncodeFrame(f);
        ASSERT_EQ(send(conn_, bytes.data(), bytes.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(bytes.size()));
    }
    void SendRaw(const std::vector<uint8_t>& bytes) {
        std::lock_guard<std::mutex> lock(mutex_);
        send(conn_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    }
    // Ends the connection, as a unit that quits.
    void Close() {
        std::lock_guard<std::mutex> lock(mutex_);
        closed_ = true;
        if (conn_ >= 0) {
            shutdown(conn_, SHUT_RDWR);
        }
    }
    std::vector<proto::Frame> Received() {
        std::lock_guard<std::mutex> lock(mutex_);
        return received_;
    }

  private:
    void Serve() {
        const int c = accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
        if (c < 0) {
            return;
        }
        {
            std::lock_guard<std::mutex> lock(mutex_);
            conn_ = c;
        }
        std::vector<uint8_t> buffer;
        uint8_t chunk[4096];
        for (;;) {
            const ssize_t n = recv(c, chunk, sizeof chunk, 0);
            if (n <= 0) {
                break;
            }
            buffer.insert(buffer.end(), chunk, chunk + n);
            proto::Frame f;
            size_t used = 0;
            while (proto::DecodeFrame(buffer.data(), buffer.size(), &f, &used) ==
                   proto::DecodeStatus::kFrame) {
                buffer.erase(buffer.begin(), buffer.begin() + static_cast<long>(used));
                {
                    std::lock_guard<std::mutex> lock(mutex_);
                    received_.push_back(f);
                }
                for (const proto::Frame& out : handler_(f)) {
                    Send(out);
                }
            }
        }
        std::lock_guard<std::mutex> lock(mutex_);
        close(c);
        conn_ = -1;
    }

    Handler handler_;
    std::string dir_;
    std::string path_;
    int listen_ = -1;
    int conn_ = -1;
    bool closed_ = false;
    std::mutex mutex_;
    std::vector<proto::Frame> received_;
    std::thread thread_;
};

// The usual unit: answers hello with 800 x 480 and the others as below.
std::vector<proto::Frame> Answer(const proto::Frame& f) {
    const uint16_t op = f.op;
    switch (static_cast<proto::Op>(op)) {
        case proto::Op::kHello:
            return {proto::MakeReply(op, f.id, proto::Status::kOk,
                                     proto::Encode(proto::HelloReply{1, 800, 480}))};
        case proto::Op::kDriverOpen: {
            proto::DriverOpen m;
            proto::Decode(f.body, &m);
            return {proto::MakeReply(op, f.id, proto::Status::kOk,
                                     proto::EncodeI32(m.name == "OSD1:" ? 2 : -1))};
        }
        case proto::Op::kDriverIoControl: {
            plat::host::DriverRequest r;
            if (!proto::Decode(f.body, &r)) {
                return {proto::MakeReply(op, f.id, proto::Status::kBadRequest)};
            }
            // Writes 0x5A over every region and answers more output than asked.
            plat::host::DriverReply reply;
            reply.ok = true;
            reply.out.assign(r.outSize + 8, 0x11);
            reply.bytesReturned = r.outSize;
            for (const auto& region : r.regions) {
                reply.regions.push_back(
                    {region.ref, std::vector<uint8_t>(region.bytes.size(), 0x5A)});
            }
            return {proto::MakeReply(op, f.id, proto::Status::kOk, proto::Encode(reply))};
        }
        case proto::Op::kFindTopLevel: {
            std::string name;
            proto::DecodeString(f.body, &name);
            return {proto::MakeReply(op, f.id, proto::Status::kOk,
                                     proto::EncodeFlag(name == "HHTaskBar"))};
        }
        case proto::Op::kWaveMessage: {
            proto::Writer w;
            w.U32(77);
            return {proto::MakeReply(op, f.id, proto::Status::kOk, w.bytes())};
        }
        case proto::Op::kMessageBox:
            return {};  // answered later by the test
        default:
            return {proto::MakeReply(op, f.id, proto::Status::kOk)};
    }
}

class RecordingSink : public plat::host::HeadUnitEvents {
  public:
    void OnTouch(int32_t x, int32_t y, bool down) override {
        Add("touch " + std::to_string(x) + "," + std::to_string(y) + (down ? " down" : " up"));
    }
    void OnFocus(bool gained) override { Add(gained ? "focus gained" : "focus lost"); }
    void OnPower(const std::vector<uint8_t>& record) override {
        Add("power " + std::to_string(record.size()));
    }
    void OnDisconnected() override { Add("disconnected"); }
    // Waits (bounded) until n events arrived.
    std::vector<std::string> WaitFor(size_t n) {
        std::unique_lock<std::mutex> lock(mutex_);
        cv_.wait_for(lock, std::chrono::seconds(10), [&] { return events_.size() >= n; });
        return events_;
    }

  private:
    void Add(const std::string& e) {
        std::lock_guard<std::mutex> lock(mutex_);
        events_.push_back(e);
        cv_.notify_all();
    }
    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<std::string> events_;
};

// An event frame from the unit.
proto::Frame Event(proto::Op op, std::vector<uint8_t> body) {
    proto::Frame f;
    f.op = static_cast<uint16_t>(op);
    f.body = std::move(body);
    return f;
}

plat::host::HeadUnit* Connect() {
    plat::host::HeadUnit* unit = plat::host::ConnectSimulatedUnit();
    if (unit != nullptr) {
        Clients().push_back(unit);
    }
    return unit;
}

// Waits (bounded) until the unit received a request of op; its id, 0 when none came.
uint32_t WaitForRequest(ScriptedUnit& unit, proto::Op op) {
    for (int i = 0; i < 2000; ++i) {
        for (const proto::Frame& f : unit.Received()) {
            if (f.op == static_cast<uint16_t>(op)) {
                return f.id;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return 0;
}

std::string TouchText(int32_t x) {
    return "touch " + std::to_string(x) + ",0 down";
}

TEST(UnitProtocolClient, NoUnitMeansNoClient) {
    setenv("HEADUNIT_SOCKET", "/tmp/no-such-unit-here/unit.sock", 1);
    EXPECT_EQ(plat::host::ConnectSimulatedUnit(), nullptr);
    unsetenv("HEADUNIT_SOCKET");
}

TEST(UnitProtocolClient, AHelloThatIsRefusedOrCutMeansNoClient) {
    {
        ScriptedUnit unit([](const proto::Frame& f) {
            return std::vector<proto::Frame>{
                proto::MakeReply(f.op, f.id, proto::Status::kBadVersion)};
        });
        EXPECT_EQ(Connect(), nullptr);
    }
    {
        ScriptedUnit unit([](const proto::Frame& f) {
            // A screen of no size is no unit to draw on.
            return std::vector<proto::Frame>{proto::MakeReply(
                f.op, f.id, proto::Status::kOk, proto::Encode(proto::HelloReply{1, 0, 480}))};
        });
        EXPECT_EQ(Connect(), nullptr);
    }
    {
        // The hello waits for its answer with no limit of its own; a unit
        // that goes away before it answers ends the wait.
        ScriptedUnit* self = nullptr;
        ScriptedUnit unit([&self](const proto::Frame&) {
            self->Close();
            return std::vector<proto::Frame>{};
        });
        self = &unit;
        EXPECT_EQ(Connect(), nullptr);
    }
}

TEST(UnitProtocolClient, RequestsGetTheirReplies) {
    ScriptedUnit unit(Answer);
    plat::host::HeadUnit* client = Connect();
    ASSERT_NE(client, nullptr);
    EXPECT_TRUE(client->Present());
    EXPECT_EQ(client->ScreenWidth(), 800);
    EXPECT_EQ(client->ScreenHeight(), 480);
    EXPECT_EQ(client->DriverOpen("OSD1:", 0), 2);
    EXPECT_EQ(client->DriverOpen("XYZ1:", 0), -1);

    plat::host::DriverRequest r;
    r.device = 2;
    r.code = 0x100A;
    r.outSize = 4;
    r.regions = {{0x51000007, std::vector<uint8_t>(20, 0)}};
    const plat::host::DriverReply reply = client->DriverIoControl(r);
    EXPECT_TRUE(reply.ok);
    EXPECT_EQ(reply.out.size(), 4u) << "never more output than the caller has room for";
    ASSERT_EQ(reply.regions.size(), 1u);
    EXPECT_EQ(reply.regions[0].ref, 0x51000007u);
    EXPECT_EQ(reply.regions[0].bytes, std::vector<uint8_t>(20, 0x5A));

    EXPECT_TRUE(client->FindTopLevel("HHTaskBar"));
    EXPECT_FALSE(client->FindTopLevel("SipWndClass"));
    EXPECT_EQ(client->WaveOutMessage(521, 1, 0), 77u);
    client->WindowPos(static_cast<uintptr_t>(-1), 0, 0, 800, 480, 4);

    // What went over the wire, in order.
    const std::vector<proto::Frame> got = unit.Received();
    ASSERT_GE(got.size(), 8u);
    proto::Hello hello;
    ASSERT_TRUE(proto::Decode(got[0].body, &hello));
    EXPECT_EQ(hello.version, proto::kVersion);
    EXPECT_EQ(hello.pid, static_cast<uint32_t>(getpid()));
    proto::WindowPos pos;
    ASSERT_TRUE(proto::Decode(got.back().body, &pos));
    EXPECT_EQ(pos.insertAfter, static_cast<uint64_t>(static_cast<uintptr_t>(-1)));
    EXPECT_EQ(pos.cx, 800);
}

TEST(UnitProtocolClient, AMessageBoxWaitsForItsAnswerWhileOtherCallsGoOn) {
    ScriptedUnit unit(Answer);
    plat::host::HeadUnit* client = Connect();
    ASSERT_NE(client, nullptr);
    RecordingSink sink;
    client->SetEventSink(&sink);
    auto box = std::async(std::launch::async, [&] {
        return client->MessageBox("Orvetta", "open uart device fail.", 0);
    });
    const uint32_t id = WaitForRequest(unit, proto::Op::kMessageBox);
    ASSERT_NE(id, 0u);
    // Another thread's call is answered while the box is open, and the
    // unit's events reach the sink while the box waits on the connection.
    EXPECT_EQ(client->DriverOpen("OSD1:", 0), 2);
    unit.Send(Event(proto::Op::kTouchEvent, proto::Encode(proto::TouchEvent{3, 0, true})));
    EXPECT_EQ(sink.WaitFor(1), std::vector<std::string>{TouchText(3)});
    EXPECT_EQ(box.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
    unit.Send(proto::MakeReply(static_cast<uint16_t>(proto::Op::kMessageBox), id,
                               proto::Status::kOk, proto::EncodeI32(1)));
    EXPECT_EQ(box.get(), 1);
    client->SetEventSink(nullptr);
}

TEST(UnitProtocolClient, ManyCallersGetTheirOwnRepliesAndEventsKeepTheirOrder) {
    // Before every reply the unit sends a touch numbered in the order of
    // the requests; every other call's reply is held back until the next
    // request has been answered, so replies come out of order and often
    // reach a thread other than their caller's.
    std::mutex mutex;
    std::vector<proto::Frame> held;
    int32_t sequence = 0;
    ScriptedUnit unit([&](const proto::Frame& f) {
        std::vector<proto::Frame> out = Answer(f);
        if (f.op == static_cast<uint16_t>(proto::Op::kHello)) {
            return out;
        }
        std::lock_guard<std::mutex> lock(mutex);
        out.insert(out.begin(), Event(proto::Op::kTouchEvent,
                                      proto::Encode(proto::TouchEvent{sequence, 0, true})));
        ++sequence;
        if (f.op == static_cast<uint16_t>(proto::Op::kWaveMessage) && held.empty() &&
            (f.id & 1) != 0) {
            held.push_back(out.back());
            out.pop_back();
            return out;
        }
        out.insert(out.end(), held.begin(), held.end());
        held.clear();
        return out;
    });
    plat::host::HeadUnit* client = Connect();
    ASSERT_NE(client, nullptr);
    RecordingSink sink;
    client->SetEventSink(&sink);
    constexpr int kThreads = 4;
    constexpr int kCalls = 150;
    std::atomic<int> running{kThreads};
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kCalls; ++i) {
                const uint32_t message = static_cast<uint32_t>(t * 1000 + i);
                // The scripted unit answers every wave message with 77 but
                // a driver ioctl with the caller's own output size.
                plat::host::DriverRequest r;
                r.device = 2;
                r.outSize = message;
                if (i % 2 == 0) {
                    wrong += client->DriverIoControl(r).out.size() == message ? 0 : 1;
                } else {
                    wrong += client->WaveOutMessage(message, 0, 0) == 77u ? 0 : 1;
                }
            }
            --running;
        });
    }
    // Requests of this thread release what the unit holds back.
    while (running.load() > 0) {
        client->WindowUpdate();
    }
    for (std::thread& t : threads) {
        t.join();
    }
    EXPECT_EQ(wrong.load(), 0);
    const size_t requests = unit.Received().size() - 1;
    std::vector<std::string> expected;
    for (size_t i = 0; i < requests; ++i) {
        expected.push_back(TouchText(static_cast<int32_t>(i)));
    }
    EXPECT_EQ(sink.WaitFor(requests), expected);
    client->SetEventSink(nullptr);
}

TEST(UnitProtocolClient, EventsReachTheSinkInOrder) {
    ScriptedUnit unit(Answer);
    plat::host::HeadUnit* client = Connect();
    ASSERT_NE(client, nullptr);
    RecordingSink sink;
    client->SetEventSink(&sink);
    unit.Send(Event(proto::Op::kTouchEvent, proto::Encode(proto::TouchEvent{5, 7, true})));
    unit.Send(Event(proto::Op::kTouchEvent, proto::Encode(proto::TouchEvent{5, 7, false})));
    // A broken event and an unknown one are dropped; the stream goes on.
    unit.Send(Event(proto::Op::kFocusEvent, {9}));
    unit.Send(Event(static_cast<proto::Op>(0x4999), {}));
    unit.Send(Event(proto::Op::kFocusEvent, proto::EncodeFlag(false)));
    unit.Send(Event(proto::Op::kPowerEvent,
                    proto::EncodeBytes(proto::PowerRecord("suspend", 0x00200000))));
    EXPECT_EQ(sink.WaitFor(4), (std::vector<std::string>{"touch 5,7 down", "touch 5,7 up",
                                                         "focus lost", "power 44"}));
    client->SetEventSink(nullptr);
}

TEST(UnitProtocolClient, AnOlderIdleQueryThatArrivesLateIsNotAnswered) {
    // Query 5 overtakes query 4 on the way; the program answers 5, the one
    // the unit waits for.
    const plat::Handle reported = plat::CreateEvent(nullptr, true, false);
    std::mutex mutex;
    std::vector<uint32_t> answered;
    ScriptedUnit unit([&](const proto::Frame& f) {
        proto::IdleReport r;
        if (f.op == static_cast<uint16_t>(proto::Op::kIdleReport) && proto::Decode(f.body, &r) &&
            r.idle) {
            std::lock_guard<std::mutex> lock(mutex);
            answered.push_back(r.query);
            plat::SetEvent(reported);
        }
        return Answer(f);
    });
    plat::host::HeadUnit* client = Connect();
    ASSERT_NE(client, nullptr);
    RecordingSink sink;
    client->SetEventSink(&sink);
    unit.Send(Event(proto::Op::kIdleQuery, proto::Encode(proto::IdleQuery{5, false})));
    unit.Send(Event(proto::Op::kIdleQuery, proto::Encode(proto::IdleQuery{4, false})));
    // The touch behind them shows both were taken in; this thread runs
    // until then, so the program cannot answer before.
    unit.Send(Event(proto::Op::kTouchEvent, proto::Encode(proto::TouchEvent{1, 1, true})));
    ASSERT_EQ(sink.WaitFor(1).size(), 1u);
    // Now every thread waits: the program is idle and answers.
    EXPECT_EQ(plat::WaitForSingleObject(reported, 20000), plat::WAIT_OBJECT_0);
    {
        std::lock_guard<std::mutex> lock(mutex);
        EXPECT_EQ(answered, std::vector<uint32_t>{5});
    }
    client->SetEventSink(nullptr);
}

TEST(UnitProtocolClient, AnEventThatCameWithTheHellosReplyIsHandled) {
    // The unit asks at once whether the program is idle; its query reaches
    // the program in the same read as the hello's reply.
    const plat::Handle reported = plat::CreateEvent(nullptr, true, false);
    ScriptedUnit* self = nullptr;
    ScriptedUnit unit([&](const proto::Frame& f) {
        if (f.op == static_cast<uint16_t>(proto::Op::kHello)) {
            std::vector<uint8_t> bytes = proto::EncodeFrame(Answer(f)[0]);
            const std::vector<uint8_t> query = proto::EncodeFrame(
                Event(proto::Op::kIdleQuery, proto::Encode(proto::IdleQuery{7, false})));
            bytes.insert(bytes.end(), query.begin(), query.end());
            self->SendRaw(bytes);
            return std::vector<proto::Frame>{};
        }
        proto::IdleReport r;
        if (f.op == static_cast<uint16_t>(proto::Op::kIdleReport) && proto::Decode(f.body, &r) &&
            r.idle && r.query == 7) {
            plat::SetEvent(reported);
        }
        return Answer(f);
    });
    self = &unit;
    ASSERT_NE(Connect(), nullptr);
    EXPECT_EQ(plat::WaitForSingleObject(reported, 20000), plat::WAIT_OBJECT_0);
}

TEST(UnitProtocolClient, ErrorAnswersFailTheCallAndNothingElse) {
    ScriptedUnit unit([](const proto::Frame& f) {
        if (f.op == static_cast<uint16_t>(proto::Op::kHello)) {
            return Answer(f);
        }
        return std::vector<proto::Frame>{proto::MakeReply(f.op, f.id, proto::Status::kBadRequest)};
    });
    plat::host::HeadUnit* client = Connect();
    ASSERT_NE(client, nullptr);
    EXPECT_EQ(client->DriverOpen("DVR1:", 0), -1);
    plat::host::DriverRequest r;
    r.device = 1;
    EXPECT_FALSE(client->DriverIoControl(r).ok);
    EXPECT_FALSE(client->FindTopLevel("HHTaskBar"));
    EXPECT_EQ(client->WaveOutMessage(521, 0, 0), 0u);
}

TEST(UnitProtocolClient, AUnitThatGoesAwayFailsWaitingAndLaterCalls) {
    ScriptedUnit unit(Answer);
    plat::host::HeadUnit* client = Connect();
    ASSERT_NE(client, nullptr);
    RecordingSink sink;
    client->SetEventSink(&sink);
    auto box = std::async(std::launch::async, [&] { return client->MessageBox("t", "c", 0); });
    // Wait until the box is on the wire, then let the unit quit.
    ASSERT_NE(WaitForRequest(unit, proto::Op::kMessageBox), 0u);
    unit.Close();
    EXPECT_EQ(box.get(), 1) << "a box nobody can answer counts as confirmed";
    EXPECT_EQ(sink.WaitFor(1), (std::vector<std::string>{"disconnected"}));
    EXPECT_EQ(client->DriverOpen("OSD1:", 0), -1);
    EXPECT_FALSE(client->DriverIoControl(plat::host::DriverRequest{}).ok);
    client->SetEventSink(nullptr);
}

TEST(UnitProtocolClient, AFrameOfImpossibleLengthEndsTheConnection) {
    // Read by the event thread, and by a call that waits on the connection.
    for (const bool callWaits : {false, true}) {
        SCOPED_TRACE(callWaits ? "a call waits" : "no call waits");
        ScriptedUnit unit(Answer);
        plat::host::HeadUnit* client = Connect();
        ASSERT_NE(client, nullptr);
        RecordingSink sink;
        client->SetEventSink(&sink);
        std::future<int> box;
        if (callWaits) {
            box = std::async(std::launch::async, [&] { return client->MessageBox("t", "c", 0); });
            ASSERT_NE(WaitForRequest(unit, proto::Op::kMessageBox), 0u);
        }
        unit.SendRaw({0xFF, 0xFF, 0xFF, 0xFF, 0, 0});
        EXPECT_EQ(sink.WaitFor(1), (std::vector<std::string>{"disconnected"}));
        if (callWaits) {
            EXPECT_EQ(box.get(), 1);
        }
        EXPECT_EQ(client->DriverOpen("OSD1:", 0), -1);
        client->SetEventSink(nullptr);
    }
}

}  // namespace
