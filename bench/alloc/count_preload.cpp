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

#include <atomic>
#include <cstdint>

extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* pointer, size_t size);
void* __libc_memalign(size_t alignment, size_t size);
void __libc_free(void* pointer);
}

namespace {

std::atomic<uint64_t> gAllocations{0};
std::atomic<uint64_t> gFrees{0};
std::atomic<uint64_t> gBytes{0};
char gDir[256] = {};

inline void Count(size_t size) {
    gAllocations.fetch_add(1, std::memory_order_relaxed);
    gBytes.fetch_add(size, std::memory_order_relaxed);
}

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
    char line[80];
    size_t n = Digits(gAllocations.load(), line);
    line[n++] = ' ';
    n += Digits(gFrees.load(), line + n);
    line[n++] = ' ';
    n += Digits(gBytes.load(), line + n);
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

extern "C" {

void* malloc(size_t size) {
    Count(size);
    return __libc_malloc(size);
}

void* calloc(size_t count, size_t size) {
    Count(count * size);
    return __libc_calloc(count, size);
}

void* realloc(void* pointer, size_t size) {
    Count(size);
    return __libc_realloc(pointer, size);
}

void free(void* pointer) {
    if (pointer != nullptr) {
        gFrees.fetch_add(1, std::memory_order_relaxed);
    }
    __libc_free(pointer);
}

void* memalign(size_t alignment, size_t size) {
    Count(size);
    return __libc_memalign(alignment, size);
}

void* aligned_alloc(size_t alignment, size_t size) {
    Count(size);
    return __libc_memalign(alignment, size);
}

int posix_memalign(void** out, size_t alignment, size_t size) {
    Count(size);
    void* p = __libc_memalign(alignment, size);
    if (p == nullptr) {
        return ENOMEM;
    }
    *out = p;
    return 0;
}

}  // extern "C"
