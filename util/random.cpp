#include "util/random.h"

#include <sys/time.h>

namespace quorv {

namespace {

constexpr std::uint32_t low31 = 0x7fffffffu;

std::int32_t keepLow31(std::uint32_t value) {
    return static_cast<std::int32_t>(value & low31);
}

}  // namespace

void Random::reset() {
    counter = 1;
    state = 0;
    last = 0;
}

void Random::seed(std::int32_t seedValue, std::int32_t counterValue) {
    state = keepLow31(static_cast<std::uint32_t>(seedValue));
    last = state;
    counter = keepLow31(static_cast<std::uint32_t>(counterValue));
}

void Random::seedFromTime() {
    timeval now{};
    gettimeofday(&now, nullptr);
    const std::uint64_t ms = static_cast<std::uint64_t>(now.tv_sec) * 1000u +
                             static_cast<std::uint64_t>(now.tv_usec) / 1000u;
    counter = 1;
    state = keepLow31(static_cast<std::uint32_t>(ms));
    last = state;
}

std::int32_t Random::next(std::int32_t bound) {
    if (bound == 0) return 0;
    const std::uint32_t c = (static_cast<std::uint32_t>(counter) + 1u) & low31;
    const std::uint32_t s = static_cast<std::uint32_t>(state);
    counter = static_cast<std::int32_t>(c);
    state = keepLow31(s + (s >> 8) - (c ^ 27u));
    // The state is never negative, so the truncating remainder lies within
    // 0 to |bound| - 1 for either sign, and cannot overflow even for INT32_MIN.
    last = state % bound;
    return last;
}

}  // namespace quorv
