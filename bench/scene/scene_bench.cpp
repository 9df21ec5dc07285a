// Cost of one camera picture: the live road with the stamp and REC, a
// playback frame, a black frame, and the PNG encoding the page asks for.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "sim/scene/font.h"
#include "sim/scene/png.h"
#include "sim/scene/scene.h"

namespace {

// The font is loaded on the first call and shared by all benchmarks from then on. If loading
// fails, the message is printed once and the same font object is still returned.
const scenesim::BitmapFont* Font() {
    static scenesim::BitmapFont* font = [] {
        auto* f = new scenesim::BitmapFont;
        std::string error;
        if (!f->LoadHexFile(scenesim::BitmapFont::kUnifontPath, &error)) {
            std::fprintf(stderr, "%s\n", error.c_str());
        }
        return f;
    }();
    return font;
}

// The common starting point: the playback and black-frame benchmarks copy it and change only the
// fields that set them apart.
scenesim::SceneInput Live() {
    scenesim::SceneInput in;
    in.stamp.year = 2013;
    in.stamp.month = 5;
    in.stamp.day = 9;
    in.stamp.hour = 8;
    in.stamp.minute = 30;
    in.stamp.hasPosition = true;
    in.stamp.latitude = 22.5;
    in.stamp.longitude = 113.25;
    in.stamp.speedKnots = 12;
    in.stamp.recording = true;
    return in;
}

// The input is taken by value, so moving its time forward stays within this run.
void Render(benchmark::State& state, scenesim::SceneInput in) {
    const int w = static_cast<int>(state.range(0));
    const int h = static_cast<int>(state.range(1));
    scenesim::SceneRenderer r(Font());
    // The cast comes first so that the whole product is computed as size_t. At three bytes a
    // pixel, 800 x 480 needs 1,152,000 bytes, allocated once outside the timed loop.
    std::vector<uint8_t> frame(static_cast<size_t>(w) * h * 3);
    for (auto _ : state) {
        in.unitMs += 40;  // 25 frames a second
        r.Render(in, frame.data(), w, h);
        // Together these two calls make the compiler treat the pixels as read, so the writes into
        // the frame can't be dropped.
        benchmark::DoNotOptimize(frame.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_LiveFrame(benchmark::State& state) {
    Render(state, Live());
}
// Each pair arrives as range(0) and range(1), width then height. The second size has 2.4 times the
// pixels of the first.
BENCHMARK(BM_LiveFrame)->Args({800, 480})->Args({1280, 720})->Unit(benchmark::kMillisecond);

void BM_PlaybackFrame(benchmark::State& state) {
    scenesim::SceneInput in = Live();
    in.stamp.recording = false;
    in.stamp.inPlayback = true;
    in.stamp.playing = true;
    in.stamp.playName = "20130509_083000.avi";
    // The position stays at 12 seconds for the whole run; Render advances only unitMs.
    in.stamp.playPositionMs = 12000;
    Render(state, in);
}
BENCHMARK(BM_PlaybackFrame)->Args({800, 480})->Unit(benchmark::kMillisecond);

void BM_BlackFrame(benchmark::State& state) {
    scenesim::SceneInput in = Live();
    in.pictureOn = false;
    Render(state, in);
}
BENCHMARK(BM_BlackFrame)->Args({800, 480})->Unit(benchmark::kMillisecond);

void BM_EncodePng(benchmark::State& state) {
    scenesim::SceneRenderer r(Font());
    // Rendered once before the loop, so that only the encoding is timed.
    const std::vector<uint8_t> frame = r.Render(Live(), 800, 480);
    std::vector<uint8_t> png;
    for (auto _ : state) {
        scenesim::EncodePng(frame.data(), 800, 480, &png);
        benchmark::DoNotOptimize(png.data());
    }
}
BENCHMARK(BM_EncodePng)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
