// Constant DEFLATE tables and the lookup tables that the inflater derives from
// its code trees.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace quorv {

inline constexpr std::uint16_t kInflateLengthBase[29] = {
    3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
    31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
inline constexpr std::uint8_t kInflateLengthExtra[29] = {
    0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
inline constexpr std::uint16_t kInflateDistanceBase[30] = {
    1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,   49,   65,    97,    129,
    193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
inline constexpr std::uint8_t kInflateDistanceExtra[30] = {0, 0, 0,  0,  1,  1,  2,  2,  3,  3,
                                                           4, 4, 5,  5,  6,  6,  7,  7,  8,  8,
                                                           9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

// A lookup table answers, for the next bits of the stream (first bit in the
// lowest position), what the tree walk would reach. It is derived from the
// tree itself rather than from the code lengths, so collisions, unreachable and
// misplaced codes decode exactly as the walk decodes them. Whatever the table
// cannot answer exactly (bits matching no code, distance symbols 30 and 31,
// paths deeper than the table reaches) is marked slow and left to the walk.
//
// Entry layout: bits 0-7 the bits the symbol takes with its extra bits, so that
// one shift by the entry's low byte takes code and extra bits at once (for a
// subtable pointer: the primary index width); bits 8-11 the bits of the code
// alone, where the extra bits start (for a subtable pointer: the subtable's
// index width); bits 12-14 the kind of a special entry; bits 16 and up the
// literal, the base length or distance, or the subtable's offset. A literal has
// the top bit set; a special entry (subtable pointer, end of block, symbols 286
// and 287, slow) has kSpecial set, so that a length, the common case after a
// literal, is what is left.
namespace inflate_table {

enum Kind : std::uint32_t { kSubtable, kEnd, kSkip, kSlow };

constexpr std::uint32_t kLiteralFlag = 1u << 31;  // literal/length tables only
constexpr std::uint32_t kSpecialLiteralLength = 1u << 30;
constexpr std::uint32_t kSpecialDistance = 1u << 31;

constexpr unsigned kLiteralBits = 11;    // widest primary index, literal/length table
constexpr unsigned kLiteralSubBits = 4;  // widest literal/length subtable
constexpr unsigned kDistanceBits = 8;
constexpr unsigned kDistanceSubBits = 7;

// A subtable hangs off each tree node at the primary depth; a tree of N
// symbols has at most N - 2 nodes besides the root.
constexpr std::size_t kLiteralTableSize =
    (std::size_t(1) << kLiteralBits) + 286 * (std::size_t(1) << kLiteralSubBits);
constexpr std::size_t kDistanceTableSize =
    (std::size_t(1) << kDistanceBits) + 30 * (std::size_t(1) << kDistanceSubBits);

constexpr std::uint32_t bitsOf(std::uint32_t e) {
    return e & 0xff;
}
constexpr std::uint32_t codeBitsOf(std::uint32_t e) {
    return (e >> 8) & 0xf;
}
constexpr std::uint32_t kindOf(std::uint32_t e) {
    return (e >> 12) & 0x7;
}
// The value of an entry of either table that is neither a literal nor special.
constexpr std::uint32_t valueOf(std::uint32_t e) {
    return e >> 16;
}
constexpr std::uint32_t specialValueOf(std::uint32_t e) {
    return (e >> 16) & 0x3fff;
}

// The tables of one code, with the width of their primary index: as deep as
// the tree, up to the widest, so that a code of short codes fills a short table.
struct CodeTables {
    unsigned literalLengthBits;
    unsigned distanceBits;
    std::uint64_t literalLengthMask;  // of the primary index
    std::uint64_t distanceMask;
    std::uint32_t literalLength[kLiteralTableSize];
    std::uint32_t distance[kDistanceTableSize];
};

// The code lengths of one alphabet, with the symbols that have a code listed in
// increasing order, as runs of one length, and counted by length, so that building
// a code costs in proportion to the symbols it codes rather than to the alphabet,
// and a run's codes, being consecutive, are placed without waiting on each other.
struct CodeLengths {
    // Symbols first to first + count - 1, all of code length `length`.
    struct Run {
        std::uint16_t first;
        std::uint16_t count;
        std::uint16_t length;
    };
    const std::uint8_t* lengths;  // of every symbol, 0 for none
    unsigned symbols;             // in the alphabet
    unsigned runCount = 0;
    Run runs[288];
    std::uint32_t countOfLength[16] = {};

    CodeLengths(const std::uint8_t* l, unsigned n) : lengths(l), symbols(n) {}
    // Lists a symbol of nonzero length past those listed, as a run of its own.
    void add(unsigned symbol, unsigned length) {
        runs[runCount++] = {std::uint16_t(symbol), 1, std::uint16_t(length)};
        ++countOfLength[length];
    }
    // Lists `count` symbols of one nonzero length from `first` on, past those
    // listed, joining them to the last run when they continue it.
    void addRun(unsigned first, unsigned count, unsigned length) {
        countOfLength[length] += count;
        if (runCount != 0) {
            Run& last = runs[runCount - 1];
            if (last.first + last.count == first && last.length == length) {
                last.count = std::uint16_t(last.count + count);
                return;
            }
        }
        runs[runCount++] = {std::uint16_t(first), std::uint16_t(count), std::uint16_t(length)};
    }
    // Lists every symbol of nonzero length.
    void collect() {
        for (unsigned s = 0; s < symbols; ++s)
            if (lengths[s] != 0) addRun(s, 1, lengths[s]);
    }
};

// The same tables, for codes whose lengths are not over-subscribed, of depth
// `depth` (the longest code, 1 or more): such a code's tree is the plain prefix
// tree of its canonical codes, and its table follows from the lengths alone.
void buildLiteralLengthTableFromLengths(const CodeLengths& lengths, unsigned depth,
                                        CodeTables& tables);
void buildDistanceTableFromLengths(const CodeLengths& lengths, unsigned depth, CodeTables& tables);

// `depth` is the tree's depth when the caller knows it, else 0.
void buildLiteralLengthTable(const std::vector<std::uint32_t>& tree, unsigned depth,
                             CodeTables& tables);
void buildDistanceTable(const std::vector<std::uint32_t>& tree, unsigned depth, CodeTables& tables);

}  // namespace inflate_table

}  // namespace quorv
