// The price of the front end's wake-ups alone: two threads that wake on the
// front end's schedule and do nothing else, for a given time; prints the
// user + system CPU seconds and the number of wake-ups.
//
//   wakes SECONDS SPEED [io]
//
// One thread wakes twice a unit second (the tick's timer, then after its
// 100 ms pause), the other every 50 ms of host time (when the simulated
// unit's GPS line delivers its bytes). run.sh runs it beside the front end.
//
// With "io" each wake also makes the system calls that the front end's own
// steps cannot do without, on ptys as the front end's lines are: the GPS
// thread is woken by 24 bytes every 50 ms on its line and takes them (a
// poll and a read); the tick looks at its line's queues (two ioctl) and
// writes a 24-byte packet. A child process feeds and drains the lines, as
// the simulator does; its CPU is not counted.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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

// A pty in raw mode: the program's end and the peer's end.
struct Line {
    int peer = -1;
    int own = -1;
    bool Open() {
        if (openpty(&peer, &own, nullptr, nullptr, nullptr) != 0) {
            return false;
        }
        termios t{};
        tcgetattr(own, &t);
        cfmakeraw(&t);
        tcsetattr(own, TCSANOW, &t);
        return true;
    }
};

// The peer: 24 bytes every 50 ms on the GPS line, and whatever comes on the
// module's line read away. Ends with its parent.
void Feed(const Line& gps, const Line& module) {
    std::thread drain([&] {
        char buffer[4096];
        while (read(module.peer, buffer, sizeof buffer) > 0) {
        }
    });
    const char chunk[24] = "$GNRMC,003956.00,A,4552";
    for (;;) {
        Nap(0.05);
        if (write(gps.peer, chunk, sizeof chunk) < 0) {
            break;
        }
    }
    drain.join();
}

}  // namespace

int main(int argc, char** argv) {
    const double seconds = argc > 1 ? std::strtod(argv[1], nullptr) : 10.0;
    const double speed = argc > 2 ? std::strtod(argv[2], nullptr) : 1.0;
    const bool io = argc > 3 && std::strcmp(argv[3], "io") == 0;
    Line gpsLine;
    Line moduleLine;
    pid_t feeder = -1;
    if (io) {
        if (!gpsLine.Open() || !moduleLine.Open()) {
            std::perror("openpty");
            return 1;
        }
        feeder = fork();
        if (feeder == 0) {
            Feed(gpsLine, moduleLine);
            _exit(0);
        }
        close(gpsLine.peer);
        close(moduleLine.peer);
    }
    const double end = Now() + seconds;
    std::thread ui([&]() {
        const char packet[24] = {};
        while (Now() < end) {
            Nap(0.1 / speed);
            Nap(0.9 / speed);
            if (io) {
                int queued = 0;
                ioctl(moduleLine.own, TIOCOUTQ, &queued);
                ioctl(moduleLine.own, FIONREAD, &queued);
                if (write(moduleLine.own, packet, sizeof packet) < 0) {
                    break;
                }
            }
        }
    });
    std::thread gps([&]() {
        char buffer[4096];
        while (Now() < end) {
            if (!io) {
                Nap(0.05);
                continue;
            }
            pollfd p{gpsLine.own, POLLIN, 0};
            const int left = static_cast<int>((end - Now()) * 1000) + 1;
            if (poll(&p, 1, left > 0 ? left : 0) > 0 &&
                read(gpsLine.own, buffer, sizeof buffer) > 0) {
                ++gWakes;
            }
        }
    });
    ui.join();
    gps.join();
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    if (feeder > 0) {
        kill(feeder, SIGKILL);
        waitpid(feeder, nullptr, 0);
    }
    const double cpu = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                       static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    std::printf("%.4f %ld\n", cpu, gWakes.load());
    return 0;
}
