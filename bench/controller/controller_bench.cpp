// What the controller costs beyond the pauses it must take, with "OSD1:"
// routed through the recording head unit to the engine model, the UART and
// the GPS port as fakes and the clock virtual (so the pauses take no time):
//
// - StartUp in a foreground start, from the first focus: 550 ms of mandated
//   pauses (100 ms after the power, five tile uploads of 20 ms, four
//   commands of six copies 10 ms apart, three 50 ms pauses between them);
//   the main menu is visible after the first 200 ms of them, and the
//   counter to_menu_visible_ms gives the cost up to that point;
// - a release on RePlay: 370 ms (80 ms before the release, the command's
//   50 ms, the playback bar's Redraw of 240 ms).
// - the main menu's Redraw (reloading its five pictures from the disk and
//   drawing the bar): 100 ms of pauses.
//
// Target: the cost is at most 1 % of the mandated pauses. The counters give
// the pauses taken and the cost as a share of them. The settings files are
// written back with fsync, whose time is the disk's and not the program's:
// fsync_ms gives it and work_pct_of_pauses the cost without it.
#include <benchmark/benchmark.h>
#include <dlfcn.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <numeric>
#include <vector>

#include "platform/portable/control.h"
#include "tests/controller/controller_rig.h"

namespace {

using controllertest::ControllerRig;
namespace at = controllertest::at;

using Clock = std::chrono::steady_clock;

// Time spent inside fsync since the last TakeFsyncNs.
double fsyncNs = 0;

double TakeFsyncNs() {
    const double ns = fsyncNs;
    fsyncNs = 0;
    return ns;
}

uint64_t PausesMs() {
    const std::vector<uint32_t> pauses = plat::host::TakePauses();
    return std::accumulate(pauses.begin(), pauses.end(), uint64_t{0});
}

void Report(benchmark::State& state, double costNs, uint64_t pausesMs, double syncNs = 0) {
    const double iterations = static_cast<double>(state.iterations());
    const double pauses = static_cast<double>(pausesMs) / iterations;
    state.counters["pauses_ms"] = pauses;
    state.counters["cost_ms"] = costNs / iterations / 1e6;
    state.counters["cost_pct_of_pauses"] = costNs / iterations / 1e6 / pauses * 100.0;
    if (syncNs > 0) {
        state.counters["fsync_ms"] = syncNs / iterations / 1e6;
        state.counters["work_pct_of_pauses"] =
            (costNs - syncNs) / iterations / 1e6 / pauses * 100.0;
    }
}

void BM_StartUpForeground(benchmark::State& state) {
    double costNs = 0;
    double toVisibleNs = 0;
    double syncNs = 0;
    uint64_t pausesMs = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto rig = std::make_unique<ControllerRig>();
        plat::host::JournalOn(false);
        if (rig->c().BringUp() != BRINGUP_OK) {
            state.SkipWithError("bring-up failed");
            break;
        }
        plat::host::TakePauses();
        TakeFsyncNs();
        state.ResumeTiming();

        Clock::time_point shown{};
        rig->OnNextOsdRequest([&shown] { shown = Clock::now(); },
                              osdsim::OsdEngine::kSetWindowEnable);
        const auto start = Clock::now();
        rig->c().StartUp(0);
        const auto end = Clock::now();
        costNs += std::chrono::duration<double, std::nano>(end - start).count();
        toVisibleNs += std::chrono::duration<double, std::nano>(shown - start).count();

        state.PauseTiming();
        pausesMs += PausesMs();
        syncNs += TakeFsyncNs();
        if (rig->Visible() != "1") {
            state.SkipWithError("main menu not visible");
        }
        rig.reset();
        plat::host::TakeTraces();
        state.ResumeTiming();
    }
    Report(state, costNs, pausesMs, syncNs);
    // Up to the main menu's window switched on (200 ms of the pauses).
    state.counters["to_menu_visible_ms"] =
        toVisibleNs / static_cast<double>(state.iterations()) / 1e6;
}
BENCHMARK(BM_StartUpForeground)->Unit(benchmark::kMillisecond);

void BM_ReleaseOnRePlay(benchmark::State& state) {
    ControllerRig rig;
    plat::host::JournalOn(false);
    if (!rig.Start()) {
        state.SkipWithError("start failed");
        return;
    }
    double costNs = 0;
    uint64_t pausesMs = 0;
    for (auto _ : state) {
        state.PauseTiming();
        rig.Press(at::kRePlay);
        plat::host::TakePauses();
        state.ResumeTiming();

        const auto start = Clock::now();
        rig.Release(at::kRePlay);
        costNs += std::chrono::duration<double, std::nano>(Clock::now() - start).count();

        state.PauseTiming();
        pausesMs += PausesMs();
        if (rig.c().uiMode != MODE_PLAYBACK) {
            state.SkipWithError("not in playback");
        }
        // Back to the main menu for the next round.
        rig.Tap(at::kPbReturn);
        plat::host::TakePauses();
        plat::host::TakeTraces();
        rig.com4().TakeSent();
        rig.com4().TakeWrites();
        state.ResumeTiming();
    }
    Report(state, costNs, pausesMs);
}
BENCHMARK(BM_ReleaseOnRePlay)->Unit(benchmark::kMillisecond);

void BM_MainMenuRedraw(benchmark::State& state) {
    ControllerRig rig;
    plat::host::JournalOn(false);
    if (!rig.Start()) {
        state.SkipWithError("start failed");
        return;
    }
    double costNs = 0;
    uint64_t pausesMs = 0;
    plat::host::TakePauses();
    for (auto _ : state) {
        const auto start = Clock::now();
        rig.c().mainMenu.Redraw();
        costNs += std::chrono::duration<double, std::nano>(Clock::now() - start).count();

        state.PauseTiming();
        pausesMs += PausesMs();
        plat::host::TakeTraces();
        state.ResumeTiming();
    }
    Report(state, costNs, pausesMs);
}
BENCHMARK(BM_MainMenuRedraw)->Unit(benchmark::kMillisecond);

}  // namespace

// Counts the time of every fsync of the process (the settings write-backs).
extern "C" int fsync(int fd) {
    using Real = int (*)(int);
    static const Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "fsync"));
    const auto start = Clock::now();
    const int rc = real(fd);
    fsyncNs += std::chrono::duration<double, std::nano>(Clock::now() - start).count();
    return rc;
}

BENCHMARK_MAIN();
