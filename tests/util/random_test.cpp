/*
 * Checks Random against fixed expectations: the exact draws after a reset for several bounds, that
 * the bound never alters the sequence of states while a zero bound leaves every field untouched,
 * that seeding keeps only the low 31 bits, that draws stay in range over long runs with extreme
 * bounds, and that seeding from the clock matches a millisecond reading. Most cases start from
 * afterReset so their expected sequences stay comparable.
 */
#include "util/random.h"

#include <gtest/gtest.h>

#include <sys/time.h>

#include <cstdint>
#include <limits>
#include <vector>

namespace quorv {
namespace {

constexpr std::int32_t max31 = 0x7fffffff;

// Draws in order, so the result depends on the generator's state before the call and advances it
// by count draws.
std::vector<std::int32_t> draws(Random& r, std::int32_t bound, int count) {
    std::vector<std::int32_t> out;
    for (int i = 0; i < count; ++i) out.push_back(r.next(bound));
    return out;
}

Random afterReset() {
    Random r;
    r.reset();
    return r;
}

TEST(Random, ResetGivesTheKnownSequences) {
    Random r = afterReset();
    EXPECT_EQ(r.counter, 1);
    EXPECT_EQ(r.state, 0);
    EXPECT_EQ(r.last, 0);

    // The first draw moves the counter from 1 to 2, so the XOR uses 2, not 1.
    r.next(10);
    EXPECT_EQ(r.counter, 2);
    EXPECT_EQ(r.state, max31 - 24);  // 0 - (2 ^ 27) wraps to 2^31 - 25

    struct Case {
        std::int32_t bound;
        std::vector<std::int32_t> expected;
    };
    const Case cases[] = {
        {10, {3, 8, 4, 9, 4, 8, 1, 5, 0, 7, 9, 4}},
        {300, {223, 258, 294, 159, 154}},
        {-10, {3, 8, 4, 9, 4}},
        {1, {0, 0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        Random g = afterReset();
        EXPECT_EQ(draws(g, c.bound, int(c.expected.size())), c.expected) << "bound " << c.bound;
        EXPECT_EQ(g.last, c.expected.back());
    }
}

TEST(Random, StateAdvancesForEveryNonZeroBoundOnly) {
    // The bound does not change the sequence of states; 0 draws nothing.
    Random a = afterReset();
    Random b = afterReset();
    a.next(10);
    b.next(1);
    EXPECT_EQ(a.state, b.state);
    EXPECT_EQ(a.counter, b.counter);
    EXPECT_EQ(b.last, 0);

    // A copy of all three fields to compare against after a zero-bound call.
    const Random before = a;
    EXPECT_EQ(a.next(0), 0);
    EXPECT_EQ(a.counter, before.counter);
    EXPECT_EQ(a.state, before.state);
    EXPECT_EQ(a.last, before.last);

    a.next(std::numeric_limits<std::int32_t>::max());
    b.next(-7);
    EXPECT_EQ(a.state, b.state);
}

TEST(Random, SeedKeepsLow31Bits) {
    Random r;
    r.seed(-1, -1);
    EXPECT_EQ(r.counter, max31);
    EXPECT_EQ(r.state, max31);
    EXPECT_EQ(r.last, max31);
    // The counter wraps from 2^31 - 1 to 0 through the 31-bit mask.
    EXPECT_EQ(r.next(10), 9);
    EXPECT_EQ(r.counter, 0);

    // INT32_MIN sets only bit 31, so both fields keep nothing and become 0.
    r.seed(std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::min());
    EXPECT_EQ(r.counter, 0);
    EXPECT_EQ(r.state, 0);
    EXPECT_EQ(r.last, 0);

    r.seed(0x12345678, 5);
    EXPECT_EQ(r.state, 0x12345678);
    EXPECT_EQ(r.last, 0x12345678);
    EXPECT_EQ(r.counter, 5);

    Random s;
    s.seed(0, 1);
    // Matches the first five draws after reset, since seed(0, 1) sets the same fields.
    EXPECT_EQ(draws(s, 10, 5), (std::vector<std::int32_t>{3, 8, 4, 9, 4}));
}

TEST(Random, ValuesStayWithinBoundsOverLongRuns) {
    // Run under the sanitizer build too: extreme bounds and states must not overflow.
    const std::int32_t bounds[] = {
        1, 2, 3, 10, 300, max31, -1, -300, std::numeric_limits<std::int32_t>::min()};
    Random r;
    r.seed(-1, -2);
    for (int i = 0; i < 200000; ++i) {
        const std::int32_t bound = bounds[i % (sizeof bounds / sizeof bounds[0])];
        // Computed in 64 bits because negating INT32_MIN does not fit in 32 bits.
        const std::int64_t magnitude = bound < 0 ? -std::int64_t(bound) : bound;
        const std::int32_t v = r.next(bound);
        ASSERT_GE(v, 0);
        ASSERT_LT(v, magnitude);
        ASSERT_GE(r.state, 0);
        ASSERT_GE(r.counter, 0);
    }
}

// Repeats the millisecond arithmetic of seedFromTime so the test can bracket its result.
std::uint32_t nowMs31() {
    timeval now{};
    gettimeofday(&now, nullptr);
    const std::uint64_t ms = std::uint64_t(now.tv_sec) * 1000u + std::uint64_t(now.tv_usec) / 1000u;
    return std::uint32_t(ms & 0x7fffffffu);
}

TEST(Random, SeedFromTimeUsesTheClockInMilliseconds) {
    Random r;
    r.seed(123, 456);
    const std::uint32_t before = nowMs31();
    r.seedFromTime();
    const std::uint32_t after = nowMs31();
    EXPECT_EQ(r.counter, 1);
    EXPECT_EQ(r.last, r.state);
    // The state lies between the two readings, allowing for the 31-bit wrap.
    const std::uint32_t span = (after - before) & 0x7fffffffu;
    // Distances are taken modulo 2^31: with before 2^31 - 1 and after 1, span is 2 and a state of
    // 0 gives offset 1.
    const std::uint32_t offset = (std::uint32_t(r.state) - before) & 0x7fffffffu;
    EXPECT_LE(offset, span);

    // Two seedings within one millisecond set the same state.
    Random a, b;
    // Retries because the clock may tick between the two seedings; only an attempt that stayed
    // within one millisecond is checked.
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::uint32_t start = nowMs31();
        a.seedFromTime();
        b.seedFromTime();
        if (nowMs31() == start) {
            EXPECT_EQ(a.state, b.state);
            return;
        }
    }
    ADD_FAILURE() << "no two seedings fell within one millisecond";
}

}  // namespace
}  // namespace quorv
