// Byte-fed throughput of the NMEA parser: one ParseBuffer call per byte,
// as the reader thread feeds it, over the recorded logs and over a million
// generated RMC sentences. Items are accepted RMC sentences; ns_per_byte is
// the wall-clock time per byte fed.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include <benchmark/benchmark.h>

#include "gps/nmea_parser.h"

namespace {

// The environment variable is looked at when the program runs and wins over the directory fixed at
// build time.
std::string LogDir() {
    const char* dir = std::getenv("QZ_NMEA_DIR");
    return dir != nullptr ? dir : QZ_NMEA_DEFAULT_DIR;
}

// A file that can't be opened raises no error here: the result is an empty string, which ByteFed
// later turns into a skipped benchmark. Binary mode keeps the line ends as recorded.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Plausible RMC sentences in the 2.3 form, all different: moving time,
// position and speed, both hemispheres.
std::string GenerateRmc(int count) {
    std::string out;
    // An estimate that spares most regrowth: the sentences built below are 71 to 75 bytes long,
    // depending on the digits of speed and course.
    out.reserve(static_cast<size_t>(count) * 72);
    uint32_t x = 12345;
    char body[96];
    char line[112];
    for (int i = 0; i < count; ++i) {
        // A generator with a fixed seed, so each run measures the same sentences. The unsigned
        // product wraps modulo 2^32, which is well defined.
        x = x * 1664525u + 1013904223u;
        // One sentence per second of the day, starting again at midnight after 86400. For i = 3661
        // the time field reads 010101.61.
        const int seconds = i % 86400;
        // Each field takes x from a different shift and cuts it to its range by a modulus. Days
        // stay within 1 to 28, so they exist in every month. Bit 8 picks the status, so both A and
        // V sentences occur.
        std::snprintf(body, sizeof body,
                      "GPRMC,%02d%02d%02d.%02d,%c,%02u%02u.%05u,%c,%03u%02u.%05u,%c,%u.%03u,%u.%u,"
                      "%02u%02u%02u,,,A",
                      seconds / 3600, seconds / 60 % 60, seconds % 60, i % 100,
                      (x & 0x100) ? 'A' : 'V', x % 90, (x >> 3) % 60, (x >> 5) % 100000,
                      (x & 0x200) ? 'N' : 'S', (x >> 7) % 180, (x >> 11) % 60, (x >> 9) % 100000,
                      (x & 0x400) ? 'E' : 'W', (x >> 13) % 200, (x >> 17) % 1000, (x >> 19) % 360,
                      (x >> 23) % 10, 1 + (x >> 2) % 28, 1 + (x >> 4) % 12, (x >> 6) % 100);
        // The NMEA checksum is the XOR of all characters between "$" and "*". The body holds
        // neither, so the loop can take all of it.
        uint8_t sum = 0;
        for (const char* p = body; *p != '\0'; ++p) {
            sum ^= static_cast<uint8_t>(*p);
        }
        std::snprintf(line, sizeof line, "$%s*%02X\r\n", body, sum);
        out += line;
    }
    return out;
}

void ByteFed(benchmark::State& state, const std::string* input) {
    if (input->empty()) {
        state.SkipWithError("input not found (set QZ_NMEA_DIR)");
        return;
    }
    const auto* bytes = reinterpret_cast<const uint8_t*>(input->data());
    const size_t size = input->size();
    CNMEAParser parser;
    uint64_t rmc = 0;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        // Every pass starts from a reset parser, so no half-read sentence carries over from the
        // end of the previous pass. Adding up rmcCount after each pass counts on this too.
        parser.Reset();
        for (size_t i = 0; i < size; ++i) {
            parser.ParseBuffer(bytes + i, 1);
        }
        rmc += parser.Readings().rmcCount;
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double totalBytes = static_cast<double>(size) * static_cast<double>(state.iterations());
    state.SetItemsProcessed(static_cast<int64_t>(rmc));
    state.SetBytesProcessed(static_cast<int64_t>(totalBytes));
    // Wall-clock time, as the benchmark's own rates (UseRealTime below).
    state.counters["ns_per_byte"] = seconds * 1e9 / totalBytes;
    // The input is the same in each pass, so this figure shows how many sentences the parser
    // accepted, apart from how fast it was.
    state.counters["rmc_per_pass"] =
        static_cast<double>(rmc) / static_cast<double>(state.iterations());
}

}  // namespace

int main(int argc, char** argv) {
    static const char* const kLogs[] = {"garmin25lp.log", "ch-4711.log", "ublox-zed-f9p-nmea.log",
                                        "gp-320fw-2019-04-07-coldboot.log"};
    // The benchmarks hold pointers into this array until they run. Its size is fixed, so filling
    // later slots does not move earlier ones: 0 to 3 are the logs, 4 the generated text.
    static std::string inputs[5];
    for (int i = 0; i < 4; ++i) {
        inputs[i] = ReadFile(LogDir() + "/" + kLogs[i]);
        benchmark::RegisterBenchmark((std::string("ByteFed/") + kLogs[i]).c_str(), ByteFed,
                                     &inputs[i])
            ->UseRealTime();
    }
    inputs[4] = GenerateRmc(1000000);
    benchmark::RegisterBenchmark("ByteFed/generated-1M-rmc", ByteFed, &inputs[4])
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);
    // Initialize takes the flags it knows out of argv, so whatever is left afterwards is reported
    // as unknown and ends the program before anything runs.
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
