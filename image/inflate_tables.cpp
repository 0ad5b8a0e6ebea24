#include "image/inflate_tables.h"

#include <cstring>

namespace quorv::inflate_table {

namespace {

constexpr std::uint32_t kUnfilled = 32767;

constexpr std::uint32_t entry(std::uint32_t bits, std::uint32_t codeBits, std::uint32_t value) {
    return bits | (codeBits << 8) | (value << 16);
}
constexpr std::uint32_t special(std::uint32_t flag, Kind kind, std::uint32_t bits,
                                std::uint32_t codeBits = 0, std::uint32_t value = 0) {
    return flag | entry(bits, codeBits, value) | (std::uint32_t(kind) << 12);
}

constexpr std::uint32_t literalLengthLeaf(std::uint32_t symbol, std::uint32_t bits) {
    if (symbol < 256) return kLiteralFlag | entry(bits, 0, symbol);
    if (symbol == 256) return special(kSpecialLiteralLength, kEnd, bits);
    if (symbol <= 285)
        return entry(bits + kInflateLengthExtra[symbol - 257], bits,
                     kInflateLengthBase[symbol - 257]);
    return special(kSpecialLiteralLength, kSkip, bits);
}

constexpr std::uint32_t distanceLeaf(std::uint32_t symbol, std::uint32_t bits) {
    // 30 and 31 are errors; the walk reports them.
    if (symbol >= 30) return special(kSpecialDistance, kSlow, 0);
    return entry(bits + kInflateDistanceExtra[symbol], bits, kInflateDistanceBase[symbol]);
}

template <std::uint32_t (*leaf)(std::uint32_t symbol, std::uint32_t bits)>
struct Builder {
    const std::vector<std::uint32_t>& tree;
    std::uint32_t n;
    std::uint32_t* table;
    unsigned subBits;
    std::uint32_t specialFlag;
    std::size_t used;  // entries taken: the primary table, then subtables

    bool isNode(std::uint32_t v) const { return v != kUnfilled && v >= n && v - n < n; }

    // Depth of the subtree under node, counted up to limit levels.
    unsigned height(std::uint32_t node, unsigned limit) const {
        unsigned h = 1;
        if (limit > 1) {
            for (unsigned b = 0; b < 2; ++b) {
                std::uint32_t v = tree[2 * node + b];
                if (isNode(v)) {
                    unsigned below = 1 + height(v - n, limit - 1);
                    if (below > h) h = below;
                }
            }
        }
        return h;
    }

    static void put(std::uint32_t* t, unsigned width, std::uint32_t index, unsigned depth,
                    std::uint32_t e) {
        for (std::uint32_t i = index; i < (std::uint32_t(1) << width);
             i += std::uint32_t(1) << depth)
            t[i] = e;
    }

    // Fills the entries of table t (index width `width`) under node, which the
    // bits `prefix` (depth bits deep in t) lead to; `base` bits lie before t.
    void fill(std::uint32_t* t, unsigned width, bool primary, std::uint32_t node, unsigned depth,
              std::uint32_t prefix, unsigned base) {
        for (std::uint32_t b = 0; b < 2; ++b) {
            std::uint32_t v = tree[2 * node + b];
            unsigned d = depth + 1;
            std::uint32_t index = prefix | (b << depth);
            if (v < n) {
                put(t, width, index, d, leaf(v, base + d));
            } else if (!isNode(v)) {
                put(t, width, index, d, special(specialFlag, kSlow, 0));
            } else if (d < width) {
                fill(t, width, primary, v - n, d, index, base);
            } else if (primary) {
                unsigned w = height(v - n, subBits);
                std::uint32_t* sub = table + used;
                t[index] = special(specialFlag, kSubtable, width, w, std::uint32_t(used));
                used += std::size_t(1) << w;
                fill(sub, w, false, v - n, 0, 0, width);
            } else {
                t[index] = special(specialFlag, kSlow, 0);  // deeper than the tables reach
            }
        }
    }

