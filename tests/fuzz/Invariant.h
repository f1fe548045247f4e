#pragma once

// A broken invariant of a fuzz target: it names the target and what broke, and
// aborts, so that libFuzzer keeps the input that broke it.

#include <cstdio>
#include <cstdlib>

namespace quor::fuzz
{
inline void checkInvariant(const char* target, bool condition, const char* what)
{
    if (!condition)
    {
        std::fprintf(stderr, "%s invariant broken: %s\n", target, what);
        std::abort();
    }
}
} // namespace quor::fuzz
