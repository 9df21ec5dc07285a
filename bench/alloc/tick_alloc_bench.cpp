// Allocations per tick of the front end in the steady state of a background
// start, counted by the allocator in front of malloc (counting_allocator).
//
// What runs is the real code of the process: RecorderController's BringUp
// and StartUp(background), then its one-second Tick (auto-hide step, stamp
// from the GPS fix and the clock, position packets and, every 180th tick, the
// time packet with its trace), the "__DVR_MUTEX__" and "__UART_DVR_MUTEX__"
// locks, SerialPort::Write and the tty backend writing to a pty, and the GPS
// reader thread reading "Com1:" byte by byte from a second pty into the NMEA
// parser. Before every tick the next 480 bytes of an NMEA log go into the
// GPS line (one second at 4800 baud); after it the module's side of COM4 is
// drained. The head unit ("DVR1:", "OSD1:") is the recording fake; traces go
// to /dev/null while ticks are counted.
//
// The clock runs 1000 times faster than real time, so a tick's 100 ms pause
// is 0.1 ms here. Counting starts after kWarmTicks ticks (the first time and
// language packets, the auto-hide of the main menu and every first use are
// behind) and covers kCountedTicks ticks: ten time/position cycles.
//
//   TickDirect          Tick() called in a loop.
//   TickFromTimer       the same through the message loop: a modal window
//                       with a one-second timer whose WM_TIMER calls Tick(),
//                       as the main window does.
//   TraceLine           one 50-character trace through the trace writer.
//   GpsReaderPerByte    only the GPS line: bytes through the pty, the tty
//                       backend and the reader into the parser; allocations
//                       and CPU time of the other threads per byte.
//
// Counters: allocs_per_tick (allocs_per_byte) and bytes_per_tick are the
// steady-state figures; the target is 0.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "bench/alloc/counting_allocator.h"
#include "controller/recorder_controller.h"
#include "platform/host/serial_backend.h"
#include "platform/portable/control.h"
#include "platform/trace.h"
#include "platform/window.h"
#include "tests/fakes/fake_head_unit.h"
#include "tests/fakes/fake_serial.h"

#ifndef QZ_DEFAULT_SOURCE_DIR
#define QZ_DEFAULT_SOURCE_DIR "."
#endif

namespace {

namespace fs = std::filesystem;

constexpr int kWarmTicks = 400;
constexpr int kCountedTicks = 1800;
constexpr size_t kBytesPerTick = 480;  // one second at 4800 baud
constexpr double kClockSpeed = 1000.0;

std::string SourceDir() {
    const char* dir = std::getenv("QZ_SOURCE_DIR");
    return dir != nullptr && *dir != '\0' ? dir : QZ_DEFAULT_SOURCE_DIR;
}

// The NMEA log replayed on the GPS line: QZ_NMEA_LOG, else the shared u-blox
// log beside the source tree, else a few synthetic sentences.
std::string NmeaBytes() {
    std::string path;
    if (const char* env = std::getenv("QZ_NMEA_LOG"); env != nullptr && *env != '\0') {
        path = env;
    } else {
        path = SourceDir() + "/../shared/data/nmea/ublox-zed-f9p-nmea.log";
    }
    std::ifstream in(path, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!text.empty()) {
        return text;
    }
    return "$GPRMC,083000.00,A,5130.12345,N,00007.54321,W,12.5,87.0,090513,,,A*7E\r\n"
           "$GPGGA,083000.00,5130.12345,N,00007.54321,W,1,08,1.0,35.0,M,47.0,M,,*6F\r\n";
}

// One process-wide unit: the device's disk, the fake head unit, the two
// ptys as COM4 and Com1, and a controller that has been brought up and
// started in the background.
class Unit {
  public:
    static Unit& Get() {
        static Unit* unit = new Unit;
        return *unit;
    }

    bool ok() const { return ok_; }
    RecorderController& controller() { return *controller_; }

    // The next slice of the log into the GPS line (what does not fit is
    // dropped, as by a UART nobody reads).
    void FeedGps(size_t count) {
        while (count > 0) {
            const size_t n = std::min(count, nmea_.size() - nmeaAt_);
            const ssize_t w = ::write(com1_.master(), nmea_.data() + nmeaAt_, n);
            if (w <= 0) {
                dropped_ += count;
                return;
            }
            fed_ += static_cast<uint64_t>(w);
            nmeaAt_ = (nmeaAt_ + static_cast<size_t>(w)) % nmea_.size();
            count -= static_cast<size_t>(w);
        }
    }

    // Takes what the front end wrote to the module.
    void DrainModule() {
        uint8_t chunk[4096];
        while (::read(com4_.master(), chunk, sizeof chunk) > 0) {
        }
    }

    uint64_t Fed() const { return fed_; }
    uint64_t Dropped() const { return dropped_; }
    uint64_t Parsed() { return controller_->dvrLink.gps.BytesParsed(); }

