// A check of a fuzz target: when it fails, the line and the condition go to
// standard error and the target traps, which the fuzzer records as a crash.
#pragma once

#include <cstdio>

#define FUZZ_CHECK(x)                                                          \
    do {                                                                       \
        if (!(x)) {                                                            \
            std::fprintf(stderr, "check failed, line %d: %s\n", __LINE__, #x); \
            __builtin_trap();                                                  \
        }                                                                      \
    } while (0)
