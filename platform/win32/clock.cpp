// The one clock on Win32: the shared state machine (clock_machine.h) on the
// host's monotonic time, read as Wine's precise system time minus the
// offset that HEADUNIT_CLOCK hands over, with a manual-reset event as its
// change signal. Without the setting it is real time with Windows' local
// time.
#include <algorithm>

#include "platform/win32/win_api.h"

#include "platform/host/env.h"
#include "platform/portable/clock_machine.h"
#include "platform/win32/unit_clock.h"

namespace plat::host {
namespace {

// 100 ns intervals from 1601-01-01 to 1970-01-01.
constexpr int64_t kUnixEpochFileTime = 116444736000000000LL;

int64_t WallNs() {
    FILETIME ft{};
    ::GetSystemTimePreciseAsFileTime(&ft);
    const int64_t t = (static_cast<int64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
    return (t - kUnixEpochFileTime) * 100;
}

// The host's CLOCK_REALTIME minus its CLOCK_MONOTONIC, as the unit handed
// it over: the unit's anchors are monotonic times, which Wine cannot read.
std::atomic<int64_t> gWallOffsetNs{0};

SystemTime FromNative(const SYSTEMTIME& st) {
    SystemTime t{};
    t.year = st.wYear;
    t.month = st.wMonth;
    t.dayOfWeek = st.wDayOfWeek;
    t.day = st.wDay;
    t.hour = st.wHour;
    t.minute = st.wMinute;
    t.second = st.wSecond;
    t.milliseconds = st.wMilliseconds;
    return t;
}

}  // namespace

int64_t MonotonicNs() {
    return WallNs() - gWallOffsetNs.load();
}

std::shared_ptr<ClockChange> NewClockChange() {
    auto* c = new ClockChange;
    HANDLE h = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (h != nullptr) {
        c->fd = static_cast<int>(reinterpret_cast<std::intptr_t>(h));
    }
    return std::shared_ptr<ClockChange>(c, [](ClockChange* p) {
        if (p->fd >= 0) {
            ::CloseHandle(win32::ChangeHandle(*p));
        }
        delete p;
    });
}

void RaiseClockChange(ClockChange* change) {
    if (change->fd >= 0) {
        ::SetEvent(win32::ChangeHandle(*change));
    }
}

void AwaitClockChange(const ClockChange& change, int64_t hostNs) {
    // Win32 waits count whole ms: round up, never wake before the time.
    const int64_t ms = hostNs < 0 ? -1 : (hostNs + 999999) / 1000000;
    ::WaitForSingleObject(
        win32::ChangeHandle(change),
        ms < 0 ? INFINITE : static_cast<DWORD>(std::min<int64_t>(ms, 0xFFFFFFFEll)));
}

bool StartingClockState(UnitClockState* state, bool* owned) {
    int64_t offset = 0;
    const std::string setting = EnvValue("HEADUNIT_CLOCK");
    if (setting.empty() || !ScanClockState(setting, state, owned, &offset, nullptr)) {
        return false;
    }
    gWallOffsetNs = offset;
    return true;
}

std::string ClockStateText(const UnitClockState& s) {
    return FormatClockState(s, gWallOffsetNs.load());
}

SystemTime HostLocalTime() {
    SYSTEMTIME now{};
    ::GetLocalTime(&now);
    return FromNative(now);
}

}  // namespace plat::host

namespace plat::win32 {

HANDLE ChangeHandle(const host::ClockChange& change) {
    return reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(change.fd));
}

DWORD NativeTimeout(uint32_t unitMs) {
    const int ms = host::HostTimeoutMs(unitMs);
    return ms < 0 ? INFINITE : static_cast<DWORD>(ms);
}

}  // namespace plat::win32