    // One tick as the timer gives it: a second of GPS bytes, the tick, the
    // module's side drained.
    void OneTick() {
        FeedGps(kBytesPerTick);
        controller_->Tick();
        DrainModule();
    }

    // Traces to /dev/null (or back to standard output).
    void QuietTraces(bool on) {
        if (on) {
            std::fflush(stdout);
            savedStdout_ = ::dup(STDOUT_FILENO);
            const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
            ::dup2(null, STDOUT_FILENO);
            ::close(null);
        } else if (savedStdout_ >= 0) {
            ::dup2(savedStdout_, STDOUT_FILENO);
            ::close(savedStdout_);
            savedStdout_ = -1;
        }
    }

  private:
    Unit() {
        char pattern[] = "/tmp/qz-alloc-bench-XXXXXX";
        const char* made = mkdtemp(pattern);
        root_ = made != nullptr ? made : "/tmp/qz-alloc-bench";
        const fs::path program = fs::path(root_) / "disk" / "Apps" / "Orvetta";
        std::error_code ec;
        fs::create_directories(program, ec);
        fs::create_directories(fs::path(root_) / "run", ec);
        fs::permissions(fs::path(root_) / "run", fs::perms::owner_all, ec);
        fs::copy(fs::path(SourceDir()) / "assets" / "OSDBMP", program / "OSDBMP",
                 fs::copy_options::recursive, ec);
        fs::copy_file(fs::path(SourceDir()) / "assets" / "button.wav", program / "button.wav", ec);
        std::ofstream(fs::path(root_) / "disk" / "Registry.ini")
            << "[HKEY_LOCAL_MACHINE\\Drivers\\BuiltIn\\DVR]\nUseSpeaker=dword:00000000\n"
               "[HKEY_CURRENT_USER\\Software\\Shell\\Lang]\nLanguage=dword:00000000\n";

        plat::host::SetRunDir(root_ + "/run");
        plat::host::SetDiskRoot(root_ + "/disk");
        plat::host::SetModuleFileName("\\Apps\\Orvetta\\QZOrvetta.exe");
        plat::host::UseRealClock(kClockSpeed);

        unit_.AddDriver("DVR1:");
        unit_.AddDriver("OSD1:");
        unit_.SetScreen(800, 480);
        unit_.Install();

        const std::string com4 = com4_.slavePath();
        const std::string com1 = com1_.slavePath();
        plat::host::RegisterSerialPort("COM4",
                                       [com4]() { return plat::host::OpenTtyDevice(com4); });
        plat::host::RegisterSerialPort("COM1",
                                       [com1]() { return plat::host::OpenTtyDevice(com1); });
        nmea_ = NmeaBytes();

        controller_ = std::make_unique<RecorderController>();
        QuietTraces(true);
        ok_ = com4_.ok() && com1_.ok() && controller_->BringUp() == BRINGUP_OK;
        if (ok_) {
            controller_->StartUp(1);
        }
        QuietTraces(false);
        DrainModule();
    }

    std::string root_;
    fakes::FakeHeadUnit unit_;
    fakes::Pty com4_;
    fakes::Pty com1_;
    std::string nmea_;
    size_t nmeaAt_ = 0;
    uint64_t fed_ = 0;
    uint64_t dropped_ = 0;
    int savedStdout_ = -1;
    std::unique_ptr<RecorderController> controller_;
    bool ok_ = false;
};

void Report(benchmark::State& state, const alloccount::Counts& before,
            const alloccount::Counts& after, double ticks) {
    state.counters["ticks"] = ticks;
    state.counters["allocs_per_tick"] =
        static_cast<double>(after.allocations - before.allocations) / ticks;
    state.counters["frees_per_tick"] = static_cast<double>(after.frees - before.frees) / ticks;
    state.counters["bytes_per_tick"] = static_cast<double>(after.bytes - before.bytes) / ticks;
}

void TickDirect(benchmark::State& state) {
    Unit& unit = Unit::Get();
    if (!unit.ok()) {
        state.SkipWithError("the controller did not come up");
        return;
    }
    unit.QuietTraces(true);
    for (int i = 0; i < kWarmTicks; ++i) {
        unit.OneTick();
    }
    const uint64_t parsedBefore = unit.Parsed();
    const alloccount::Counts before = alloccount::Now();
    for (auto _ : state) {
        unit.OneTick();
    }
    const alloccount::Counts after = alloccount::Now();
    const uint64_t parsed = unit.Parsed() - parsedBefore;
    unit.QuietTraces(false);
    Report(state, before, after, static_cast<double>(state.iterations()));
    state.counters["gps_bytes_parsed"] = static_cast<double>(parsed);
}
// The counter itself: one std::string of 100 characters is one allocation.
void CounterCheck(benchmark::State& state) {
    const alloccount::Counts before = alloccount::Now();
    for (auto _ : state) {
        std::string text(100, 'x');
        benchmark::DoNotOptimize(text.data());
    }
    const alloccount::Counts after = alloccount::Now();
    state.counters["allocs_per_iteration"] =
        static_cast<double>(after.allocations - before.allocations) /
        static_cast<double>(state.iterations());
}
BENCHMARK(CounterCheck)->Iterations(1000);

// One trace line longer than a short string's inline buffer, written to
// /dev/null: the writer formats it on the stack.
void TraceLine(benchmark::State& state) {
    Unit& unit = Unit::Get();
    unit.QuietTraces(true);
    int n = 0;
    const alloccount::Counts before = alloccount::Now();
    for (auto _ : state) {
        plat::Trace("DevicePowerMonitor: power notification %d of the queue\n", ++n);
    }
    const alloccount::Counts after = alloccount::Now();
    unit.QuietTraces(false);
    state.counters["allocs_per_trace"] =
        static_cast<double>(after.allocations - before.allocations) /
        static_cast<double>(state.iterations());
}
BENCHMARK(TraceLine)->Iterations(1000);

BENCHMARK(TickDirect)->Iterations(kCountedTicks)->Unit(benchmark::kMicrosecond);

// The main window's part: WM_TIMER runs the tick.
struct TimerWindow {
    Unit* unit;
    int ticks = 0;
    alloccount::Counts before{};
    alloccount::Counts after{};

