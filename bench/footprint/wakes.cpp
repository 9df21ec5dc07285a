// The price of the front end's wake-ups alone: two threads that sleep on the
// front end's schedule and do nothing else, for a given time; prints the
// user + system CPU seconds and the number of wake-ups.
//
//   wakes SECONDS SPEED
//
// One thread wakes twice a unit second (the tick's timer, then after its
// 100 ms pause), the other every 50 ms of host time (when the simulated
// unit's GPS line delivers its bytes). run.sh runs it beside the front end.
#include <sys/resource.h>
#include <time.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace {

std::atomic<long> gWakes{0};

double Now() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

void Nap(double seconds) {
    timespec ts{
        static_cast<time_t>(seconds),
        static_cast<long>((seconds - static_cast<double>(static_cast<time_t>(seconds))) * 1e9)};
    nanosleep(&ts, nullptr);
    ++gWakes;
}

}  // namespace

int main(int argc, char** argv) {
    const double seconds = argc > 1 ? std::strtod(argv[1], nullptr) : 10.0;
    const double speed = argc > 2 ? std::strtod(argv[2], nullptr) : 1.0;
    const double end = Now() + seconds;
    std::thread ui([&]() {
        while (Now() < end) {
            Nap(0.1 / speed);
            Nap(0.9 / speed);
        }
    });
    std::thread gps([&]() {
        while (Now() < end) {
            Nap(0.05);
        }
    });
    ui.join();
    gps.join();
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const double cpu = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                       static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    std::printf("%.4f %ld\n", cpu, gWakes.load());
    return 0;
}
