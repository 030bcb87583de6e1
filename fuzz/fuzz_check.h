// CHECK for the fuzz targets: a failed invariant aborts with its text and line, which libFuzzer
// reports as a finding and keeps the input of.
#pragma once

#include <cstdio>
#include <cstdlib>

[[noreturn]] inline void FuzzFail(const char *what, int line)
{
    std::fprintf(stderr, "invariant failed (line %d): %s\n", line, what);
    std::abort();
}

#define CHECK(cond)                                                                                \
    do {                                                                                           \
        if (!(cond))                                                                               \
            FuzzFail(#cond, __LINE__);                                                             \
    } while (0)
