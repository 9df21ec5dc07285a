/*
 * Provides a scripted serial port for tests, and a pseudo-terminal wrapper for tests that need a
 * real device. The fake registers an opener under its port name; each successful open yields a
 * session, which the code under test uses while the test steers and inspects the same shared
 * state. One mutex guards that state, and a condition variable wakes a blocked wait when bytes,
 * line events, a mask change, a close or an unplug arrive. Every session carries a number, and
 * only the one matching the current number may work, which cuts off sessions from before a replug.
 * The terminal wrapper does non-blocking I/O with deadlines.
 */
#include "tests/fakes/fake_serial.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "platform/handle.h"
#include "platform/host/serial_backend.h"
#include "platform/portable/control.h"
#include "tests/fakes/fake_head_unit.h"

namespace fakes {

using plat::host::kSerialErrorAborted;
using plat::host::kSerialErrorGenFailure;
using plat::host::kSerialErrorInvalidParameter;

// Owned jointly by the fake and its sessions, so a session still held after the fake is destroyed
// works on valid memory. All fields are read and written under the mutex, apart from the set-up in
// the fake's constructor.
struct FakeSerialPort::Shared {
    std::string name;
    mutable std::mutex mutex;
    std::condition_variable changed;
    bool journal = true;
    bool failOpen = false;
    bool failGetState = false;
    bool failSetState = false;
    bool failSetTimeouts = false;
    bool failWaits = false;
    bool unplugged = false;
    bool open = false;
    int opens = 0;
    // Every wait ever started, including those that fail at once; waiting below counts only those
    // blocked right now.
    int waits = 0;
    int waiting = 0;
    uint64_t session = 0;  // the open that is current
    plat::SerialControlBlock dcb{};
    plat::SerialTimeouts timeouts{};
    uint32_t inQueue = 0;
    uint32_t outQueue = 0;
    uint32_t mask = 0;
    // Counts SetMask calls, not different values, so setting the same mask again still ends a
    // wait.
    uint64_t maskChanges = 0;
    uint32_t raised = 0;  // line events waiting for a wait
    std::vector<uint32_t> waitResults;
    std::vector<uint32_t> purges;
    std::vector<uint32_t> masks;
    // One entry is used up by each write call on a usable session; a negative entry refuses the
    // call.
    std::deque<int64_t> limits;
    // What each call offered and how much was taken, while sent below holds just the accepted
    // bytes, joined across calls.
    std::vector<WriteCall> writes;
    std::vector<uint8_t> sent;
    std::deque<uint8_t> received;
    FakeSerialPort::FarEnd farEnd;

    void Log(const std::string& entry) const {
        if (journal) {
            plat::host::JournalAppend(name + " " + entry);
        }
    }
};

namespace {

std::string HexNum(const char* what, uint32_t v) {
    char b[48];
    std::snprintf(b, sizeof b, "%s 0x%x", what, v);
    return b;
}

// Sets the last error and returns false, so a failing method can do both in one return statement.
bool Fail(uint32_t error) {
    plat::SetLastError(error);
    return false;
}

// One open of the fake port.
class Session final : public plat::host::SerialDevice {
  public:
    Session(std::shared_ptr<FakeSerialPort::Shared> s, uint64_t id) : s_(std::move(s)), id_(id) {}

    bool GetState(plat::SerialControlBlock* dcb) override {
        std::lock_guard<std::mutex> lock(s_->mutex);
        // Logged before the checks, here and in the other calls that log on entry, so a call that
        // fails is in the journal too.
        s_->Log("get-state");
        if (!Usable() || s_->failGetState) {
            return Fail(kSerialErrorGenFailure);
        }
        *dcb = s_->dcb;
        return true;
    }

    bool SetState(const plat::SerialControlBlock& dcb) override {
        std::lock_guard<std::mutex> lock(s_->mutex);
        s_->Log("set-state");
        if (!Usable() || s_->failSetState) {
            return Fail(kSerialErrorInvalidParameter);
        }
        s_->dcb = dcb;
        return true;
    }

