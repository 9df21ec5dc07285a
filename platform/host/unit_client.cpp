// The simulated head unit as the front end's backend reaches it: the unit
// protocol (unit_protocol.h) over the backend's connection to the unit
// (unit_socket.h: the Unix socket in the unit's private folder, or TCP on
// 127.0.0.1 under Wine).
//
// Every call is a request that waits for its reply. A caller reads its
// reply off the connection itself, so a request costs its round trip and
// no hand-over to another thread; one thread at a time reads, and a reply
// it finds for another caller goes to that caller. The reader thread reads
// only while no call waits, and hands the unit's events (taps, focus,
// power, idle queries) to the event sink in the order they came, whoever
// read them. When the unit goes away the waiting calls fail, later calls
// fail at once, and the sink hears OnDisconnected.
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "platform/host/env.h"
#include "platform/host/idle.h"
#include "platform/host/unit_socket.h"
#include "platform/module.h"
#include "platform/portable/control.h"
#include "platform/portable/head_unit.h"
#include "platform/portable/unit_protocol.h"

namespace plat::host {
namespace {

namespace proto = plat::host::proto;

// A program that does not rest within this time of the unit's clock after
// the unit asked it to freeze is frozen all the same (unit milliseconds).
constexpr uint64_t kFreezeGraceMs = 2000;
// A query still unanswered after this long (host milliseconds) is answered
// with what keeps the program busy, and again when it becomes idle.
constexpr int kBusyReportMs = 2000;

void Complain(const char* format, ...) __attribute__((format(printf, 1, 2)));
void Complain(const char* format, ...) {
    char line[256];
    va_list args;
    va_start(args, format);
    int n = std::vsnprintf(line, sizeof line - 1, format, args);
    va_end(args);
    if (n < 0) {
        return;
    }
    size_t len =
        static_cast<size_t>(n) < sizeof line - 1 ? static_cast<size_t>(n) : sizeof line - 2;
    line[len++] = '\n';
    ssize_t ignored = ::write(STDERR_FILENO, line, len);
    (void)ignored;
}

bool SendAll(std::intptr_t socket, const std::vector<uint8_t>& bytes) {
    return UnitSend(socket, bytes.data(), bytes.size());
}

// The frames of a stream socket: bytes received and cut into frames.
class FrameReader {
  public:
    explicit FrameReader(std::intptr_t socket) : fd_(socket) {}
    // The next frame already received: kFrame with one, kNeedMore when more
    // bytes must come first, kBad on a frame the protocol does not allow.
    proto::DecodeStatus Take(proto::Frame* frame) {
        size_t used = 0;
        const proto::DecodeStatus status =
            proto::DecodeFrame(buffer_.data() + start_, buffer_.size() - start_, frame, &used);
        if (status == proto::DecodeStatus::kFrame) {
            start_ += used;
            if (start_ == buffer_.size()) {
                buffer_.clear();
                start_ = 0;
            }
        } else if (status == proto::DecodeStatus::kBad) {
            Complain("headunit: bad frame from the unit");
        }
        return status;
    }
    // Receives what the socket holds (with wait: blocks until some comes).
    // False at the end of the stream or on an error.
    bool Fill(bool wait) {
        uint8_t chunk[16384];
        const int n = UnitReceive(fd_, chunk, sizeof chunk, wait);
        if (n < 0) {
            return false;
        }
        if (start_ > 0) {
            buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<long>(start_));
            start_ = 0;
        }
        buffer_.insert(buffer_.end(), chunk, chunk + n);
        return true;
    }
    // True with a frame; false at the end of the stream, on an error or on
    // a frame the protocol does not allow. Waits as long as it takes.
    bool Next(proto::Frame* frame) {
        for (;;) {
            switch (Take(frame)) {
                case proto::DecodeStatus::kFrame:
                    return true;
                case proto::DecodeStatus::kBad:
                    return false;
                case proto::DecodeStatus::kNeedMore:
                    break;
            }
            if (!Fill(true)) {
                return false;
            }
        }
    }

  private:
    std::intptr_t fd_;
    std::vector<uint8_t> buffer_;
    size_t start_ = 0;  // where the bytes not yet taken begin
};

class UnitClient final : public HeadUnit {
  public:
    UnitClient(std::intptr_t fd, std::intptr_t waker, const proto::HelloReply& hello,
               FrameReader reader)
        : fd_(fd),
          waker_(waker),
          width_(hello.screenWidth),
          height_(hello.screenHeight),
          reader_(reader) {
        // What came with the hello's reply (the clock, an idle query) waits
        // in the reader, not on the connection.
        proto::Frame frame;
        proto::DecodeStatus status;
        while ((status = reader_.Take(&frame)) == proto::DecodeStatus::kFrame) {
            events_.push_back(std::move(frame));
        }
        connected_ = status != proto::DecodeStatus::kBad;
        std::thread([this] { EventLoop(); }).detach();
        std::thread([this] { ReporterLoop(); }).detach();
    }

