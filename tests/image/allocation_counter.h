// Counts the bytes that operator new hands out in this program, so that a test or a
// benchmark can hold a decode's peak memory. Linking allocation_counter.cpp replaces the
// global operator new and delete; memory from malloc directly (C libraries) is not seen.
#pragma once

#include <cstddef>

namespace quorv::test {

// Bytes allocated through operator new and not yet freed.
std::size_t liveBytes();
// The largest liveBytes() since the last resetPeak().
std::size_t peakBytes();
// Starts a new peak from what is live now.
void resetPeak();

// The resident set of this process now, in bytes (from /proc/self/statm); 0 if unknown.
long residentBytes();

// The peak of `f`'s allocations above what was live before it ran.
template <typename F>
std::size_t peakOf(F&& f) {
    const std::size_t before = liveBytes();
    resetPeak();
    f();
    return peakBytes() - before;
}

}  // namespace quorv::test
