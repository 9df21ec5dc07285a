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
//
// Target: the cost is at most 1 % of the mandated pauses. The counters give
// the pauses taken and the cost as a share of them.
#include <benchmark/benchmark.h>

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

uint64_t PausesMs() {
    const std::vector<uint32_t> pauses = plat::host::TakePauses();
    return std::accumulate(pauses.begin(), pauses.end(), uint64_t{0});
}

void Report(benchmark::State& state, double costNs, uint64_t pausesMs) {
    const double iterations = static_cast<double>(state.iterations());
    const double pauses = static_cast<double>(pausesMs) / iterations;
    state.counters["pauses_ms"] = pauses;
    state.counters["cost_pct_of_pauses"] = costNs / iterations / 1e6 / pauses * 100.0;
}

void BM_StartUpForeground(benchmark::State& state) {
    double costNs = 0;
    double toVisibleNs = 0;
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
        if (rig->Visible() != "1") {
            state.SkipWithError("main menu not visible");
        }
        rig.reset();
        plat::host::TakeTraces();
        state.ResumeTiming();
    }
    Report(state, costNs, pausesMs);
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

}  // namespace

BENCHMARK_MAIN();