    void SetEventSink(HeadUnitEvents* sink) override {
        std::lock_guard<std::mutex> lock(sinkMutex_);
        sink_ = sink;
    }
    bool Present() const override { return true; }
    int32_t ScreenWidth() override { return width_; }
    int32_t ScreenHeight() override { return height_; }

    int32_t DriverOpen(const std::string& name, uint32_t access) override {
        std::vector<uint8_t> payload;
        int32_t device = -1;
        if (!Call(proto::Op::kDriverOpen, proto::Encode(proto::DriverOpen{name, access}),
                  &payload) ||
            !proto::DecodeI32(payload, &device)) {
            return -1;
        }
        return device;
    }

    DriverReply DriverIoControl(const DriverRequest& request) override {
        std::vector<uint8_t> payload;
        DriverReply reply;
        if (!Call(proto::Op::kDriverIoControl, proto::Encode(request), &payload)) {
            return DriverReply{};
        }
        proto::Reader r(payload);
        if (!proto::DecodeReplyPayload(r, &reply)) {
            Complain("headunit: driver ioctl reply does not decode");
            return DriverReply{};
        }
        if (reply.out.size() > request.outSize) {
            reply.out.resize(request.outSize);
        }
        return reply;
    }

    void DriverClose(int32_t device) override {
        Call(proto::Op::kDriverClose, proto::EncodeI32(device), nullptr);
    }

    void WindowShow(int command) override {
        Call(proto::Op::kWindowShow, proto::EncodeI32(command), nullptr);
    }

    void WindowPos(uintptr_t insertAfter, int32_t x, int32_t y, int32_t cx, int32_t cy,
                   uint32_t flags) override {
        proto::WindowPos m;
        m.insertAfter = insertAfter;
        m.x = x;
        m.y = y;
        m.cx = cx;
        m.cy = cy;
        m.flags = flags;
        Call(proto::Op::kWindowPos, proto::Encode(m), nullptr);
    }

    void WindowForeground() override { Call(proto::Op::kWindowForeground, {}, nullptr); }
    void WindowActive() override { Call(proto::Op::kWindowActive, {}, nullptr); }
    void WindowUpdate() override { Call(proto::Op::kWindowUpdate, {}, nullptr); }

    bool FindTopLevel(const std::string& className) override {
        std::vector<uint8_t> payload;
        bool found = false;
        return Call(proto::Op::kFindTopLevel, proto::EncodeString(className), &payload) &&
               proto::DecodeFlag(payload, &found) && found;
    }

    void ShowTopLevel(const std::string& className, int command) override {
        Call(proto::Op::kShowTopLevel, proto::Encode(proto::ShowTopLevel{className, command}),
             nullptr);
    }

    int MessageBox(const std::string& text, const std::string& caption, uint32_t type) override {
        std::vector<uint8_t> payload;
        int32_t button = 0;
        // Waiting for the user is a wait like any other.
        auto answered = std::make_shared<std::atomic<bool>>(false);
        WaitScope scope("MessageBox", kNoDeadline, WaitScope::kRest,
                        [answered] { return answered->load(); });
        const bool ok = Call(proto::Op::kMessageBox,
                             proto::Encode(proto::MessageBoxRequest{text, caption, type}), &payload,
                             answered.get());
        scope.End(false);
        if (!ok || !proto::DecodeI32(payload, &button)) {
            // Nobody can answer it: as on a unit without a screen, it is
            // confirmed at once.
            Complain("[message box] %s | %s | OK", caption.c_str(), text.c_str());
            return 1;
        }
        return button;
    }

    void PlaySound(const std::string& targetPath, uint32_t flags) override {
        Call(proto::Op::kPlaySound, proto::Encode(proto::PlaySoundRequest{targetPath, flags}),
             nullptr);
    }

    void ProgramStarted(int32_t pid) override {
        proto::Writer w;
        w.U32(static_cast<uint32_t>(pid));
        Call(proto::Op::kProgramStarted, w.bytes(), nullptr);
    }

    void ProgramEnded(int32_t pid) override {
        proto::Writer w;
        w.U32(static_cast<uint32_t>(pid));
        Call(proto::Op::kProgramEnded, w.bytes(), nullptr);
    }

