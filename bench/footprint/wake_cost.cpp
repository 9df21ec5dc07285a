// What one wake-up on a serial line costs on this machine, and what moves it:
// a pty in raw mode that a child process feeds with 24 bytes every 50 ms
// (the simulated unit's GPS line at 4800 baud), and one thread that waits
// for them and takes them, for a given time. Prints the CPU (user + system)
// per wake-up in microseconds.
//
//   footprint_wake_cost SECONDS WAIT [LINES STRIDE]
//
// WAIT is how the thread waits: "poll1" (poll on the line), "poll2" (poll on
// the line and an eventfd, as the front end's serial waits do), "epoll"
// (both held in an epoll set, waited on with epoll_wait) or "ppoll1" (ppoll on
// the line alone, with a signal that is blocked otherwise let through: how a
// wait can be ended by another thread without a second descriptor). After each wake the
// thread reads LINES bytes STRIDE bytes apart in a 64 MB block (64: that many
// cache lines one after the other; 4160: as many lines, each on a page of its
// own), which stands for the memory a program's own steps touch after it
// slept. bench/footprint/wake_cost.sh runs several side by side.
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <pty.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

double Now() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

enum class Wait { kPoll1, kPoll2, kEpoll, kPpoll1 };

bool ParseWait(const char* s, Wait* w) {
    if (std::strcmp(s, "poll1") == 0) {
        *w = Wait::kPoll1;
    } else if (std::strcmp(s, "poll2") == 0) {
        *w = Wait::kPoll2;
    } else if (std::strcmp(s, "epoll") == 0) {
        *w = Wait::kEpoll;
    } else if (std::strcmp(s, "ppoll1") == 0) {
        *w = Wait::kPpoll1;
    } else {
        return false;
    }
    return true;
}

// The peer: 24 bytes every 50 ms until the line is gone.
[[noreturn]] void Feed(int peer) {
    const char chunk[24] = "$GNRMC,003956.00,A,4552";
    const timespec period{0, 50 * 1000 * 1000};
    for (;;) {
        nanosleep(&period, nullptr);
        if (write(peer, chunk, sizeof chunk) < 0) {
            _exit(0);
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    Wait wait = Wait::kPoll1;
    if (argc < 3 || !ParseWait(argv[2], &wait)) {
        std::fprintf(
            stderr, "usage: footprint_wake_cost SECONDS poll1|poll2|epoll|ppoll1 [LINES STRIDE]\n");
        return 2;
    }
    const double seconds = std::strtod(argv[1], nullptr);
    const long lines = argc > 3 ? std::strtol(argv[3], nullptr, 10) : 0;
    const long stride = argc > 4 ? std::strtol(argv[4], nullptr, 10) : 64;
    const size_t blockSize = size_t{64} << 20;
    if (lines < 0 || stride <= 0 ||
        static_cast<size_t>(lines) * static_cast<size_t>(stride) >= blockSize) {
        std::fprintf(stderr, "footprint_wake_cost: LINES * STRIDE must stay within 64 MB\n");
        return 2;
    }
    // Touched once here, so that the wakes find it mapped.
    std::vector<unsigned char> block(blockSize, 1);

    int peer = -1;
    int own = -1;
    if (openpty(&peer, &own, nullptr, nullptr, nullptr) != 0) {
        std::perror("openpty");
        return 1;
    }
    termios t{};
    tcgetattr(own, &t);
    cfmakeraw(&t);
    tcsetattr(own, TCSANOW, &t);
    fcntl(own, F_SETFL, O_NONBLOCK);
    const pid_t feeder = fork();
    if (feeder == 0) {
        close(own);
        Feed(peer);
    }
    close(peer);

    const int wakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    const int epollFd = epoll_create1(EPOLL_CLOEXEC);
    for (int fd : {own, wakeFd}) {
        epoll_event e{};
        e.events = EPOLLIN;
        e.data.fd = fd;
        epoll_ctl(epollFd, EPOLL_CTL_ADD, fd, &e);
    }

    // The signal that would end a ppoll1 wait: blocked but while waiting.
    sigset_t blocked;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGRTMIN + 4);
    sigset_t waiting;
    pthread_sigmask(SIG_BLOCK, &blocked, &waiting);
    sigdelset(&waiting, SIGRTMIN + 4);
    const timespec second{1, 0};

    rusage before{};
    getrusage(RUSAGE_SELF, &before);
    const double end = Now() + seconds;
    long wakes = 0;
    // Read through a volatile pointer: every load happens.
    const volatile unsigned char* touch = block.data();
    char buffer[4096];
    while (Now() < end) {
        int n = 0;
        if (wait == Wait::kEpoll) {
            epoll_event events[2];
            n = epoll_wait(epollFd, events, 2, 1000);
        } else if (wait == Wait::kPpoll1) {
            pollfd fds[1] = {{own, POLLIN, 0}};
            n = ppoll(fds, 1, &second, &waiting);
        } else {
            pollfd fds[2] = {{own, POLLIN, 0}, {wakeFd, POLLIN, 0}};
            n = poll(fds, wait == Wait::kPoll1 ? 1 : 2, 1000);
        }
        if (n <= 0 || read(own, buffer, sizeof buffer) <= 0) {
            continue;
        }
        ++wakes;
        for (long i = 0; i < lines; ++i) {
            (void)touch[static_cast<size_t>(i * stride)];
        }
    }
    rusage after{};
    getrusage(RUSAGE_SELF, &after);
    kill(feeder, SIGKILL);
    waitpid(feeder, nullptr, 0);
    auto us = [](const rusage& u) {
        return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e6 +
               static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec);
    };
    const double cpu = us(after) - us(before);
    std::printf("%s %ld %ld: %.2f us a wake (%ld wakes, %.4f s)\n", argv[2], lines, stride,
                wakes > 0 ? cpu / static_cast<double>(wakes) : 0.0, wakes, cpu / 1e6);
    return 0;
}
