#include "image/png_inflater.h"

#include <cstddef>
#include <cstring>

namespace quorv {

namespace {

constexpr std::uint32_t kUnfilled = PngInflater::kUnfilled;

constexpr unsigned kLiteralLengthSymbols = 288;
constexpr unsigned kDistanceSymbols = 32;
constexpr unsigned kCodeLengthSymbols = 19;

constexpr std::uint16_t kLengthBase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,
                                           15, 17, 19, 23, 27, 31, 35, 43, 51,  59,
                                           67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr std::uint8_t kLengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                           2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr std::uint16_t kDistanceBase[30] = {1,    2,    3,    4,    5,    7,     9,     13,
                                             17,   25,   33,   49,   65,   97,    129,   193,
                                             257,  385,  513,  769,  1025, 1537,  2049,  3073,
                                             4097, 6145, 8193, 12289, 16385, 24577};
constexpr std::uint8_t kDistanceExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                             6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
constexpr std::uint8_t kCodeLengthOrder[kCodeLengthSymbols] = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                                               11, 4,  12, 3, 13, 2, 14, 1, 15};

// Reads the data bit by bit at an exact position; nothing at or past the end of
// the input is touched.
struct BitReader {
    const unsigned char* data;
    std::size_t bitCount;  // bits in the data
    std::size_t p = 0;     // next bit to read

    bool has(unsigned n) const { return bitCount - p >= n; }
    unsigned bit() {
        unsigned b = (data[p >> 3] >> (p & 7)) & 1u;
        ++p;
        return b;
    }
    // Reads an n-bit field, least significant bit first; false if it runs past
    // the data (p is then left unchanged).
    bool field(unsigned n, std::uint32_t& value) {
        if (!has(n)) return false;
        std::uint32_t v = 0;
        for (unsigned k = 0; k < n; ++k) v |= std::uint32_t(bit()) << k;
        value = v;
        return true;
    }
};

// The decoded length grows by the inflater's own doubling rules (`logical`),
// which is what `out` shows after a failure; the vector itself is resized to that
// length only when a write needs the room, so a copy that merely ends at the
// current length doubles nothing in memory.
struct Output {
    std::vector<unsigned char>& bytes;
    std::size_t pos = 0;
    std::size_t logical;

    explicit Output(std::vector<unsigned char>& v) : bytes(v), logical(v.size()) {}
    void reserveFor(std::size_t end) {
        if (end > bytes.size()) bytes.resize(logical);
    }
};

// Builds a code tree by placing each symbol's canonical code with one walk that
// never returns to the root after a collision; over-subscribed sets therefore
// either run outside the node range (false) or leave misplaced codes.
bool buildTree(std::vector<std::uint32_t>& tree, const std::uint8_t* lengths, unsigned n,
               unsigned maxLength) {
    std::uint32_t countOfLength[16] = {};
    std::uint32_t nextCode[16] = {};
    for (unsigned s = 0; s < n; ++s)
        if (lengths[s] != 0) ++countOfLength[lengths[s]];
    for (unsigned l = 1; l <= maxLength; ++l) nextCode[l] = 2 * (nextCode[l - 1] + countOfLength[l - 1]);

    tree.assign(2 * std::size_t(n), kUnfilled);
    std::uint32_t node = 0;  // may be a wrapped-around "outside" value
    std::uint32_t created = 0;
    for (unsigned s = 0; s < n; ++s) {
        unsigned len = lengths[s];
        if (len == 0) continue;
        std::uint32_t code = nextCode[len]++;
        for (unsigned i = len; i-- > 0;) {
            if (node > n - 2) return false;
            std::uint32_t& entry = tree[2 * node + ((code >> i) & 1u)];
            if (entry == kUnfilled) {
                if (i == 0) {
                    entry = s;
                    node = 0;
                } else {
                    ++created;
                    entry = n + created;
                    node = created;
                }
            } else {
                // A symbol entry refers to no node: the wrap puts the walk out of range.
                node = entry - n;
            }
        }
    }
    return true;
}

// Decodes one symbol by walking the tree; returns the symbol or the error number
// as a negative value.
int walkSymbol(const std::vector<std::uint32_t>& tree, BitReader& br) {
    const std::uint32_t n = std::uint32_t(tree.size() / 2);
    std::uint32_t node = 0;
    for (;;) {
        if (!br.has(1)) return -10;
        if (node >= n) return -11;
        std::uint32_t entry = tree[2 * node + br.bit()];
        if (entry < n) return int(entry);
        node = entry - n;  // kUnfilled lands outside the tree, as a reference never does
    }
}

struct Inflate {
    PngInflater& z;
    BitReader br;
    Output out;