    uint32_t WaveOutMessage(uint32_t message, uintptr_t param1, uintptr_t param2) override {
        std::vector<uint8_t> payload;
        if (!Call(proto::Op::kWaveMessage,
                  proto::Encode(proto::WaveMessage{message, param1, param2}), &payload)) {
            return 0;
        }
        proto::Reader reply(payload);
        uint32_t result = 0;
        if (!reply.U32(&result) || !reply.Done()) {
            return 0;
        }
        return result;
    }

  private:
    struct Pending {
        bool done = false;
        bool ok = false;
        std::vector<uint8_t> body;
        std::atomic<bool>* answered = nullptr;  // set with done, when given
    };

    // Sends one request and waits for its reply. True when the unit
    // answered with status ok; *payload then holds what follows the status.
    bool Call(proto::Op op, const std::vector<uint8_t>& body, std::vector<uint8_t>* payload,
              std::atomic<bool>* answered = nullptr) {
        Pending pending;
        pending.answered = answered;
        proto::Frame frame;
        frame.op = static_cast<uint16_t>(op);
        frame.body = body;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (!connected_) {
                return false;
            }
            frame.id = nextId_++;
            if (nextId_ == 0) {
                nextId_ = 1;
            }
            pending_[frame.id] = &pending;
        }
        const std::vector<uint8_t> bytes = proto::EncodeFrame(frame);
        bool sent = !bytes.empty();
        if (!sent) {
            Complain("headunit: %s too large to send", proto::OpName(frame.op));
        } else {
            std::lock_guard<std::mutex> lock(writeMutex_);
            sent = SendAll(fd_, bytes);
        }
        std::unique_lock<std::mutex> lock(mutex_);
        if (!sent) {
            pending_.erase(frame.id);
            HandOn();
            return false;
        }
        while (!pending.done) {
            if (reading_) {
                callerCv_.wait(lock);
                continue;
            }
            ReadOnce(lock, true);
        }
        HandOn();
        lock.unlock();
        if (!pending.ok) {
            return false;
        }
        uint32_t status = 0;
        if (!proto::ReplyStatus(pending.body, &status)) {
            Complain("headunit: %s: reply without status", proto::OpName(frame.op));
            return false;
        }
        if (status != static_cast<uint32_t>(proto::Status::kOk)) {
            Complain("headunit: %s: %s", proto::OpName(frame.op), proto::StatusName(status));
            return false;
        }
        if (payload != nullptr) {
            payload->assign(pending.body.begin() + 4, pending.body.end());
        }
        return true;
    }

    // Reads once off the connection as its only reader (called with lock
    // held and no one reading; holds it again on return): replies go to
    // their callers, events to the queue of the event thread. wait: blocks
    // until bytes come.
    void ReadOnce(std::unique_lock<std::mutex>& lock, bool wait) {
        reading_ = true;
        lock.unlock();
        bool open = reader_.Fill(wait);
        std::vector<proto::Frame> frames;
        proto::Frame frame;
        proto::DecodeStatus status = proto::DecodeStatus::kNeedMore;
        while (open && (status = reader_.Take(&frame)) == proto::DecodeStatus::kFrame) {
            frames.push_back(std::move(frame));
        }
        open = open && status != proto::DecodeStatus::kBad;
        lock.lock();
        reading_ = false;
        bool replied = false;
        for (proto::Frame& f : frames) {
            if ((f.op & proto::kReplyBit) == 0) {
                events_.push_back(std::move(f));
                continue;
            }
            auto it = pending_.find(f.id);
            if (it == pending_.end()) {
                Complain("headunit: reply to no request (id %u)", f.id);
                continue;
            }
            it->second->body = std::move(f.body);
            Finish(it->second, true);
            pending_.erase(it);
            replied = true;
        }
        if (!open) {
            GoneLocked();
        }
        HandOn(replied);
    }

    // After a read or a finished call (lock held): the callers hear of
    // their replies, a caller still waiting reads next, else the event
    // thread; it also hears of queued events and of the end, also while it
    // waits on the connection.
    void HandOn(bool replied = false) {
        if (replied || !pending_.empty()) {
            callerCv_.notify_all();
        }
        const bool news = !events_.empty() || !connected_;
        if (news && watching_) {
            UnitWake(waker_);
        }
        if (news || pending_.empty()) {
            eventCv_.notify_one();
        }
    }

    void Finish(Pending* pending, bool ok) {
        pending->done = true;
        pending->ok = ok;
        if (pending->answered != nullptr) {
            pending->answered->store(true);
        }
    }

