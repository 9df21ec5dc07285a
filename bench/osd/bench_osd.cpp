// What a main-menu Redraw costs beyond its pauses: five pictures read and
// converted, the window set up and thirty cells drawn, with "OSD1:" routed
// through the recording head unit to the engine model. The clock is
// virtual, so the 100 ms of upload pauses take no time; target: at most
// 0.5 ms a Redraw.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "osd/osd_driver.h"
#include "osd/osd_item_table.h"
#include "pages/main_menu_page.h"
#include "platform/portable/control.h"
#include "sim/osd/osd_engine.h"
#include "tests/fakes/fake_head_unit.h"

namespace {

namespace fs = std::filesystem;

// A 36 x 32, 24-bit picture with a frame, for runs without the artwork.
std::vector<uint8_t> FramePicture() {
    const uint32_t w = 36, h = 32, offset = 54;
    std::vector<uint8_t> b(offset + w * 3 * h, 0xFF);
    auto le = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) {
            b[at + i] = static_cast<uint8_t>(v >> (8 * i));
        }
    };
    std::fill(b.begin(), b.begin() + offset, 0);
    b[0] = 'B';
    b[1] = 'M';
    le(2, static_cast<uint32_t>(b.size()));
    le(10, offset);
    le(14, 40);
    le(18, w);
    le(22, h);
    b[26] = 1;
    b[28] = 24;
    for (uint32_t y = 0; y < h; ++y) {
        for (uint32_t x = 0; x < w; ++x) {
            if (x == 0 || y == 0 || x == w - 1 || y == h - 1) {
                uint8_t* p = &b[offset + (h - 1 - y) * w * 3 + 3 * x];
                p[0] = p[1] = p[2] = 0;
            }
        }
    }
    return b;
}

// A disk with \Apps\Orvetta\OSDBMP: the artwork when it is there.
std::string MakeDisk() {
    char pattern[] = "/tmp/qz-bench-osd-XXXXXX";
    const std::string root = mkdtemp(pattern);
    const fs::path folder = fs::path(root) / "Apps" / "Orvetta" / "OSDBMP";
    fs::create_directories(folder);
    const char* src = std::getenv("QZ_SOURCE_DIR");
    const fs::path assets =
        fs::path(src != nullptr ? src : QZ_DEFAULT_SOURCE_DIR) / "assets" / "OSDBMP";
    std::error_code error;
    if (fs::exists(assets / "Recorder.bmp")) {
        fs::copy(assets, folder, fs::copy_options::recursive | fs::copy_options::overwrite_existing,
                 error);
    } else {
        for (const char* name :
             {"Recorder.bmp", "RePlay.bmp", "PreviewLock.bmp", "Setting.bmp", "Return.bmp"}) {
            const auto bytes = FramePicture();
            std::ofstream(folder / name, std::ios::binary)
                .write(reinterpret_cast<const char*>(bytes.data()),
                       static_cast<std::streamsize>(bytes.size()));
        }
    }
    return root;
}

// The main menu on a disk of its own, laid out for an 800 x 480 screen,
// with "OSD1:" routed through the recording head unit to the engine.
struct MainMenuOnEngine {
    MainMenuOnEngine() : root(MakeDisk()) {
        plat::host::SetDiskRoot(root);
        plat::host::SetModuleFileName("\\Apps\\Orvetta\\QZOrvetta.exe");
        plat::host::UseVirtualClock(plat::SystemTime{2024, 5, 1, 3, 8, 0, 0, 0});
        unit.AddDriver("OSD1:",
                       [this](const plat::host::DriverRequest& r) { return engine.Execute(r); });
        unit.Install();
        OsdDriver::Open();
        OsdItemTable::Clear();
        MainMenuPage::ResetMemory();
        page.Create(800, 480);
    }
    ~MainMenuOnEngine() {
        OsdDriver::Close();
        OsdItemTable::Clear();
        MainMenuPage::ResetMemory();
        std::error_code error;
        fs::remove_all(root, error);
    }
    MainMenuOnEngine(const MainMenuOnEngine&) = delete;
    MainMenuOnEngine& operator=(const MainMenuOnEngine&) = delete;

    const std::string root;
    osdsim::OsdEngine engine;
    fakes::FakeHeadUnit unit;
    MainMenuPage page;
};

void BM_MainMenuRedraw(benchmark::State& state) {
    plat::host::CaptureTraces(true);
    {
        MainMenuOnEngine menu;
        uint64_t redraws = 0;
        for (auto _ : state) {
            menu.page.Redraw();
            if (++redraws % 64 == 0) {
                // The recording unit keeps every request: empty it off the clock.
                state.PauseTiming();
                menu.unit.TakeRequests();
                plat::host::TakePauses();
                state.ResumeTiming();
            }
        }
        const auto pauses = plat::host::TakePauses();
        uint64_t pausedMs = 0;
        for (uint32_t p : pauses) {
            pausedMs += p;
        }
        state.counters["virtual_pause_ms"] =
            static_cast<double>(pausedMs) /
            static_cast<double>(redraws % 64 == 0 ? 64 : redraws % 64);
        state.counters["refused"] = static_cast<double>(menu.engine.Refused());
        if (!plat::host::TakeTraces().empty()) {
            state.SkipWithError("the loader refused a picture");
        }
    }
    plat::host::CaptureTraces(false);
}
BENCHMARK(BM_MainMenuRedraw)->Unit(benchmark::kMillisecond);

// The screen rendered from the engine's state (what the simulator serves).
void BM_RenderMainMenuScreen(benchmark::State& state) {
    MainMenuOnEngine menu;
    menu.page.Redraw();
    menu.page.SetVisible(1, 1);
    const osdsim::Frame black(800, 480, 0);
    for (auto _ : state) {
        benchmark::DoNotOptimize(menu.engine.Render(800, 480, &black));
    }
}
BENCHMARK(BM_RenderMainMenuScreen)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
