// The cost of one screen of the simulated head unit at 800 x 480.
#include <benchmark/benchmark.h>

#include <vector>

#include "base/byte_order.h"
#include "sim/headunit/log.h"
#include "sim/headunit/screen.h"
#include "sim/headunit/unit.h"
#include "sim/osd/osd_engine.h"

namespace {

using osdsim::OsdEngine;
using plat::host::DriverRequest;

// Both vectors are taken by value and moved into the request, so a caller can pass temporaries or
// keep its own copy. Nothing is reported back: a request the engine refuses would go unnoticed
// here.
void Execute(OsdEngine& osd, uint32_t code, std::vector<uint8_t> in,
             std::vector<plat::host::MemoryRegion> regions = {}) {
    DriverRequest r;
    r.device = 1;
    r.code = code;
    r.in = std::move(in);
    r.regions = std::move(regions);
    osd.Execute(r);
}

// Builds a request of head bytes followed by two little-endian words. Le({1, 0, 0, 0}, 40, 352)
// gives 12 bytes: 1 0 0 0, then 40 0 0 0, then 0x60 1 0 0. Each head value is cut to one byte.
std::vector<uint8_t> Le(std::initializer_list<int> head, uint32_t a, uint32_t b) {
    std::vector<uint8_t> v(head.begin(), head.end());
    v.resize(head.size() + 8);
    base::PutLe32(&v[head.size()], a);
    base::PutLe32(&v[head.size() + 4], b);
    return v;
}

// Two windows full of tiles, as a page of buttons and a settings page are.
void FillOsd(OsdEngine& osd) {
    // 255 tiles of 32 bytes. The byte pattern repeats after 256 bytes, so eight different tiles
    // follow one another before the first comes again.
    std::vector<uint8_t> tiles(255 * 32);
    for (size_t i = 0; i < tiles.size(); ++i) {
        tiles[i] = static_cast<uint8_t>(i * 37 + 11);
    }
    std::vector<uint8_t> load = {0, 0, 0, 0, 0, 255, 0, 0};
    // The request carries the same number as the region passed beside it, which ties the tile
    // bytes to the request.
    base::PutLe32(load.data(), 0x51000001);
    Execute(osd, OsdEngine::kLoadTiles, load, {{0x51000001, tiles}});
    struct Win {
        uint8_t id;
        uint8_t rows;
        uint8_t columns;
        uint32_t x;
        uint32_t y;
    };
    // 4 x 60 and 12 x 40 cells make 240 and 480 tiles, so the setup issues 720 single-tile
    // requests.
    for (const Win& w : {Win{1, 4, 60, 40, 352}, Win{4, 12, 40, 120, 40}}) {
        Execute(osd, OsdEngine::kSetWindowSize, {w.id, w.rows, w.columns});
        Execute(osd, OsdEngine::kSetWindowPosition, Le({w.id, 0, 0, 0}, w.x, w.y));
        std::vector<uint8_t> attr(24, 0);
        attr[0] = w.id;
        Execute(osd, OsdEngine::kSetWindowAttr, attr);
        std::vector<uint8_t> record(20, 0);
        base::PutLe32(&record[4], 0xFFFFFF);
        base::PutLe32(&record[8], 0xC58415);
        std::vector<uint8_t> fill = {w.id, w.rows, w.columns, 32, 0, 0, 0, 0};
        base::PutLe32(&fill[4], 0x51000002);
        Execute(osd, OsdEngine::kFillWindow, fill, {{0x51000002, record}});
        for (uint8_t r = 0; r < w.rows; ++r) {
            for (uint8_t c = 0; c < w.columns; ++c) {
                // The remainder keeps the tile number within the 255 loaded. In the second window,
                // row 6 column 14 gives 254 and column 15 starts again at 0; the first window ends
                // at 239 and never wraps.
                Execute(osd, OsdEngine::kPutTile,
                        {w.id, r, c, static_cast<uint8_t>((r * w.columns + c) % 255), 0, 0, 0, 0});
            }
        }
        // Enabled last, once size, position, attributes and contents are set.
        Execute(osd, OsdEngine::kSetWindowEnable, Le({w.id, 0, 0, 0}, 1, 0));
    }
}

// The camera picture and the taskbar exclude each other: true gives the picture without the
// taskbar, false the reverse.
headunit::ScreenInputs Inputs(bool camera) {
    headunit::ScreenInputs in;
    in.width = 800;
    in.height = 480;
    in.cameraPicture = camera;
    in.taskbarVisible = !camera;
    in.homeIcon = headunit::Rect{50, 60, 100, 100};
    in.scene.pictureOn = camera;
    in.scene.stamp.hasPosition = true;
    in.scene.stamp.latitude = 22.5;
    in.scene.stamp.longitude = 113.25;
    in.scene.stamp.speedKnots = 25;
    in.scene.stamp.recording = true;
    return in;
}

void BM_ScreenCameraPictureAndOsd(benchmark::State& state) {
    OsdEngine osd;
    FillOsd(osd);
    headunit::CameraPicture picture;
    headunit::ScreenInputs in = Inputs(true);
    for (auto _ : state) {
        // The clock moves 100 ms per iteration, so no two frames are composed from equal inputs.
        // Both copies of the time must advance together.
        in.unitMs += 100;
        in.scene.unitMs = in.unitMs;
        osdsim::Frame f = headunit::ComposeScreen(in, osd, &picture);
        benchmark::DoNotOptimize(f.rgb.data());
    }
}
BENCHMARK(BM_ScreenCameraPictureAndOsd)->Unit(benchmark::kMillisecond);

void BM_ScreenHomeAndOsd(benchmark::State& state) {
    OsdEngine osd;
    FillOsd(osd);
    headunit::CameraPicture picture;
    // Constant inputs: every iteration composes the same screen, with no clock step.
    const headunit::ScreenInputs in = Inputs(false);
    for (auto _ : state) {
        osdsim::Frame f = headunit::ComposeScreen(in, osd, &picture);
        benchmark::DoNotOptimize(f.rgb.data());
    }
}
BENCHMARK(BM_ScreenHomeAndOsd)->Unit(benchmark::kMillisecond);

void BM_ScreenPng(benchmark::State& state) {
    OsdEngine osd;
    FillOsd(osd);
    headunit::CameraPicture picture;
    // Composed once before the loop, so only the encoding is timed.
    const osdsim::Frame f = headunit::ComposeScreen(Inputs(true), osd, &picture);
    for (auto _ : state) {
        benchmark::DoNotOptimize(headunit::EncodePng(f).size());
    }
}
BENCHMARK(BM_ScreenPng)->Unit(benchmark::kMillisecond);

// Nothing changed since the last picture: it is served as it is.
void BM_ScreenUnchanged(benchmark::State& state) {
    headunit::SetLogQuiet(true);
    // Declared before the unit and the screen, which both receive its address, so it is destroyed
    // after them.
    headunit::Changes changes;
    headunit::Unit unit(headunit::Unit::Options{}, &changes);
    FillOsd(unit.Osd());
    headunit::Screen screen(&unit, &changes);
    // The first picture is made here, outside the timed loop.
    screen.Current();
    for (auto _ : state) {
        benchmark::DoNotOptimize(screen.Current().get());
    }
    // Counts the renders of the whole run, the untimed first call included; a figure that grows
    // with the iterations would mean the picture is not being reused.
    state.counters["renders"] = static_cast<double>(screen.Renders());
}
BENCHMARK(BM_ScreenUnchanged)->Unit(benchmark::kMicrosecond);

}  // namespace

// Stands outside the unnamed namespace because it defines the program's main.
BENCHMARK_MAIN();