    bool Setup(uint32_t inQueue, uint32_t outQueue) override {
        std::lock_guard<std::mutex> lock(s_->mutex);
        s_->Log("setup " + std::to_string(inQueue) + " " + std::to_string(outQueue));
        if (!Usable()) {
            return Fail(kSerialErrorGenFailure);
        }
        s_->inQueue = inQueue;
        s_->outQueue = outQueue;
        return true;
    }

    bool GetTimeouts(plat::SerialTimeouts* timeouts) override {
        std::lock_guard<std::mutex> lock(s_->mutex);
        s_->Log("get-timeouts");
        if (!Usable()) {
            return Fail(kSerialErrorGenFailure);
        }
        *timeouts = s_->timeouts;
        return true;
    }

    bool SetTimeouts(const plat::SerialTimeouts& t) override {
        std::lock_guard<std::mutex> lock(s_->mutex);
        s_->Log("set-timeouts");
        if (!Usable() || s_->failSetTimeouts) {
            return Fail(kSerialErrorInvalidParameter);
        }
        s_->timeouts = t;
        return true;
    }

    bool Purge(uint32_t flags) override {
        std::lock_guard<std::mutex> lock(s_->mutex);
        s_->Log(HexNum("purge", flags));
        if (!Usable()) {
            return Fail(kSerialErrorGenFailure);
        }
        s_->purges.push_back(flags);
        // Clearing the receive side is the one flag with an effect here, and it drops bytes a
        // reader has not yet fetched; the others are only recorded.
        if ((flags & plat::PURGE_RXCLEAR) != 0) {
            s_->received.clear();
        }
        return true;
    }

    bool SetMask(uint32_t mask) override {
        std::lock_guard<std::mutex> lock(s_->mutex);
        s_->Log(HexNum("mask", mask));
        if (!Usable()) {
            return Fail(kSerialErrorGenFailure);
        }
        s_->mask = mask;
        s_->masks.push_back(mask);
        ++s_->maskChanges;
        // Wakes a blocked wait, which then returns true with no events, as a mask change does on a
        // real port.
        s_->changed.notify_all();
        return true;
    }

    bool WaitEvent(uint32_t* events) override {
        *events = 0;
        std::unique_lock<std::mutex> lock(s_->mutex);
        ++s_->waits;
        const bool ok = Wait(lock, events);
        // Each finished wait leaves one entry: its events, 0 if a mask change ended it, or the
        // failure marker.
        s_->waitResults.push_back(ok ? *events : FakeSerialPort::kWaitFailed);
        return ok;
    }

    bool ClearError(uint32_t* errors, plat::SerialStatus* status) override {
        std::lock_guard<std::mutex> lock(s_->mutex);
        s_->Log("clear-error");
        *errors = 0;
        *status = plat::SerialStatus{};
        if (!Usable()) {
            return Fail(kSerialErrorGenFailure);
        }
        status->inQueue = static_cast<uint32_t>(s_->received.size());
        return true;
    }

    bool Read(void* buffer, uint32_t size, uint32_t* bytesRead) override {
        std::lock_guard<std::mutex> lock(s_->mutex);
        *bytesRead = 0;
        if (!Usable()) {
            return Fail(kSerialErrorGenFailure);
        }
        auto* out = static_cast<uint8_t*>(buffer);
        // Never blocks and ignores the stored timeouts: it hands over what is queued, up to size,
        // and an empty queue gives success with 0 bytes.
        while (*bytesRead < size && !s_->received.empty()) {
            out[(*bytesRead)++] = s_->received.front();
            s_->received.pop_front();
        }
        return true;
    }