    // The unit went away (lock held): every waiting call fails, and so do
    // later ones.
    void GoneLocked() {
        if (!connected_) {
            return;
        }
        connected_ = false;
        for (auto& entry : pending_) {
            Finish(entry.second, false);
        }
        pending_.clear();
        callerCv_.notify_all();
    }

    // The event thread: reads while no call waits, and hands the events to
    // the sink in the order they came off the connection.
    void EventLoop() {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            while (!events_.empty()) {
                const proto::Frame frame = std::move(events_.front());
                events_.pop_front();
                lock.unlock();
                Deliver(frame);
                lock.lock();
            }
            if (!connected_) {
                break;
            }
            if (reading_ || !pending_.empty()) {
                // A caller reads; it queues the events it finds.
                eventCv_.wait(lock);
                continue;
            }
            watching_ = true;
            lock.unlock();
            const UnitWait waited = UnitWaitReadable(fd_, waker_);
            lock.lock();
            watching_ = false;
            if (waited == UnitWait::kFailed) {
                GoneLocked();
                continue;
            }
            if (waited == UnitWait::kReadable && events_.empty() && connected_ && !reading_ &&
                pending_.empty()) {
                // What woke it may have been taken by a caller meanwhile.
                ReadOnce(lock, false);
            }
        }
        lock.unlock();
        {
            std::lock_guard<std::mutex> report(reportMutex_);
            reportCv_.notify_all();
        }
        Complain("headunit: the unit went away");
        std::lock_guard<std::mutex> sink(sinkMutex_);
        if (sink_ != nullptr) {
            sink_->OnDisconnected();
        }
    }

    void Deliver(const proto::Frame& frame) {
        std::lock_guard<std::mutex> lock(sinkMutex_);
        switch (static_cast<proto::Op>(frame.op)) {
            case proto::Op::kTouchEvent: {
                proto::TouchEvent touch;
                if (!proto::Decode(frame.body, &touch)) {
                    break;
                }
                if (sink_ != nullptr) {
                    sink_->OnTouch(touch.x, touch.y, touch.down);
                }
                return;
            }
            case proto::Op::kFocusEvent: {
                bool gained = false;
                if (!proto::DecodeFlag(frame.body, &gained)) {
                    break;
                }
                if (sink_ != nullptr) {
                    sink_->OnFocus(gained);
                }
                return;
            }
            case proto::Op::kPowerEvent: {
                std::vector<uint8_t> record;
                if (!proto::DecodeBytes(frame.body, &record)) {
                    break;
                }
                if (sink_ != nullptr) {
                    sink_->OnPower(record);
                }
                return;
            }
            case proto::Op::kClockEvent: {
                proto::ClockEvent m;
                if (!proto::Decode(frame.body, &m)) {
                    break;
                }
                if (m.generation < CurrentClockState().generation) {
                    return;  // an older state than the one in place
                }
                UnitClockState state;
                state.generation = m.generation;
                state.stopped = m.stopped;
                state.speed = m.speed;
                state.anchorNs = m.anchorNs;
                state.anchorUnitMs = m.anchorUnitMs;
                state.epochMs = m.epochMs;
                SetClockState(state);
                return;
            }
            case proto::Op::kIdleQuery: {
                proto::IdleQuery m;
                if (!proto::Decode(frame.body, &m)) {
                    break;
                }
                std::lock_guard<std::mutex> report(reportMutex_);
                if (query_.query != 0 && static_cast<int32_t>(m.query - query_.query) < 0) {
                    return;  // overtaken by a newer query (the numbers wrap)
                }
                if (m.freeze && !freezeAsked_) {
                    freezeAsked_ = true;
                    freezeSinceMs_ = GetTickCount();
                }
                query_ = m;
                queryPending_ = true;
                queryHostNs_ = MonotonicNs();
                busySent_ = false;
                reportCv_.notify_all();
                return;
            }
            case proto::Op::kThawEvent: {
                if (!proto::DecodeEmpty(frame.body)) {
                    break;
                }
                Thaw();
                std::lock_guard<std::mutex> report(reportMutex_);
                freezeAsked_ = false;
                reportCv_.notify_all();
                return;
            }
            default:
                Complain("headunit: unknown event 0x%04x from the unit", frame.op);
                return;
        }
        Complain("headunit: %s does not decode", proto::OpName(frame.op));
    }

    // Answers the unit's idle queries, freezes the program when asked and
    // lets a thawing program run on once it is idle again.
    void ReporterLoop() {
        uint64_t seen = 0;
        for (;;) {
            proto::IdleQuery query;
            bool pending = false;
            bool graceOver = false;
            bool sendBusy = false;
            {
                std::unique_lock<std::mutex> lock(reportMutex_);
                reportCv_.wait(lock, [&] { return !Connected() || queryPending_ || Thawing(); });
                if (!Connected()) {
                    return;
                }
                query = query_;
                pending = queryPending_;
                graceOver = freezeAsked_ && GetTickCount() >= freezeSinceMs_ + kFreezeGraceMs;
                sendBusy = pending && !busySent_ &&
                           MonotonicNs() - queryHostNs_ > int64_t{kBusyReportMs} * 1000000;
            }
            const bool freeze = pending && query.freeze;
            IdleView view = EvaluateIdle(freeze);
            if (freeze && !view.frozen && graceOver) {
                Freeze();
                view = EvaluateIdle(false);
            }
            const bool answer =
                pending && (view.frozen || (view.idle && (!freeze || CurrentClockState().stopped)));
            if (answer || sendBusy) {
                proto::IdleReport report;
                report.query = query.query;
                report.generation = CurrentClockState().generation;
                report.idle = answer;
                report.frozen = view.frozen;
                report.deadline = answer ? view.deadline : kNoDeadline;
                report.busy = answer ? std::string() : view.busy;
                {
                    std::lock_guard<std::mutex> lock(reportMutex_);
                    if (answer && queryPending_ && query_.query == query.query) {
                        queryPending_ = false;
                    }
                    busySent_ = true;
                }
                Call(proto::Op::kIdleReport, proto::Encode(report), nullptr);
                continue;
            }
            WaitForWaitChange(&seen, 5);
        }
    }

    bool Connected() {
        std::lock_guard<std::mutex> lock(mutex_);
        return connected_;
    }

    std::intptr_t fd_;
    std::intptr_t waker_;  // ends the event thread's wait on the connection
    int32_t width_;
    int32_t height_;
    FrameReader reader_;
    std::mutex writeMutex_;
    std::mutex mutex_;
    std::condition_variable callerCv_;  // a reply came, or no one reads
    std::condition_variable eventCv_;   // events queued, or the calls ended
    std::map<uint32_t, Pending*> pending_;
    bool reading_ = false;   // one thread reads the connection
    bool watching_ = false;  // the event thread waits on it
    std::deque<proto::Frame> events_;
    uint32_t nextId_ = 1;
    bool connected_ = true;
    std::mutex sinkMutex_;
    HeadUnitEvents* sink_ = nullptr;
    std::mutex reportMutex_;
    std::condition_variable reportCv_;
    proto::IdleQuery query_;
    bool queryPending_ = false;
    int64_t queryHostNs_ = 0;
    bool busySent_ = false;
    bool freezeAsked_ = false;
    uint64_t freezeSinceMs_ = 0;
};

}  // namespace