    // Returns the primary index width: the tree's depth, up to maxBits.
    unsigned build(unsigned maxBits, unsigned depth) {
        const unsigned bits = depth != 0 ? (depth < maxBits ? depth : maxBits) : height(0, maxBits);
        used = std::size_t(1) << bits;
        fill(table, bits, true, 0, 0, 0, 0);
        return bits;
    }
};

// The bits of each byte in reverse order.
constexpr struct ReversedBytes {
    std::uint8_t v[256] = {};
    constexpr ReversedBytes() {
        for (unsigned i = 0; i < 256; ++i) {
            unsigned r = 0;
            for (unsigned k = 0; k < 8; ++k) r |= ((i >> k) & 1u) << (7 - k);
            v[i] = std::uint8_t(r);
        }
    }
} kReversed;

std::uint32_t reversed(std::uint32_t code, unsigned length) {
    return ((std::uint32_t(kReversed.v[code & 0xff]) << 8) | kReversed.v[(code >> 8) & 0xff]) >>
           (16 - length);
}

// The leaves of an alphabet, for a code of any length: a symbol's entry for a
// code of l bits is base + l * step (step 257 where the entry holds the code's
// bits twice, as its own and as where the extra bits start).
template <unsigned N>
struct Leaves {
    std::uint32_t base[N] = {};
    std::uint32_t step[N] = {};
    constexpr explicit Leaves(std::uint32_t (*leaf)(std::uint32_t symbol, std::uint32_t bits)) {
        for (std::uint32_t s = 0; s < N; ++s) {
            base[s] = leaf(s, 0);
            step[s] = leaf(s, 1) - base[s];
        }
    }
};
constexpr Leaves<288> kLiteralLengthLeaves(literalLengthLeaf);
constexpr Leaves<32> kDistanceLeaves(distanceLeaf);

constexpr bool leavesAreLinear() {
    for (std::uint32_t s = 0; s < 288; ++s)
        for (std::uint32_t l = 1; l <= 15; ++l)
            if (kLiteralLengthLeaves.base[s] + l * kLiteralLengthLeaves.step[s] !=
                literalLengthLeaf(s, l))
                return false;
    for (std::uint32_t s = 0; s < 32; ++s)
        for (std::uint32_t l = 1; l <= 15; ++l)
            if (kDistanceLeaves.base[s] + l * kDistanceLeaves.step[s] != distanceLeaf(s, l))
                return false;
    return true;
}
static_assert(leavesAreLinear(), "a leaf's entry grows by a fixed step with its code's length");

// The table of a prefix-free code of the given depth, straight from the code
// lengths: each code, first bit lowest, fills every index that starts with it,
// as the walk from the root would reach it; what no code reaches is slow. The
// codes of a run of symbols of one length are consecutive, so they are found
// and stored without waiting on each other. Codes longer than the primary index
// go to a subtable under their first `bits` bits, as wide as the longest code
// under them (at most 15 - bits); the walk's tree has a node there. Returns the
// primary index width.
template <unsigned N>
unsigned fillFromLengths(std::uint32_t* table, unsigned depth, unsigned maxBits,
                         std::uint32_t specialFlag, const Leaves<N>& leaves,
                         const CodeLengths& lengths) {
    const unsigned bits = depth < maxBits ? depth : maxBits;
    const std::uint32_t* const count = lengths.countOfLength;
    std::uint32_t firstCode[16] = {};
    std::uint32_t covered = 0;  // of 2^bits indexes, by the codes that fit them
    for (unsigned l = 1; l <= depth; ++l) {
        firstCode[l] = 2 * (firstCode[l - 1] + (l > 1 ? count[l - 1] : 0));
        if (l <= bits) covered += count[l] << (bits - l);
    }
    const std::uint32_t size = std::uint32_t(1) << bits;
    const std::uint32_t slow = special(specialFlag, kSlow, 0);
    if (covered < size)
        for (std::uint32_t i = 0; i < size; ++i) table[i] = slow;

    // The width of each subtable: the longest code under its index, less bits.
    std::uint8_t subWidth[1u << kLiteralBits];
    if (depth > bits) {
        std::memset(subWidth, 0, size);
        std::uint32_t nextCode[16];
        std::memcpy(nextCode, firstCode, sizeof nextCode);
        for (unsigned r = 0; r < lengths.runCount; ++r) {
            const unsigned len = lengths.runs[r].length;
            const std::uint32_t code = nextCode[len];
            nextCode[len] += lengths.runs[r].count;
            if (len <= bits) continue;
            for (std::uint32_t c = code; c < nextCode[len]; ++c) {
                const std::uint32_t index = reversed(c >> (len - bits), bits);
                if (len - bits > subWidth[index]) subWidth[index] = std::uint8_t(len - bits);
            }
        }
    }

    std::size_t used = size;  // entries taken: the primary table, then subtables
    for (unsigned r = 0; r < lengths.runCount; ++r) {
        const unsigned first = lengths.runs[r].first;
        const unsigned end = first + lengths.runs[r].count;
        const unsigned len = lengths.runs[r].length;
        std::uint32_t code = firstCode[len];
        firstCode[len] += lengths.runs[r].count;
        if (len <= bits) {
            const std::uint32_t stride = std::uint32_t(1) << len;
            for (unsigned s = first; s != end; ++s, ++code) {
                const std::uint32_t e = leaves.base[s] + len * leaves.step[s];
                for (std::uint32_t i = reversed(code, len); i < size; i += stride) table[i] = e;
            }
            continue;
        }
        for (unsigned s = first; s != end; ++s, ++code) {
            const std::uint32_t e = leaves.base[s] + len * leaves.step[s];
            const std::uint32_t index = reversed(code >> (len - bits), bits);
            std::uint32_t pointer = table[index];
            if ((pointer & specialFlag) == 0 || kindOf(pointer) != kSubtable) {
                const unsigned width = subWidth[index];
                pointer = special(specialFlag, kSubtable, bits, width, std::uint32_t(used));
                table[index] = pointer;
                for (std::uint32_t i = 0; i < (std::uint32_t(1) << width); ++i)
                    table[used + i] = slow;
                used += std::size_t(1) << width;
            }
            std::uint32_t* const sub = table + specialValueOf(pointer);
            const unsigned rest = len - bits;
            const std::uint32_t width = codeBitsOf(pointer);
            for (std::uint32_t i = reversed(code & ((1u << rest) - 1), rest); i < (1u << width);
                 i += std::uint32_t(1) << rest)
                sub[i] = e;
        }
    }
    return bits;
}

}  // namespace

void buildLiteralLengthTableFromLengths(const CodeLengths& lengths, unsigned depth,
                                        CodeTables& tables) {
    const unsigned bits = fillFromLengths(tables.literalLength, depth, kLiteralBits,
                                          kSpecialLiteralLength, kLiteralLengthLeaves, lengths);
    tables.literalLengthBits = bits;
    tables.literalLengthMask = (std::uint64_t(1) << bits) - 1;
}

void buildDistanceTableFromLengths(const CodeLengths& lengths, unsigned depth, CodeTables& tables) {
    const unsigned bits = fillFromLengths(tables.distance, depth, kDistanceBits, kSpecialDistance,
                                          kDistanceLeaves, lengths);
    tables.distanceBits = bits;
    tables.distanceMask = (std::uint64_t(1) << bits) - 1;
}

void buildLiteralLengthTable(const std::vector<std::uint32_t>& tree, unsigned depth,
                             CodeTables& tables) {
    Builder<literalLengthLeaf> b{tree,
                                 std::uint32_t(tree.size() / 2),
                                 tables.literalLength,
                                 kLiteralSubBits,
                                 kSpecialLiteralLength,
                                 0};
    tables.literalLengthBits = b.build(kLiteralBits, depth);
    tables.literalLengthMask = (std::uint64_t(1) << tables.literalLengthBits) - 1;
}

void buildDistanceTable(const std::vector<std::uint32_t>& tree, unsigned depth,
                        CodeTables& tables) {
    Builder<distanceLeaf> b{
        tree, std::uint32_t(tree.size() / 2), tables.distance, kDistanceSubBits, kSpecialDistance,
        0};
    tables.distanceBits = b.build(kDistanceBits, depth);
    tables.distanceMask = (std::uint64_t(1) << tables.distanceBits) - 1;
}

}  // namespace quorv::inflate_table