    bool Write(const void* buffer, uint32_t size, uint32_t* bytesWritten) override {
        std::lock_guard<std::mutex> lock(s_->mutex);
        *bytesWritten = 0;
        const auto* in = static_cast<const uint8_t*>(buffer);
        FakeSerialPort::WriteCall call{std::vector<uint8_t>(in, in + size), 0, false};
        std::string entry = "write " + Hex(call.offered);
        // A call on a dead session is refused without using up a limit, so the queued script stays
        // in step.
        if (!Usable()) {
            call.refused = true;
        } else if (!s_->limits.empty()) {
            const int64_t limit = s_->limits.front();
            s_->limits.pop_front();
            if (limit < 0) {
                call.refused = true;
            } else {
                // With 5 bytes offered, a limit of 2 accepts 2 and logs "-> 2", a limit of 9
                // accepts all 5, and a limit of 0 still succeeds with nothing written.
                call.accepted = static_cast<uint32_t>(std::min<int64_t>(limit, size));
            }
        } else {
            call.accepted = size;
        }
        if (call.refused) {
            entry += " -> refused";
        } else if (call.accepted < size) {
            entry += " -> " + std::to_string(call.accepted);
        }
        s_->Log(entry);
        s_->sent.insert(s_->sent.end(), in, in + call.accepted);
        // Runs with the port's lock held, which keeps deliveries in write order, but a far end
        // that calls back into this port would deadlock. It hears nothing of calls that got no
        // byte through.
        if (s_->farEnd && call.accepted > 0) {
            s_->farEnd(in, call.accepted);
        }
        *bytesWritten = call.accepted;
        const bool ok = !call.refused;
        s_->writes.push_back(std::move(call));
        // The last error is touched only when the call was refused; a short write counts as
        // success.
        return ok || Fail(kSerialErrorGenFailure);
    }

    void Close() override {
        std::lock_guard<std::mutex> lock(s_->mutex);
        // A session cut off by a replug must not mark a newer open as closed. Closing twice logs
        // only once.
        if (s_->session == id_ && s_->open) {
            s_->open = false;
            s_->Log("close");
        }
        closed_ = true;
        // Wakes a wait blocked on this session in another thread, which then finds it unusable and
        // fails.
        s_->changed.notify_all();
    }

  private:
    // Called with the state's lock held.
    bool Usable() const { return !closed_ && !s_->unplugged && s_->session == id_; }

    bool Wait(std::unique_lock<std::mutex>& lock, uint32_t* events) {
        if (!Usable()) {
            return Fail(kSerialErrorGenFailure);
        }
        if (s_->failWaits) {
            return Fail(kSerialErrorAborted);
        }
        const uint32_t mask = s_->mask;
        // With no event selected nothing could end the wait normally, so it is turned down at
        // once.
        if (mask == 0) {
            return Fail(kSerialErrorInvalidParameter);
        }
        // Remembered before blocking, so a mask change during the wait shows as a different count
        // even if the value is the same.
        const uint64_t changes = s_->maskChanges;
        ++s_->waiting;
        s_->changed.notify_all();
        // The lock is released while blocked, so the other calls can go on. The condition is
        // tested before blocking, so bytes already queued end the wait immediately.
        s_->changed.wait(lock, [&]() {
            return !Usable() || s_->maskChanges != changes || (s_->raised & mask) != 0 ||
                   ((mask & plat::EV_RXCHAR) != 0 && !s_->received.empty());
        });
        --s_->waiting;
        // Checked first, so a close or unplug wins over events that arrived with it. A lost device
        // and an ended session give different errors.
        if (!Usable()) {
            return Fail(s_->unplugged ? kSerialErrorGenFailure : kSerialErrorAborted);
        }
        if (s_->maskChanges != changes) {
            return true;
        }
        *events = s_->raised & mask;
        // Drops every raised event, even one outside this wait's mask, so none is reported later.
        s_->raised = 0;
        // Received data is a state and not a one-time event: each wait reports it again until the
        // bytes are read or purged.
        if ((mask & plat::EV_RXCHAR) != 0 && !s_->received.empty()) {
            *events |= plat::EV_RXCHAR;
        }
        return true;
    }

