/*
 * Inflates a zlib stream by walking it bit by bit, as a plain reference for tests. Walker holds
 * the read position in bits past the two-byte zlib header and the write position in the output.
 * run reads block headers and hands each block to stored, fixed or dynamic; the last two build
 * Huffman trees into the inflater's own members and then decode symbols in data. Each error is
 * thrown as a Failure carrying a number, and inflate turns it into the inflater's error field.
 */
#include "tests/image/reference_inflater.h"

#include <cstddef>

namespace quorv::test {

namespace {

// Base lengths for symbols 257 to 285, read with kLengthExtra: symbol 265 has base 11 and one
// extra bit, so it gives 11 or 12.
const unsigned kLengthBase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                  31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
const unsigned kLengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                   2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
const unsigned kDistanceBase[30] = {1,    2,    3,    4,    5,    7,    9,    13,    17,    25,
                                    33,   49,   65,   97,   129,  193,  257,  385,   513,   769,
                                    1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
const unsigned kDistanceExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                     6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
// The order in which code-length code lengths are stored; a block stores only the first hclen + 4
// of them.
const unsigned kOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

// Marks a tree slot with no code through it; it lies above any symbol count used here, so decode
// takes it for an inner node. With 288 symbols that node is 32767 - 288 = 32479, which is past the
// table, so the next bit fails with 11.
const std::uint32_t kUnfilled = 32767;

struct Failure {
    int error;
};

struct Walker {
    ReferenceInflater& self;
    std::vector<unsigned char>& out;
    const std::vector<unsigned char>& in;
    std::size_t p = 0;
    // Write position in the output; out may be longer than this while it grows by doubling.
    std::size_t pos = 0;

    std::size_t dataBits() const { return in.size() < 2 ? 0 : (in.size() - 2) * 8; }

    // One bit, or the given error when it lies beyond the data.
    unsigned bit(int error) {
        if (p >= dataBits()) throw Failure{error};
        // Bits are taken from each byte least significant first, starting after the two header
        // bytes.
        unsigned b = (in[2 + p / 8] >> (p % 8)) & 1;
        ++p;
        return b;
    }
    unsigned field(unsigned width, int error) {
        // A field fails as a whole when any of its bits lies beyond the data.
        if (dataBits() - p < width) throw Failure{error};
        unsigned v = 0;
        for (unsigned k = 0; k < width; ++k) v |= bit(error) << k;
        return v;
    }

    void build(std::vector<std::uint32_t>& tree, const std::vector<unsigned>& lengths) {
        const std::size_t n = lengths.size();
        std::vector<unsigned> count(16, 0), next(16, 0), code(n, 0);
        for (unsigned l : lengths)
            if (l != 0) count[l]++;
        // Canonical codes: the first code of each length follows from the counts of shorter
        // lengths, and symbols of one length take consecutive codes in symbol order.
        for (int l = 1; l < 16; ++l) next[l] = 2 * (next[l - 1] + count[l - 1]);
        for (std::size_t s = 0; s < n; ++s)
            if (lengths[s] != 0) code[s] = next[lengths[s]]++;

        // Two slots per node: a value below n is a symbol, n + k points to node k, and node 0 is
        // the root.
        tree.assign(2 * n, kUnfilled);
        std::size_t node = 0;
        bool outside = false;
        std::size_t created = 0;
        for (std::size_t s = 0; s < n; ++s) {
            for (int i = int(lengths[s]) - 1; i >= 0; --i) {
                // More than n - 1 inner nodes, or a path that has already run into a symbol, fails
                // with 55.
                if (outside || node > n - 2) throw Failure{55};
                unsigned b = (code[s] >> i) & 1;
                std::uint32_t& entry = tree[2 * node + b];
                if (entry == kUnfilled) {
                    if (i == 0) {
                        entry = std::uint32_t(s);
                        node = 0;
                    } else {
                        created++;
                        entry = std::uint32_t(n + created);
                        node = created;
                    }
                } else if (entry < n) {
                    outside = true;
                } else {
                    node = entry - n;
                }
            }
        }
    }

    unsigned decode(const std::vector<std::uint32_t>& tree) {
        const std::size_t n = tree.size() / 2;
        std::size_t node = 0;
        for (;;) {
            if (p >= dataBits()) throw Failure{10};
            if (node >= n) throw Failure{11};
            // An empty slot leads to an out-of-range node, which the next pass rejects with 11, or
            // with 10 if the data has run out.
            std::uint32_t entry = tree[2 * node + bit(10)];
            if (entry < n) return entry;
            node = entry - n;
        }
    }

    void growTo(std::uint64_t size) {
        if (size > self.maxOutputBytes) throw Failure{22};
        out.resize(size, 0);
    }

    void data() {
        for (;;) {
            unsigned sym = decode(self.literalLengthTree);
            if (sym == 256) return;
            if (sym < 256) {
                // Output grows to twice what is needed. For example, a literal written at pos 0
                // grows out to 2 bytes.
                if (pos >= out.size()) growTo(2 * std::uint64_t(pos + 1));
                out[pos++] = (unsigned char)sym;
            } else if (sym <= 285) {
                std::size_t length = kLengthBase[sym - 257] + field(kLengthExtra[sym - 257], 51);
                unsigned dsym = decode(self.distanceTree);
                if (dsym >= 30) throw Failure{18};
                std::size_t distance = kDistanceBase[dsym] + field(kDistanceExtra[dsym], 51);
                if (distance > pos) throw Failure{19};
                if (pos + length >= out.size()) growTo(2 * std::uint64_t(pos + length));
                // Copied one byte at a time, so a distance shorter than the length repeats bytes
                // that were just written. Distance 1 repeats the last byte.
                for (std::size_t k = 0; k < length; ++k) out[pos + k] = out[pos - distance + k];
                pos += length;
            }
        }
    }

    void stored() {
        // A stored block starts on a byte boundary; the rest of the current byte is dropped.
        p = (p + 7) / 8 * 8;
        if (dataBits() - p < 32) throw Failure{52};
        std::size_t at = 2 + p / 8;
        unsigned len = in[at] | (in[at + 1] << 8);
        unsigned nlen = in[at + 2] | (in[at + 3] << 8);
        // NLEN must be the ones' complement of LEN, so the two sum to 65535.
        if (len + nlen != 65535) throw Failure{21};
        if (pos + len > out.size()) growTo(pos + len);
        if (in.size() - (at + 4) < len) throw Failure{23};
        for (unsigned k = 0; k < len; ++k) out[pos + k] = in[at + 4 + k];
        pos += len;
        p += 32 + 8 * std::size_t(len);
    }

    void fixed() {
        std::vector<unsigned> lit(288);
        // Fixed code lengths: 8 bits for 0 to 143, 9 for 144 to 255, 7 for 256 to 279 and 8 for
        // 280 to 287. All 32 distance codes are 5 bits.
        for (unsigned s = 0; s < 288; ++s) lit[s] = s < 144 ? 8 : s < 256 ? 9 : s < 280 ? 7 : 8;
        build(self.literalLengthTree, lit);
        build(self.distanceTree, std::vector<unsigned>(32, 5));
        data();
    }

    void dynamic() {
        unsigned hlit = field(5, 49), hdist = field(5, 49), hclen = field(4, 49);
        std::vector<unsigned> cl(19, 0);
        for (unsigned i = 0; i < hclen + 4; ++i) cl[kOrder[i]] = field(3, 49);
        build(self.codeLengthTree, cl);

        const std::size_t t = hlit + 257 + hdist + 1;
        std::vector<unsigned> seq;
        while (seq.size() < t) {
            unsigned sym = decode(self.codeLengthTree);
            if (sym < 16) {
                seq.push_back(sym);
                continue;
            }
            if (sym == 16 && seq.empty()) throw Failure{16};
            // 16 repeats the previous length 3 to 6 times, 17 writes 3 to 10 zeros and 18 writes
            // 11 to 138 zeros. A run that overshoots the hlit + hdist + 258 lengths fails with 13,
            // 14 or 15.
            unsigned count = sym == 16   ? 3 + field(2, 50)
                             : sym == 17 ? 3 + field(3, 50)
                                         : 11 + field(7, 50);
            unsigned value = sym == 16 ? seq.back() : 0;
            for (unsigned k = 0; k < count; ++k) {
                if (seq.size() == t) throw Failure{sym == 16 ? 13 : sym == 17 ? 14 : 15};
                seq.push_back(value);
            }
        }
        std::vector<unsigned> lit(288, 0), dist(32, 0);
        for (std::size_t i = 0; i < hlit + 257u; ++i) lit[i] = seq[i];
        for (std::size_t i = 0; i <= hdist; ++i) dist[i] = seq[hlit + 257 + i];
        // With no code for end-of-block, data could never return, so the block is refused with 64.
        if (lit[256] == 0) throw Failure{64};
        build(self.literalLengthTree, lit);
        build(self.distanceTree, dist);
        data();
    }

    void run() {
        for (;;) {
            if (dataBits() - p < 3) throw Failure{52};
            // Within a block header, the final flag comes first and then the two-bit type.
            unsigned final = field(1, 52);
            unsigned type = field(2, 52);
            if (type == 3) throw Failure{20};
            if (type == 0) stored();
            if (type == 1) fixed();
            if (type == 2) dynamic();
            if (final) return;
        }
    }
};

}  // namespace

void ReferenceInflater::inflate(std::vector<unsigned char>& out,
                                const std::vector<unsigned char>& in) {
    error = 0;
    Walker w{*this, out, in};
    try {
        w.run();
        // Only on success is the output trimmed to what was written. After a failure it keeps its
        // grown length, while decodedBytes still records how far decoding got.
        out.resize(w.pos);
    } catch (const Failure& f) {
        error = f.error;
    }
    decodedBytes = w.pos;
}

}  // namespace quorv::test
