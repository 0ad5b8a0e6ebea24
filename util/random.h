#pragma once

#include <cstdint>

namespace quorv {

// A small deterministic generator with a 31-bit state. The owner calls reset()
// or a seeding before the first draw; the values are built as a reset leaves
// them only so that a draw before it reads no uninitialised memory.
// All arithmetic is done on unsigned values, so nothing overflows.
struct Random {
    std::int32_t counter = 1;  // within 0 to 2^31 - 1
    std::int32_t state = 0;    // within 0 to 2^31 - 1
    std::int32_t last = 0;     // the last draw, or the state a reset or seeding set

    // counter 1, state 0, last 0; the same as seed(0, 1).
    void reset();

    // The low 31 bits of seedValue become the state, those of counterValue the counter.
    void seed(std::int32_t seedValue, std::int32_t counterValue);

    // Seeds from the wall clock in milliseconds, with the counter at 1.
    void seedFromTime();

    // A number within 0 to |bound| - 1; 0 for a bound of 0, which draws nothing.
    // A negative bound gives the same numbers as its magnitude.
    std::int32_t next(std::int32_t bound);
};

}  // namespace quorv
