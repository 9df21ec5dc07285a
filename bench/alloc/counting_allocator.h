// A counting allocator: malloc and its relatives (and so every operator new
// of the C++ library) are replaced for the whole program by versions that
// count each call and hand it to the C library's own allocator.
#pragma once

#include <cstdint>

namespace alloccount {

struct Counts {
    uint64_t allocations;  // malloc, calloc, realloc, aligned allocations
    uint64_t frees;        // free of a non-null pointer
    uint64_t bytes;        // bytes asked for
};

Counts Now();

}  // namespace alloccount