    int storedBlock();
    int fixedBlock();
    int dynamicBlock();
    int blockData();
    int run();
};

int Inflate::storedBlock() {
    br.p = (br.p + 7) & ~std::size_t(7);
    std::size_t byte = br.p >> 3;
    std::size_t bytesLeft = (br.bitCount >> 3) - byte;
    if (bytesLeft < 4) return 52;
    const unsigned char* d = br.data + byte;
    std::size_t len = d[0] | (d[1] << 8);
    std::size_t nlen = d[2] | (d[3] << 8);
    if (len + nlen != 65535) return 21;
    if (out.pos + len > out.logical) out.logical = out.pos + len;
    if (len > bytesLeft - 4) return 23;
    out.reserveFor(out.pos + len);
    if (len != 0) std::memcpy(out.bytes.data() + out.pos, d + 4, len);
    out.pos += len;
    br.p += (4 + len) * 8;
    return 0;
}

int Inflate::fixedBlock() {
    std::uint8_t lengths[kLiteralLengthSymbols];
    std::memset(lengths, 8, 144);
    std::memset(lengths + 144, 9, 112);
    std::memset(lengths + 256, 7, 24);
    std::memset(lengths + 280, 8, 8);
    buildTree(z.literalLengthTree, lengths, kLiteralLengthSymbols, 15);
    std::memset(lengths, 5, kDistanceSymbols);
    buildTree(z.distanceTree, lengths, kDistanceSymbols, 15);
    return blockData();
}

int Inflate::dynamicBlock() {
    std::uint32_t hlit, hdist, hclen;
    if (!br.field(5, hlit) || !br.field(5, hdist) || !br.field(4, hclen)) return 49;
    std::uint8_t codeLengthLengths[kCodeLengthSymbols] = {};
    for (unsigned i = 0; i < hclen + 4; ++i) {
        std::uint32_t v;
        if (!br.field(3, v)) return 49;
        codeLengthLengths[kCodeLengthOrder[i]] = std::uint8_t(v);
    }
    if (!buildTree(z.codeLengthTree, codeLengthLengths, kCodeLengthSymbols, 7)) return 55;

    // One sequence: literal/length lengths, then distance lengths.
    const unsigned total = hlit + 257 + hdist + 1;
    const unsigned literalCount = hlit + 257;
    std::uint8_t sequence[kLiteralLengthSymbols + kDistanceSymbols] = {};
    for (unsigned i = 0; i < total;) {
        int sym = walkSymbol(z.codeLengthTree, br);
        if (sym < 0) return -sym;
        if (sym < 16) {
            sequence[i++] = std::uint8_t(sym);
            continue;
        }
        if (sym == 16 && i == 0) return 16;
        static constexpr unsigned kExtraBits[3] = {2, 3, 7};
        static constexpr unsigned kBase[3] = {3, 3, 11};
        static constexpr int kOverrun[3] = {13, 14, 15};
        std::uint32_t extra;
        if (!br.field(kExtraBits[sym - 16], extra)) return 50;
        unsigned count = kBase[sym - 16] + extra;
        if (count > total - i) return kOverrun[sym - 16];
        std::uint8_t value = sym == 16 ? sequence[i - 1] : 0;
        std::memset(sequence + i, value, count);
        i += count;
    }

    std::uint8_t literalLengths[kLiteralLengthSymbols] = {};
    std::uint8_t distanceLengths[kDistanceSymbols] = {};
    std::memcpy(literalLengths, sequence, literalCount);
    std::memcpy(distanceLengths, sequence + literalCount, hdist + 1);
    if (literalLengths[256] == 0) return 64;
    if (!buildTree(z.literalLengthTree, literalLengths, kLiteralLengthSymbols, 15)) return 55;
    if (!buildTree(z.distanceTree, distanceLengths, kDistanceSymbols, 15)) return 55;
    return blockData();
}

int Inflate::blockData() {
    for (;;) {
        int sym = walkSymbol(z.literalLengthTree, br);
        if (sym < 0) return -sym;
        if (sym < 256) {
            if (out.pos >= out.logical) out.logical = 2 * (out.pos + 1);
            out.reserveFor(out.pos + 1);
            out.bytes[out.pos++] = (unsigned char)sym;
            continue;
        }
        if (sym == 256) return 0;
        if (sym > 285) continue;  // 286 and 287 carry nothing

        std::uint32_t extra;
        if (!br.field(kLengthExtra[sym - 257], extra)) return 51;
        std::size_t length = kLengthBase[sym - 257] + extra;
        int dsym = walkSymbol(z.distanceTree, br);
        if (dsym < 0) return -dsym;
        if (dsym >= 30) return 18;
        if (!br.field(kDistanceExtra[dsym], extra)) return 51;
        std::size_t distance = kDistanceBase[dsym] + extra;
        if (distance > out.pos) return 19;
        if (out.pos + length >= out.logical) out.logical = 2 * (out.pos + length);
        out.reserveFor(out.pos + length);
        unsigned char* dst = out.bytes.data() + out.pos;
        const unsigned char* src = dst - distance;
        for (std::size_t k = 0; k < length; ++k) dst[k] = src[k];
        out.pos += length;
    }
}

int Inflate::run() {
    for (;;) {
        std::uint32_t final, type;
        if (!br.field(1, final) || !br.field(2, type)) return 52;
        int err = 0;
        switch (type) {
        case 0: err = storedBlock(); break;
        case 1: err = fixedBlock(); break;
        case 2: err = dynamicBlock(); break;
        default: return 20;
        }
        if (err != 0 || final) return err;
    }
}

}  // namespace

void PngInflater::inflate(std::vector<unsigned char>& out, const std::vector<unsigned char>& in) {
    error = 0;
    // The caller guarantees the two header bytes; a shorter vector reads as no data.
    const std::size_t dataBytes = in.size() > 2 ? in.size() - 2 : 0;
    Inflate state{*this, BitReader{in.data() + (in.size() > 2 ? 2 : 0), dataBytes * 8}, Output(out)};
    error = state.run();
    out.resize(error == 0 ? state.out.pos : state.out.logical);
}

}  // namespace quorv
