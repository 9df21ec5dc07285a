/*
 * The replacements update three process-wide atomic totals and forward to glibc's __libc_ entry
 * points, while Now reads the totals back. Counting precedes the allocation, so failed requests
 * count too.
 */
#include "bench/alloc/counting_allocator.h"

#include <errno.h>
#include <stddef.h>

#include <atomic>

extern "C" {
// Calling malloc by its plain name from the replacements would recurse.
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* pointer, size_t size);
void* __libc_memalign(size_t alignment, size_t size);
void __libc_free(void* pointer);
}

namespace alloccount {
namespace {

// Constant-initialized, so allocations made by early static constructors are counted too.
std::atomic<uint64_t> gAllocations{0};
std::atomic<uint64_t> gFrees{0};
std::atomic<uint64_t> gBytes{0};

inline void Count(size_t size) {
    gAllocations.fetch_add(1, std::memory_order_relaxed);
    gBytes.fetch_add(size, std::memory_order_relaxed);
}

}  // namespace

// Three separate loads: while other threads allocate, the figures may not belong to one instant.
Counts Now() {
    return Counts{gAllocations.load(), gFrees.load(), gBytes.load()};
}

}  // namespace alloccount

extern "C" {

void* malloc(size_t size) {
    alloccount::Count(size);
    return __libc_malloc(size);
}

void* calloc(size_t count, size_t size) {
    alloccount::Count(count * size);
    return __libc_calloc(count, size);
}

// Growing a block from 100 to 200 bytes adds one allocation, 200 bytes and no free.
void* realloc(void* pointer, size_t size) {
    alloccount::Count(size);
    return __libc_realloc(pointer, size);
}

void free(void* pointer) {
    if (pointer != nullptr) {
        alloccount::gFrees.fetch_add(1, std::memory_order_relaxed);
    }
    __libc_free(pointer);
}

void* memalign(size_t alignment, size_t size) {
    alloccount::Count(size);
    return __libc_memalign(alignment, size);
}

void* aligned_alloc(size_t alignment, size_t size) {
    alloccount::Count(size);
    return __libc_memalign(alignment, size);
}

int posix_memalign(void** out, size_t alignment, size_t size) {
    alloccount::Count(size);
    void* p = __libc_memalign(alignment, size);
    // Failure is reported by the return value, with *out left untouched.
    if (p == nullptr) {
        return ENOMEM;
    }
    *out = p;
    return 0;
}

}  // extern "C"
