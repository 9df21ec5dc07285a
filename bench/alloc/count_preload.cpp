// The counting allocator as a preload library, for whole processes:
//
//   QZ_ALLOC_COUNT_DIR=/tmp/counts LD_PRELOAD=.../libqz_alloc_count.so headunit-sim ...
//
// Every process started with it (the simulator passes its environment on to
// the programs it starts) counts its malloc family calls. On SIGUSR2 a
// process appends one line "allocations frees bytes" to
// QZ_ALLOC_COUNT_DIR/<pid>; two signals some time apart give the
// allocations in between. A process that has its own SIGUSR2 handler keeps
// it (this one is installed only where the signal is at its default).
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stddef.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <cstdint>

#include "bench/alloc/counting_allocator.h"

namespace {

char gDir[256] = {};

// Decimal digits of v at out; returns the length (async-signal-safe).
size_t Digits(uint64_t v, char* out) {
    char tmp[24];
    size_t n = 0;
    do {
        tmp[n++] = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v != 0);
    for (size_t i = 0; i < n; ++i) {
        out[i] = tmp[n - 1 - i];
    }
    return n;
}

void OnSignal(int) {
    const int saved = errno;
    char path[300];
    size_t at = strlen(gDir);
    memcpy(path, gDir, at);
    path[at++] = '/';
    at += Digits(static_cast<uint64_t>(getpid()), path + at);
    path[at] = '\0';
    const alloccount::Counts counts = alloccount::Now();
    char line[80];
    size_t n = Digits(counts.allocations, line);
    line[n++] = ' ';
    n += Digits(counts.frees, line + n);
    line[n++] = ' ';
    n += Digits(counts.bytes, line + n);
    line[n++] = '\n';
    const int fd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd >= 0) {
        ssize_t ignored = write(fd, line, n);
        (void)ignored;
        close(fd);
    }
    errno = saved;
}

__attribute__((constructor)) void Install() {
    const char* dir = getenv("QZ_ALLOC_COUNT_DIR");
    if (dir == nullptr || *dir == '\0' || strlen(dir) >= sizeof gDir) {
        return;
    }
    memcpy(gDir, dir, strlen(dir) + 1);
    struct sigaction old {};
    if (sigaction(SIGUSR2, nullptr, &old) == 0 && old.sa_handler == SIG_DFL) {
        struct sigaction sa {};
        sa.sa_handler = OnSignal;
        sa.sa_flags = SA_RESTART;
        sigemptyset(&sa.sa_mask);
        sigaction(SIGUSR2, &sa, nullptr);
    }
}

}  // namespace