    std::shared_ptr<FakeSerialPort::Shared> s_;
    uint64_t id_;
    bool closed_ = false;
};

}  // namespace

// Sets up the state and registers an opener under the canonical name, so the code under test finds
// the fake by port name. The fake must therefore exist before the port is opened.
FakeSerialPort::FakeSerialPort(const std::string& portName)
    : name_(plat::host::CanonicalPortName(portName.c_str())), state_(std::make_shared<Shared>()) {
    state_->name = name_;
    // What a freshly opened port of the target reports before it is set up.
    state_->dcb.length = 28;
    state_->dcb.baudRate = 9600;
    state_->dcb.byteSize = 8;
    state_->dcb.flags = plat::DCB_FLAG_BINARY;
    // A weak reference keeps the registration from holding the state alive; an opener that
    // outlasts the fake reports the port as not found.
    std::weak_ptr<Shared> weak = state_;
    plat::host::RegisterSerialPort(name_, [weak]() -> std::shared_ptr<plat::host::SerialDevice> {
        auto s = weak.lock();
        if (!s) {
            plat::SetLastError(plat::ERROR_FILE_NOT_FOUND);
            return nullptr;
        }
        std::lock_guard<std::mutex> lock(s->mutex);
        if (s->failOpen || s->unplugged) {
            s->Log("open refused");
            plat::SetLastError(plat::ERROR_FILE_NOT_FOUND);
            return nullptr;
        }
        // The port is exclusive: a second open is denied until the first session closes or a
        // replug ends it.
        if (s->open) {
            s->Log("open busy");
            plat::SetLastError(plat::ERROR_ACCESS_DENIED);
            return nullptr;
        }
        s->open = true;
        ++s->opens;
        s->Log("open");
        // Raising the number first makes the new session the current one, so the first open gets
        // 1.
        return std::make_shared<Session>(s, ++s->session);
    });
}

FakeSerialPort::~FakeSerialPort() {
    // Stops new opens only; a session still held keeps the state through its own reference.
    plat::host::UnregisterSerialPort(name_);
}

void FakeSerialPort::SetState(const plat::SerialControlBlock& dcb) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->dcb = dcb;
}

void FakeSerialPort::FailOpen(bool on) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->failOpen = on;
}

void FakeSerialPort::FailGetState(bool on) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->failGetState = on;
}

void FakeSerialPort::FailSetState(bool on) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->failSetState = on;
}

void FakeSerialPort::FailSetTimeouts(bool on) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->failSetTimeouts = on;
}

void FakeSerialPort::FailWaits(bool on) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->failWaits = on;
}

void FakeSerialPort::AttachFarEnd(FarEnd device) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    // An empty function detaches. As deliveries run under the same lock, none is still running
    // when this returns.
    state_->farEnd = std::move(device);
}

void FakeSerialPort::QueueWriteLimits(const std::vector<int64_t>& limits) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    // Added behind limits that are still unused, so successive calls build one script.
    state_->limits.insert(state_->limits.end(), limits.begin(), limits.end());
}

void FakeSerialPort::Receive(const std::vector<uint8_t>& bytes) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    // Works with no port open as well: the bytes stay queued, and opening does not clear them, so
    // a later session sees them unless it purges first.
    state_->received.insert(state_->received.end(), bytes.begin(), bytes.end());
    state_->changed.notify_all();
}

void FakeSerialPort::RaiseEvents(uint32_t events) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    // Events the current mask does not select are lost, not held for a later mask.
    state_->raised |= events & state_->mask;
    state_->changed.notify_all();
}

void FakeSerialPort::Unplug() {
    std::lock_guard<std::mutex> lock(state_->mutex);
    // Makes the session fail from now on and refuses new opens, but leaves open set until a Close
    // or Replug.
    state_->unplugged = true;
    state_->changed.notify_all();
}

void FakeSerialPort::Replug() {
    std::lock_guard<std::mutex> lock(state_->mutex);
    if (!state_->unplugged) {
        return;
    }
    state_->unplugged = false;
    // The open that the unplug cut off is over; the next open starts afresh.
    state_->open = false;
    // Takes the number past the old session, so it stays dead even though the port is back. The
    // next open must set its mask again, while the control block and timeouts are kept.
    ++state_->session;
    state_->mask = 0;
    state_->received.clear();
    state_->changed.notify_all();
}

void FakeSerialPort::JournalCalls(bool on) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->journal = on;
}

plat::SerialControlBlock FakeSerialPort::State() const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->dcb;
}

plat::SerialTimeouts FakeSerialPort::Timeouts() const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->timeouts;
}

uint32_t FakeSerialPort::InQueueSize() const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->inQueue;
}

uint32_t FakeSerialPort::OutQueueSize() const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->outQueue;
}

