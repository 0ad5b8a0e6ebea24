#include "image/inflate_tables.h"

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

std::uint32_t literalLengthLeaf(std::uint32_t symbol, std::uint32_t bits) {
    if (symbol < 256) return kLiteralFlag | entry(bits, 0, symbol);
    if (symbol == 256) return special(kSpecialLiteralLength, kEnd, bits);
    if (symbol <= 285)
        return entry(bits + kInflateLengthExtra[symbol - 257], bits,
                     kInflateLengthBase[symbol - 257]);
    return special(kSpecialLiteralLength, kSkip, bits);
}

std::uint32_t distanceLeaf(std::uint32_t symbol, std::uint32_t bits) {
    // 30 and 31 are errors; the walk reports them.
    if (symbol >= 30) return special(kSpecialDistance, kSlow, 0);
    return entry(bits + kInflateDistanceExtra[symbol], bits, kInflateDistanceBase[symbol]);
}

struct Builder {
    const std::vector<std::uint32_t>& tree;
    std::uint32_t n;
    std::uint32_t* table;
    unsigned subBits;
    std::uint32_t specialFlag;
    std::uint32_t (*leaf)(std::uint32_t symbol, std::uint32_t bits);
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
    unsigned build(unsigned maxBits) {
        const unsigned bits = height(0, maxBits);
        used = std::size_t(1) << bits;
        fill(table, bits, true, 0, 0, 0, 0);
        return bits;
    }
};

}  // namespace

void buildLiteralLengthTable(const std::vector<std::uint32_t>& tree, CodeTables& tables) {
    Builder b{tree,
              std::uint32_t(tree.size() / 2),
              tables.literalLength,
              kLiteralSubBits,
              kSpecialLiteralLength,
              literalLengthLeaf,
              0};
    tables.literalLengthBits = b.build(kLiteralBits);
    tables.literalLengthMask = (std::uint64_t(1) << tables.literalLengthBits) - 1;
}

void buildDistanceTable(const std::vector<std::uint32_t>& tree, CodeTables& tables) {
    Builder b{tree,
              std::uint32_t(tree.size() / 2),
              tables.distance,
              kDistanceSubBits,
              kSpecialDistance,
              distanceLeaf,
              0};
    tables.distanceBits = b.build(kDistanceBits);
    tables.distanceMask = (std::uint64_t(1) << tables.distanceBits) - 1;
}

}  // namespace quorv::inflate_table