HeadUnit* ConnectSimulatedUnit() {
    const std::intptr_t fd = UnitConnect();
    if (fd < 0) {
        return nullptr;
    }
    proto::Hello hello;
    hello.pid = UnitProcessId();
    hello.secret = EnvValue("HEADUNIT_SECRET");
    hello.program = plat::GetModuleFileName();
    proto::Frame request;
    request.op = static_cast<uint16_t>(proto::Op::kHello);
    request.id = 0;
    request.body = proto::Encode(hello);
    FrameReader reader(fd);
    proto::Frame reply;
    uint32_t status = 0;
    proto::HelloReply answer;
    bool ok = SendAll(fd, proto::EncodeFrame(request)) && reader.Next(&reply) &&
              reply.op == proto::ReplyOp(proto::Op::kHello) &&
              proto::ReplyStatus(reply.body, &status);
    if (ok && status != static_cast<uint32_t>(proto::Status::kOk)) {
        Complain("headunit: the unit refused the hello: %s", proto::StatusName(status));
        ok = false;
    }
    if (ok) {
        proto::Reader r(reply.body.data() + 4, reply.body.size() - 4);
        ok = proto::DecodeReplyPayload(r, &answer) && answer.version == proto::kVersion &&
             answer.screenWidth > 0 && answer.screenHeight > 0;
        if (!ok) {
            Complain("headunit: the unit's hello reply does not fit");
        }
    }
    const std::intptr_t waker = ok ? UnitWakerOpen() : -1;
    if (waker < 0) {
        UnitClose(fd);
        return nullptr;
    }
    return new UnitClient(fd, waker, answer, reader);
}

}  // namespace plat::host
