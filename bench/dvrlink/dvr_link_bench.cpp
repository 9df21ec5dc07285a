// Packet building per command (the pure layouts), and a whole send (six
// copies under the link mutex through SerialPort::Write and the serial
// backend into a recording fake port; pauses on the virtual clock cost
// nothing).
#include <benchmark/benchmark.h>
#include <ftw.h>
#include <stdlib.h>

#include <cstdio>

#include <string>

#include "dvrlink/dvr_link.h"
#include "platform/portable/control.h"
#include "tests/fakes/fake_serial.h"

namespace {

// The word goes up by one each pass, so the builder never gets a constant that the compiler could
// work out ahead of time. The buffer sits outside the loop and is overwritten by each pass.
void BuildPosition(benchmark::State& state) {
    uint8_t packet[kDvrPacketMax];
    uint32_t word = 0x10000123;
    for (auto _ : state) {
        benchmark::DoNotOptimize(BuildDvrPositionPacket(word, 0x20000456, 7, packet));
        benchmark::DoNotOptimize(packet);
        ++word;
    }
}
BENCHMARK(BuildPosition);

void BuildTime(benchmark::State& state) {
    uint8_t packet[kDvrPacketMax];
    int32_t second = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(BuildDvrTimePacket(13, 5, 9, 8, 30, second, packet));
        benchmark::DoNotOptimize(packet);
        // The mask runs the value from 0 to 63 and back (64 & 63 is 0), so the input changes each
        // pass without a division in the timed loop.
        second = (second + 1) & 63;
    }
}
BENCHMARK(BuildTime);

void BuildLanguage(benchmark::State& state) {
    uint8_t packet[kDvrPacketMax];
    int32_t language = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(BuildDvrLanguagePacket(language, packet));
        benchmark::DoNotOptimize(packet);
        language = (language + 1) & 15;
    }
}
BENCHMARK(BuildLanguage);

void BuildShort(benchmark::State& state) {
    uint8_t packet[kDvrPacketMax];
    uint8_t sequence = 0;
    for (auto _ : state) {
        // The increment comes first, so the first packet carries 1. The 8-bit counter goes from
        // 255 back to 0.
        benchmark::DoNotOptimize(BuildDvrShortPacket(DVR_CMD_RECORD_START, ++sequence, packet));
        benchmark::DoNotOptimize(packet);
    }
}
BENCHMARK(BuildShort);

// A whole SendCommand through an open link on fake ports.
void Send(benchmark::State& state, DvrCommand command) {
    // An array and not a pointer to a literal, because mkdtemp writes the chosen name over the six
    // X's.
    char dir[] = "/tmp/qz-bench-XXXXXX";
    const std::string root = mkdtemp(dir) != nullptr ? dir : "/tmp";
    plat::host::SetRunDir(root + "/run");
    plat::host::SetDiskRoot(root + "/disk");
    plat::host::UseVirtualClock(plat::SystemTime{2013, 5, 4, 9, 8, 30, 0, 0});
    plat::host::CaptureTraces(true);
    fakes::FakeSerialPort com4("COM4");
    fakes::FakeSerialPort com1("COM1");
    // The loop below empties com4 only, so the call journal of com1 is switched off instead.
    com1.JournalCalls(false);
    DvrLink link;
    if (!link.Open(4, 9600, 0, 8, 0)) {
        state.SkipWithError("the link did not open");
        return;
    }
    uint64_t n = 0;
    for (auto _ : state) {
        link.SendCommand(command);
        // True on every 1024th send (n = 1024, 2048 and so on). The emptying is inside the timed
        // loop, so its cost is spread over 1024 sends.
        if ((++n & 1023) == 0) {
            // Keep the recordings from growing without end.
            com4.TakeWrites();
            com4.TakeSent();
            plat::host::TakePauses();
            plat::host::TakeTraces();
        }
    }
    // n went up once per SendCommand, so the reported item rate is whole sends per second.
    state.SetItemsProcessed(static_cast<int64_t>(n));
    link.Close();
    plat::host::CaptureTraces(false);
    // FTW_DEPTH hands over a directory after its contents, which remove needs since it fails on a
    // directory that still holds something. FTW_PHYS keeps the walk from following symbolic links.
    nftw(
        root.c_str(),
        [](const char* path, const struct stat*, int, struct FTW*) { return ::remove(path); }, 16,
        FTW_DEPTH | FTW_PHYS);
}
// Each capture binds one command as the second argument of Send and adds its label to the reported
// name, here Send/position.
BENCHMARK_CAPTURE(Send, position, DVR_CMD_POSITION);
BENCHMARK_CAPTURE(Send, time, DVR_CMD_TIME);
BENCHMARK_CAPTURE(Send, language, DVR_CMD_LANGUAGE);
BENCHMARK_CAPTURE(Send, record_start, DVR_CMD_RECORD_START);

}  // namespace

BENCHMARK_MAIN();