    static plat::LResult Proc(void* self, plat::Hwnd hwnd, uint32_t message, plat::WParam wParam,
                              plat::LParam lParam) {
        auto* w = static_cast<TimerWindow*>(self);
        switch (message) {
            case plat::WM_INITDIALOG:
                plat::SetTimer(hwnd, 1, 1000);
                return 0;
            case plat::WM_TIMER:
                w->unit->OneTick();
                ++w->ticks;
                if (w->ticks == kWarmTicks) {
                    w->before = alloccount::Now();
                } else if (w->ticks == kWarmTicks + kCountedTicks) {
                    w->after = alloccount::Now();
                    plat::KillTimer(hwnd, 1);
                    plat::EndDialog(hwnd, 0);
                }
                return 0;
            default:
                return plat::DefWindowProc(hwnd, message, wParam, lParam);
        }
    }
};

void TickFromTimer(benchmark::State& state) {
    Unit& unit = Unit::Get();
    if (!unit.ok()) {
        state.SkipWithError("the controller did not come up");
        return;
    }
    TimerWindow window{&unit};
    unit.QuietTraces(true);
    for (auto _ : state) {
        plat::RunModalDialog(&TimerWindow::Proc, &window);
    }
    unit.QuietTraces(false);
    Report(state, window.before, window.after, kCountedTicks);
}
BENCHMARK(TickFromTimer)->Iterations(1)->Unit(benchmark::kMillisecond);

double CpuNs(clockid_t clock) {
    timespec ts{};
    clock_gettime(clock, &ts);
    return static_cast<double>(ts.tv_sec) * 1e9 + static_cast<double>(ts.tv_nsec);
}

void GpsReaderPerByte(benchmark::State& state) {
    Unit& unit = Unit::Get();
    if (!unit.ok()) {
        state.SkipWithError("the controller did not come up");
        return;
    }
    const size_t chunk = static_cast<size_t>(state.range(0));
    const auto settle = [&unit]() {
        // Until the reader has taken everything that went in.
        for (int spins = 0; spins < 200000; ++spins) {
            if (unit.Parsed() >= unit.Fed()) {
                return;
            }
            timespec ts{0, 20000};
            nanosleep(&ts, nullptr);
        }
    };
    // Warm: the reader has seen every kind of sentence once.
    for (int i = 0; i < 100; ++i) {
        unit.FeedGps(kBytesPerTick);
        settle();
    }
    const uint64_t droppedBefore = unit.Dropped();
    const uint64_t parsedBefore = unit.Parsed();
    const double processBefore = CpuNs(CLOCK_PROCESS_CPUTIME_ID);
    const double selfBefore = CpuNs(CLOCK_THREAD_CPUTIME_ID);
    const alloccount::Counts before = alloccount::Now();
    for (auto _ : state) {
        unit.FeedGps(chunk);
        settle();
    }
    const alloccount::Counts after = alloccount::Now();
    const double others = (CpuNs(CLOCK_PROCESS_CPUTIME_ID) - processBefore) -
                          (CpuNs(CLOCK_THREAD_CPUTIME_ID) - selfBefore);
    const double bytes = static_cast<double>(unit.Parsed() - parsedBefore);
    state.counters["bytes"] = bytes;
    state.counters["dropped"] = static_cast<double>(unit.Dropped() - droppedBefore);
    state.counters["allocs_per_byte"] =
        bytes > 0 ? static_cast<double>(after.allocations - before.allocations) / bytes : 0;
    state.counters["reader_cpu_ns_per_byte"] = bytes > 0 ? others / bytes : 0;
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
}
// 24 bytes: what one wake-up of the reader finds at 4800 baud every 50 ms;
// 480: a second's worth at once.
BENCHMARK(GpsReaderPerByte)->Arg(24)->Arg(480)->Iterations(2000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
