// The one clock on the host: the shared state machine (clock_machine.h) on
// CLOCK_MONOTONIC, with a pipe as its change signal (closing the write end
// makes the read end poll as hung up for ever).
#include <fcntl.h>
#include <poll.h>
#include <time.h>
#include <unistd.h>

#include "platform/host/env.h"
#include "platform/host/waits.h"
#include "platform/portable/clock_machine.h"

namespace plat::host {

int64_t MonotonicNs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// If the pipe cannot be made, both local descriptors stay -1 and the object is returned all the
// same, without a signal to wait on. The custom deleter closes whichever ends are still open when
// the last owner lets go.
std::shared_ptr<ClockChange> NewClockChange() {
    auto* c = new ClockChange;
    int fds[2] = {-1, -1};
    if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0) {
        c->fd = fds[0];
        c->raise = fds[1];
    }
    return std::shared_ptr<ClockChange>(c, [](ClockChange* p) {
        if (p->fd >= 0) {
            close(p->fd);
        }
        if (p->raise >= 0) {
            close(p->raise);
        }
        delete p;
    });
}

// Setting the field to -1 makes a second call do nothing and keeps the deleter from closing a
// number the system may have reused. A hang-up is a lasting state, so a thread that starts waiting
// after the change returns at once too.
void RaiseClockChange(ClockChange* change) {
    if (change->raise >= 0) {
        close(change->raise);
        change->raise = -1;
    }
}

// A negative time waits without limit. Otherwise it is split for ppoll: 1500000000 gives 1 s and
// 500000000 ns. The change, the timeout and a signal all return alike, so the caller has to look
// at the clock again.
void AwaitClockChange(const ClockChange& change, int64_t hostNs) {
    pollfd p{change.fd, POLLIN, 0};
    if (hostNs < 0) {
        ppoll(&p, 1, nullptr, nullptr);
        return;
    }
    const timespec ts{static_cast<time_t>(hostNs / 1000000000),
                      static_cast<long>(hostNs % 1000000000)};
    ppoll(&p, 1, &ts, nullptr);
}

bool StartingClockState(UnitClockState* state, bool* owned) {
    const std::string setting = EnvValue("HEADUNIT_CLOCK");
    return !setting.empty() && ParseClockState(setting, state, owned);
}

// The difference passed on is wall time minus monotonic time, which turns a monotonic reading into
// a time of day.
std::string ClockStateText(const UnitClockState& s) {
    timespec real{};
    clock_gettime(CLOCK_REALTIME, &real);
    const int64_t wallNs = static_cast<int64_t>(real.tv_sec) * 1000000000 + real.tv_nsec;
    return FormatClockState(s, wallNs - MonotonicNs());
}

SystemTime HostLocalTime() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    tm local{};
    localtime_r(&ts.tv_sec, &local);
    SystemTime t{};
    t.year = static_cast<uint16_t>(local.tm_year + 1900);
    t.month = static_cast<uint16_t>(local.tm_mon + 1);
    t.dayOfWeek = static_cast<uint16_t>(local.tm_wday);
    t.day = static_cast<uint16_t>(local.tm_mday);
    t.hour = static_cast<uint16_t>(local.tm_hour);
    t.minute = static_cast<uint16_t>(local.tm_min);
    t.second = static_cast<uint16_t>(local.tm_sec);
    // Taken from the same reading as the seconds, so the two cannot disagree across a second's
    // edge.
    t.milliseconds = static_cast<uint16_t>(ts.tv_nsec / 1000000);
    return t;
}

}  // namespace plat::host