uint32_t FakeSerialPort::Mask() const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->mask;
}

std::vector<uint32_t> FakeSerialPort::Purges() const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->purges;
}

std::vector<uint32_t> FakeSerialPort::Masks() const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->masks;
}

std::vector<FakeSerialPort::WriteCall> FakeSerialPort::TakeWrites() {
    std::lock_guard<std::mutex> lock(state_->mutex);
    std::vector<WriteCall> out;
    out.swap(state_->writes);
    return out;
}

std::vector<uint8_t> FakeSerialPort::TakeSent() {
    std::lock_guard<std::mutex> lock(state_->mutex);
    std::vector<uint8_t> out;
    out.swap(state_->sent);
    return out;
}

int FakeSerialPort::Opens() const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    // Counts successful opens only; refused and busy ones are left out.
    return state_->opens;
}

bool FakeSerialPort::IsOpen() const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->open;
}

int FakeSerialPort::Waits() const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->waits;
}

int FakeSerialPort::WaitsInProgress() const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    // Lets a test hold back its bytes until the reader is blocked, so that a purge made before the
    // wait cannot swallow them.
    return state_->waiting;
}

std::vector<uint32_t> FakeSerialPort::WaitResults() const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->waitResults;
}

Pty::Pty() {
    // Non-blocking, so that Write and Read can keep their deadlines through poll.
    const int fd = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return;
    }
    char name[128];
    // If any of these steps fails, the descriptor is closed here, since no member holds it yet,
    // and the object stays without a terminal.
    if (grantpt(fd) != 0 || unlockpt(fd) != 0 || ptsname_r(fd, name, sizeof name) != 0) {
        ::close(fd);
        return;
    }
    master_ = fd;
    slavePath_ = name;
}

Pty::~Pty() {
    CloseMaster();
}

void Pty::CloseMaster() {
    if (master_ >= 0) {
        ::close(master_);
        // Marks the descriptor as gone, so the destructor does not close it again after an
        // explicit close.
        master_ = -1;
    }
}

bool Pty::Write(const uint8_t* data, size_t size, int timeoutMs) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    size_t done = 0;
    while (done < size) {
        // May take only part of the data; done keeps the position and the rest is tried again. The
        // deadline is looked at only when a call makes no progress.
        const ssize_t n = ::write(master_, data + done, size - done);
        if (n > 0) {
            done += static_cast<size_t>(n);
            continue;
        }
        // A full buffer and an interrupted call are worth another try; any other error ends the
        // write, perhaps with part of the data already sent.
        if (n < 0 && errno != EAGAIN && errno != EINTR) {
            return false;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            end - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            return false;
        }
        // The result of the poll is not needed: whether room appeared, time ran out or a signal
        // came, the next round finds out.
        pollfd p{master_, POLLOUT, 0};
        (void)poll(&p, 1, static_cast<int>(left.count()));
    }
    return true;
}

std::vector<uint8_t> Pty::Read(size_t atLeast, int timeoutMs) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    std::vector<uint8_t> out;
    uint8_t buffer[4096];
    for (;;) {
        const ssize_t n = ::read(master_, buffer, sizeof buffer);
        if (n > 0) {
            out.insert(out.end(), buffer, buffer + n);
            continue;
        }
        // Tested only once the terminal has nothing more to give, so the result can exceed
        // atLeast, and an atLeast of 0 collects what is there without waiting.
        if (out.size() >= atLeast) {
            return out;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            end - std::chrono::steady_clock::now());
        // On a timeout or a real error the caller gets what has arrived so far, which may be less
        // than atLeast, so the size has to be checked.
        if (left.count() <= 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
            return out;
        }
        // Waits at most 50 ms at a time: with 200 ms left it tries the read again after 50 at the
        // latest.
        pollfd p{master_, POLLIN, 0};
        (void)poll(&p, 1, static_cast<int>(std::min<int64_t>(left.count(), 50)));
    }
}

termios Pty::SlaveTermios() const {
    // Starts out zeroed, so a failed query gives an all-zero result and not random values.
    termios t{};
    (void)tcgetattr(master_, &t);
    return t;
}

}  // namespace fakes
