// The floor under tap_latency.py: the same pauses as a RePlay tap takes
// (the press look's 20 ms, 80 ms after the click, the command's five gaps of
// 10 ms, the playback bar's Redraw: twelve of 20 and 10 ms, then six of
// 10 ms), slept one after another with relative nanosleep as the front end
// sleeps, and nothing else. Prints how far the whole sequence, and the part
// up to the command's first byte, run beyond their 390 and 100 ms.
//
//   sleep_floor [ROUNDS]
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

double NowMs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

void SleepMs(int ms) {
    timespec ts{ms / 1000, static_cast<long>(ms % 1000) * 1000000L};
    while (nanosleep(&ts, &ts) != 0) {
    }
}

void Print(const char* what, std::vector<double> beyond, double pauses) {
    std::sort(beyond.begin(), beyond.end());
    const double median = beyond[beyond.size() / 2];
    std::printf("%s: pauses %.0f ms, beyond them min %.2f ms (%.2f %%), median %.2f ms (%.2f %%)\n",
                what, pauses, beyond.front(), beyond.front() / pauses * 100, median,
                median / pauses * 100);
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
    std::vector<int> before = {20, 80};
    std::vector<int> after = {10, 10, 10, 10, 10};
    for (int i = 0; i < 6; ++i) {
        after.push_back(20);
        after.push_back(10);
    }
    for (int i = 0; i < 6; ++i) {
        after.push_back(10);
    }
    std::vector<double> toFirst;
    std::vector<double> toEnd;
    for (int r = 0; r < rounds; ++r) {
        const double start = NowMs();
        for (int ms : before) {
            SleepMs(ms);
        }
        toFirst.push_back(NowMs() - start - 100);
        for (int ms : after) {
            SleepMs(ms);
        }
        toEnd.push_back(NowMs() - start - 390);
    }
    Print("to the first byte", toFirst, 100);
    Print("to the playback bar", toEnd, 390);
    return 0;
}
