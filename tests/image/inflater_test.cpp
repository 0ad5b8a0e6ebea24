#include "image/png_inflater.h"
#include "tests/image/bit_writer.h"
#include "tests/image/reference_inflater.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;
using quorv::kInflateErrorOutputTooLarge;
using quorv::PngInflater;
using quorv::test::BitWriter;
using quorv::test::canonicalCodes;
using quorv::test::ReferenceInflater;

constexpr std::uint32_t kUnfilled = PngInflater::kUnfilled;

struct Result {
    int error;
    Bytes out;
};

Result inflate(const Bytes& in, Bytes out = {}) {
    PngInflater inflater;
    inflater.inflate(out, in);
    return {inflater.error, out};
}

// A dynamic block header with a complete code-length code: symbols 0 to 12 of
// 4 bits, 13 to 18 of 5 bits.
const std::vector<unsigned> kCodeLengthLengths = {4, 4, 4, 4, 4, 4, 4, 4, 4, 4,
                                                  4, 4, 4, 5, 5, 5, 5, 5, 5};
const std::vector<std::uint32_t> kCodeLengthCodes = canonicalCodes(kCodeLengthLengths);

BitWriter& dynamicHeader(BitWriter& w, bool final, unsigned hlit, unsigned hdist) {
    static const unsigned order[19] = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                       11, 4,  12, 3, 13, 2, 14, 1, 15};
    w.header(final, 2).bits(hlit, 5).bits(hdist, 5).bits(15, 4);
    for (unsigned s : order) w.bits(kCodeLengthLengths[s], 3);
    return w;
}
BitWriter& lengthSymbol(BitWriter& w, unsigned s) {
    return w.code(kCodeLengthCodes[s], kCodeLengthLengths[s]);
}

// Literal/length lengths 0-255 and 256 of 9 bits (a complete-enough code for
// literals), a single distance code of length 1. Returns the literal/length
// codes.
std::vector<std::uint32_t> simpleDynamicBlock(BitWriter& w, bool final) {
    std::vector<unsigned> lit(258, 0);
    for (int s = 0; s <= 257; ++s) lit[s] = 9;
    dynamicHeader(w, final, 1, 0);
    for (unsigned l : lit) lengthSymbol(w, l);
    lengthSymbol(w, 1);  // distance symbol 0: code "0"
    return canonicalCodes(lit);
}

Bytes repeatByte(unsigned char b, std::size_t n) {
    return Bytes(n, b);
}

struct StreamCase {
    std::string name;
    Bytes in;
    Bytes presized;
    int error;
    Bytes out;
};

// Hand-built streams, whole, cut and damaged, with the error and the output that
// the inflater leaves.
std::vector<StreamCase> handBuiltStreams() {
    using Case = StreamCase;
    std::vector<Case> cases;
    auto add = [&](std::string name, const BitWriter& w, int error, Bytes out,
                   Bytes presized = {}) {
        cases.push_back({std::move(name), w.stream(), std::move(presized), error, std::move(out)});
    };

    {
        BitWriter w;
        add("header only", w, 52, {});
    }
    {
        BitWriter w;
        w.header(true, 0).byte(0).byte(0).byte(0xff).byte(0xff);
        add("empty stored final", w, 0, {});
        add("empty stored final, presized", w, 0, {}, Bytes(16, 0xaa));
    }
    {
        BitWriter w;
        w.header(true, 0).byte(3).byte(0).byte(3).byte(0).bytes({1, 2, 3});
        add("stored NLEN equal to LEN", w, 21, {});
    }
    {
        BitWriter w;
        w.header(true, 0).byte(5).byte(0).byte(0xfa).byte(0xff).bytes({1, 2, 3});
        // The room for all five bytes is made before the data are found short.
        add("stored data short", w, 23, Bytes(5, 0));
    }
    {
        BitWriter w;
        w.header(true, 0).byte(2).byte(0);
        add("stored LEN without NLEN", w, 52, {});
    }
    {
        BitWriter w;
        w.header(true, 3);
        add("block type 3", w, 20, {});
    }
    {
        BitWriter w;
        w.header(true, 0).byte(2).byte(0).byte(0xfd).byte(0xff).bytes({7, 8});
        w.bytes({0xde, 0xad, 0xbe, 0xef, 0x01});
        add("bytes after the final block", w, 0, {7, 8});
    }
    {
        BitWriter w;
        w.header(true, 1).fixedSymbol('a').fixedSymbol(286).fixedSymbol(287).fixedSymbol('b');
        w.fixedSymbol(256);
        add("fixed 286 and 287 skipped", w, 0, {'a', 'b'});
    }
    {
        BitWriter w;
        w.header(true, 1).fixedSymbol('x').fixedSymbol(257).fixedDistance(30);
        add("fixed distance 30 after a literal", w, 18, {'x', 0});
    }
    {
        BitWriter w;
        w.header(true, 1).fixedSymbol('x').fixedSymbol(257).fixedDistance(31);
        add("fixed distance 31", w, 18, {'x', 0}, {});
    }
    {
        BitWriter w;
        // Length 10 is symbol 264; distance 1 is distance symbol 0.
        w.header(true, 1).fixedSymbol('q').fixedSymbol(264).fixedDistance(0).fixedSymbol(256);
        add("copy of distance 1, length 10", w, 0, repeatByte('q', 11));
    }
    {
        BitWriter w;
        w.header(false, 0).byte(3).byte(0).byte(0xfc).byte(0xff).bytes({'a', 'b', 'c'});
        // Length 6 is symbol 260; distance 3 is distance symbol 2.
        w.header(true, 1).fixedSymbol(260).fixedDistance(2).fixedSymbol(256);
        add("copy into an earlier block", w, 0, {'a', 'b', 'c', 'a', 'b', 'c', 'a', 'b', 'c'});
    }
    {
        BitWriter w;
        // Length 11 is symbol 265 with one extra bit 0; distance 5 is symbol 4 with extra bit 0.
        w.header(true, 1).fixedSymbol('a').fixedSymbol(265).bits(0, 1).fixedDistance(4).bits(0, 1);
        add("distance before the first byte", w, 19, {'a', 0});
    }
    {
        BitWriter w;
        w.header(true, 1).fixedSymbol(257).fixedDistance(0);
        add("copy with nothing decoded yet", w, 19, {});
    }
    {
        BitWriter w;
        // 3 + 9 + 8 bits leave four bits of padding for five extra bits.
        w.header(true, 1).fixedSymbol(200).fixedSymbol(284);
        add("length extra bits missing", w, 51, {200, 0});
    }
    {
        BitWriter w;
        // One bit of padding for 13 extra bits.
        w.header(true, 1).fixedSymbol('a').fixedSymbol(257).fixedDistance(29);
        add("distance extra bits missing", w, 51, {'a', 0});
    }
    {
        BitWriter w;
        w.header(true, 1).fixedSymbol('a').code(0x30 + 'b', 8);
        // Three bits of end-of-block's seven, and two zero bits of padding.
        w.code(0, 3);
        add("data end inside a code", w, 10, {'a', 'b'});
    }
    {
        BitWriter w;
        w.header(false, 1).fixedSymbol(256);
        add("no final block", w, 52, {});
    }
    {
        BitWriter w;
        w.header(true, 2).bits(0, 5).bits(0, 5);
        add("dynamic header short", w, 49, {});
    }
    {
        BitWriter w;
        w.header(true, 2).bits(0, 5).bits(0, 5).bits(15, 4).bits(5, 3).bits(5, 3);
        add("code-length lengths short", w, 49, {});
    }
    {
        BitWriter w;
        dynamicHeader(w, true, 0, 0);
        lengthSymbol(w, 8);
        lengthSymbol(w, 18);  // its 7 extra bits do not fit in what remains
        add("repeat extra bits short", w, 50, {});
    }
    {
        BitWriter w;
        dynamicHeader(w, true, 0, 0);      // T = 258
        lengthSymbol(w, 18).bits(127, 7);  // 138
        lengthSymbol(w, 18).bits(108, 7);  // 119, 257 in all
        lengthSymbol(w, 18).bits(0, 7);    // 11 more: past T
        add("repeat 18 past the end", w, 15, {});
    }
    {
        BitWriter w;
        dynamicHeader(w, true, 0, 0);
        lengthSymbol(w, 18).bits(127, 7);
        lengthSymbol(w, 18).bits(106, 7);  // 255 lengths
        lengthSymbol(w, 17).bits(1, 3);    // 4 more: past T = 258
        add("repeat 17 past the end", w, 14, {});
    }
    {
        BitWriter w;
        dynamicHeader(w, true, 0, 0);
        lengthSymbol(w, 18).bits(127, 7);
        lengthSymbol(w, 18).bits(105, 7);  // 254 lengths
        lengthSymbol(w, 1);                // 255
        lengthSymbol(w, 16).bits(1, 2);    // 4 more: past T = 258
        add("repeat 16 past the end", w, 13, {});
    }
    {
        BitWriter w;
        dynamicHeader(w, true, 0, 0);
        lengthSymbol(w, 16).bits(0, 2);
        add("repeat 16 first", w, 16, {});
    }
    {
        BitWriter w;
        dynamicHeader(w, true, 0, 0);
        lengthSymbol(w, 18).bits(127, 7);
        lengthSymbol(w, 18).bits(107, 7);  // symbols 0-255 of length 0
        lengthSymbol(w, 0);                // end-of-block 0
        lengthSymbol(w, 1);                // distance 0: 1
        add("end-of-block of length 0", w, 64, {});
    }
    {
        // Distance 1 and 2 coded as distance symbols 0 (code "0") with no room
        // for symbol 1: the 1 bit leads nowhere.
        BitWriter w;
        auto lit = simpleDynamicBlock(w, true);
        w.code(lit['z'], 9).code(lit[257], 9).code(0, 1).code(lit[256], 9);
        add("single distance code", w, 0, {'z', 'z', 'z', 'z'});
    }
    {
        BitWriter w;
        auto lit = simpleDynamicBlock(w, true);
        w.code(lit['z'], 9).code(lit[257], 9).code(1, 1).code(0, 1);
        add("single distance code, 1 bit", w, 11, {'z', 0});
    }
    {
        BitWriter w;
        auto lit = simpleDynamicBlock(w, true);
        w.code(lit['z'], 9).code(lit[257], 9);
        // Pad to the byte's end with 1 bits: the walk leaves the tree on the first
        // and fails on the next, unless that was the data's last bit.
        unsigned pad = unsigned(8 - w.bitsWritten() % 8);
        w.bits(0xff, pad);
        add("single distance code, 1 bits to the end", w, pad >= 2 ? 11 : 10, {'z', 0});
    }
    {
        BitWriter w;
        dynamicHeader(w, true, 30, 0);  // 287 literal/length lengths
        for (int s = 0; s < 287; ++s) lengthSymbol(w, s < 256 ? 0 : (s == 256 || s == 286) ? 1 : 0);
        lengthSymbol(w, 1);
        // Symbols 256 and 286 have codes 0 and 1.
        w.code(1, 1).code(1, 1).code(0, 1);
        add("HLIT 30 and symbol 286", w, 0, {});
    }
    return cases;
}

TEST(InflaterStreams, TableOfHandBuiltStreams) {
    for (const StreamCase& c : handBuiltStreams()) {
        SCOPED_TRACE(c.name);
        Result r = inflate(c.in, c.presized);
        EXPECT_EQ(r.error, c.error);
        EXPECT_EQ(r.out, c.out);
        ReferenceInflater ref;
        Bytes refOut = c.presized;
        ref.inflate(refOut, c.in);
        EXPECT_EQ(ref.error, c.error);
        EXPECT_EQ(refOut, c.out);
    }
}

TEST(InflaterGrowth, LengthAfterSuccessIsTheDecodedLength) {
    BitWriter w;
    w.header(true, 1).fixedSymbol('a').fixedSymbol('b').fixedSymbol(256);
    for (std::size_t size : {0, 1, 2, 3, 100}) {
        Bytes out(size, 0x77);
        PngInflater inflater;
        inflater.inflate(out, w.stream());
        EXPECT_EQ(inflater.error, 0);
        EXPECT_EQ(out, (Bytes{'a', 'b'})) << size;
    }
}

TEST(InflaterGrowth, FailureKeepsEarlierContentAndDoubledLength) {
    // Literal, then a copy of length 10 ending exactly at the given room: the
    // room doubles all the same, which shows after the failure that follows.
    BitWriter w;
    w.header(true, 1)
        .fixedSymbol('q')
        .fixedSymbol(264)
        .fixedDistance(0)
        .fixedSymbol(257)
        .fixedDistance(30);
    Bytes out(11, 0x55);
    PngInflater inflater;
    inflater.inflate(out, w.stream());
    EXPECT_EQ(inflater.error, 18);
    Bytes expected = repeatByte('q', 11);
    expected.resize(22, 0);
    EXPECT_EQ(out, expected);

    // Earlier content past the decoded bytes stays as it was.
    Bytes big(40, 0x55);
    inflater.inflate(big, w.stream());
    expected = repeatByte('q', 11);
    expected.resize(40, 0x55);
    EXPECT_EQ(big, expected);
}

TEST(InflaterTrees, CodeLengthTreeWithThreeCodesOfLengthOne) {
    // Lengths 1 for code-length symbols 16, 17 and 18: 18 gets code 10, whose low
    // bit collides with 16 and is left unreachable.
    BitWriter w;
    w.header(true, 2).bits(0, 5).bits(0, 5).bits(0, 4).bits(1, 3).bits(1, 3).bits(1, 3).bits(0, 3);
    w.bits(1, 1);  // symbol 17, whose three extra bits are cut short
    PngInflater inflater;
    Bytes out;
    inflater.inflate(out, w.stream());
    EXPECT_EQ(inflater.error, 50);  // built fine; the data then end
    std::vector<std::uint32_t> expected(38, kUnfilled);
    expected[0] = 16;
    expected[1] = 17;
    EXPECT_EQ(inflater.codeLengthTree, expected);

    BitWriter four;
    four.header(true, 2).bits(0, 5).bits(0, 5).bits(0, 4).bits(1, 3).bits(1, 3).bits(1, 3).bits(1,
                                                                                                3);
    inflater.inflate(out, four.stream());
    EXPECT_EQ(inflater.error, 55);
}

TEST(InflaterTrees, FixedTreesAreRebuiltByEveryBlock) {
    BitWriter w;
    w.header(true, 1).fixedSymbol(256);
    PngInflater inflater;
    inflater.literalLengthTree.assign(3, 9);
    Bytes out;
    inflater.inflate(out, w.stream());
    ASSERT_EQ(inflater.error, 0);
    ReferenceInflater ref;
    Bytes refOut;
    ref.inflate(refOut, w.stream());
    EXPECT_EQ(inflater.literalLengthTree, ref.literalLengthTree);
    EXPECT_EQ(inflater.distanceTree, ref.distanceTree);
    ASSERT_EQ(inflater.literalLengthTree.size(), 576u);
    // 7-bit code 0000000 is end-of-block: six references then the symbol.
    EXPECT_EQ(inflater.literalLengthTree[0], 289u);
}

// Fixed-code length and distance with their extra bits.
void fixedLength(BitWriter& w, unsigned length) {
    static const unsigned base[29] = {3,  4,  5,  6,   7,   8,   9,   10,  11, 13,
                                      15, 17, 19, 23,  27,  31,  35,  43,  51, 59,
                                      67, 83, 99, 115, 131, 163, 195, 227, 258};
    static const unsigned extra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                       2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
    unsigned s = 28;
    while (base[s] > length) --s;
    w.fixedSymbol(257 + s).bits(length - base[s], extra[s]);
}
void fixedDistanceOf(BitWriter& w, unsigned distance) {
    unsigned s = 0, base = 1;
    for (;; ++s) {
        unsigned extra = s < 4 ? 0 : s / 2 - 1;
        if (distance < base + (1u << extra)) {
            w.fixedDistance(s).bits(distance - base, extra);
            return;
        }
        base += 1u << extra;
    }
}

// Copies of every short distance and of lengths around the chunk sizes, each
// followed at once by a failure: the copy writes exactly its bytes, and what
// follows keeps its earlier content.
TEST(InflaterCopies, ExactBytesForEveryDistanceAndLength) {
    const unsigned distances[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 12, 15, 16, 17, 31, 32, 33, 100, 300};
    const unsigned lengths[] = {3,  4,  5,  7,  8,  9,  12,  15,  16,  17,
                                23, 24, 25, 31, 32, 33, 100, 255, 257, 258};
    for (unsigned distance : distances) {
        for (unsigned length : lengths) {
            BitWriter w;
            w.header(true, 1);
            Bytes expected;
            for (unsigned i = 0; i < distance; ++i) {
                unsigned char b = (unsigned char)(i * 37 + 11);
                w.fixedSymbol(b);
                expected.push_back(b);
            }
            fixedLength(w, length);
            fixedDistanceOf(w, distance);
            for (unsigned k = 0; k < length; ++k)
                expected.push_back(expected[expected.size() - distance]);
            w.fixedSymbol(257).fixedDistance(30);       // fails with 18
            for (int i = 0; i < 16; ++i) w.byte(0xff);  // keeps the copy away from the data's end
            Bytes out(1200, 0x5a);
            expected.resize(out.size(), 0x5a);
            PngInflater inflater;
            inflater.inflate(out, w.stream());
            EXPECT_EQ(inflater.error, 18) << distance << " " << length;
            EXPECT_EQ(out, expected) << distance << " " << length;
        }
    }
}

// --- Differential: zlib's output at every level and strategy ---------------

Bytes zlibCompress(const Bytes& data, int level, int strategy) {
    z_stream s{};
    EXPECT_EQ(deflateInit2(&s, level, Z_DEFLATED, 15, 9, strategy), Z_OK);
    Bytes out(deflateBound(&s, uLong(data.size())) + 16);
    s.next_in = const_cast<unsigned char*>(data.data());
    s.avail_in = uInt(data.size());
    s.next_out = out.data();
    s.avail_out = uInt(out.size());
    EXPECT_EQ(deflate(&s, Z_FINISH), Z_STREAM_END);
    out.resize(s.total_out);
    deflateEnd(&s);
    return out;
}

std::vector<std::pair<std::string, Bytes>> sampleData() {
    std::mt19937 rng(1234);
    std::vector<std::pair<std::string, Bytes>> samples;
    samples.push_back({"empty", {}});
    samples.push_back({"one byte", {42}});
    Bytes random(70000);
    for (auto& b : random) b = (unsigned char)rng();
    samples.push_back({"random", random});
    Bytes text;
    const char* words[] = {"the ", "quick ", "brown ", "fox ", "jumps ", "over ", "lazy ", "dog\n"};
    while (text.size() < 100000) {
        const char* wd = words[rng() % 8];
        text.insert(text.end(), wd, wd + std::string(wd).size());
    }
    samples.push_back({"text", text});
    Bytes runs;
    while (runs.size() < 90000)
        runs.insert(runs.end(), 1 + rng() % 600, (unsigned char)(rng() % 4));
    samples.push_back({"runs", runs});
    // Rows of RGBA pixels with a filter byte: small distances (1, 4) and row-long ones.
    Bytes pixels;
    for (int y = 0; y < 200; ++y) {
        pixels.push_back((unsigned char)(y % 5));
        for (int x = 0; x < 300; ++x) {
            unsigned v = (x / 7 + y / 3) * 13;
            pixels.insert(pixels.end(), {(unsigned char)v, (unsigned char)(v >> 1),
                                         (unsigned char)(x & 0xf0), 255});
        }
    }
    samples.push_back({"pixels", pixels});
    Bytes mixed = text;
    mixed.insert(mixed.end(), random.begin(), random.begin() + 30000);
    mixed.insert(mixed.end(), runs.begin(), runs.end());
    samples.push_back({"mixed", mixed});
    return samples;
}

TEST(InflaterDifferential, EveryZlibLevelAndStrategy) {
    const std::pair<const char*, int> strategies[] = {{"default", Z_DEFAULT_STRATEGY},
                                                      {"filtered", Z_FILTERED},
                                                      {"huffman-only", Z_HUFFMAN_ONLY},
                                                      {"rle", Z_RLE},
                                                      {"fixed", Z_FIXED}};
    for (const auto& [name, data] : sampleData()) {
        for (const auto& [strategyName, strategy] : strategies) {
            for (int level = 0; level <= 9; ++level) {
                SCOPED_TRACE(name + " / " + strategyName + " / level " + std::to_string(level));
                Bytes stream = zlibCompress(data, level, strategy);
                EXPECT_EQ(inflate(stream).out, data);
                Result presized = inflate(stream, Bytes(data.size(), 0));
                EXPECT_EQ(presized.error, 0);
                EXPECT_EQ(presized.out, data);
            }
        }
    }
}

// The inflater and the plain walk on the same stream, room and ceiling: the first thing they
// differ in (the error, the output or a tree), or an empty string. `error` receives the
// inflater's error number.
std::string walkDifference(const Bytes& in, const Bytes& initial = {},
                           std::size_t ceiling = PngInflater::kMaxOutputBytes,
                           int* error = nullptr) {
    PngInflater inflater;
    Bytes out = initial;
    inflater.inflateWithCeiling(out, in, ceiling);
    ReferenceInflater ref;
    ref.maxOutputBytes = ceiling;
    Bytes refOut = initial;
    ref.inflate(refOut, in);
    if (error) *error = inflater.error;
    if (inflater.error != ref.error)
        return "error " + std::to_string(inflater.error) + ", the walk's " +
               std::to_string(ref.error);
    if (out != refOut) return "output";
    if (inflater.literalLengthTree != ref.literalLengthTree) return "literal/length tree";
    if (inflater.distanceTree != ref.distanceTree) return "distance tree";
    if (inflater.codeLengthTree != ref.codeLengthTree) return "code-length tree";
    return "";
}

// Damaged streams: the inflater and the plain tree walk agree on everything
// observable, the trees included; a quarter of them under a low ceiling.
TEST(InflaterDifferential, DamagedStreamsMatchThePlainWalk) {
    std::mt19937 rng(99);
    std::mt19937 ceilingRng(7);  // apart, so that the streams stay those of the seed above
    auto samples = sampleData();
    for (int iteration = 0; iteration < 3000; ++iteration) {
        const Bytes& data = samples[2 + rng() % (samples.size() - 2)].second;
        Bytes part(data.begin(), data.begin() + rng() % std::min<std::size_t>(data.size(), 3000));
        Bytes stream = zlibCompress(part, int(rng() % 10), int(rng() % 5));
        int flips = int(rng() % 4);
        for (int f = 0; f < flips && stream.size() > 2; ++f)
            stream[2 + rng() % (stream.size() - 2)] ^= (unsigned char)(1u << (rng() % 8));
        if (rng() % 3 == 0) stream.resize(2 + rng() % (stream.size() - 1));
        if (rng() % 5 == 0) {
            for (std::size_t k = 2; k < stream.size(); ++k) stream[k] = (unsigned char)rng();
        }
        Bytes initial(rng() % 2 ? 0 : rng() % 4000, (unsigned char)(rng() % 2 ? 0 : 0x33));
        const bool lowCeiling = ceilingRng() % 4 == 0;
        const std::size_t ceiling = lowCeiling ? ceilingRng() % 6000 : PngInflater::kMaxOutputBytes;

        ASSERT_EQ(walkDifference(stream, initial, ceiling), "") << iteration;
    }
}

// Bytes of a geometric spread (the trailing zero bits of random words) make zlib
// give the rarest ones codes of 12 to 15 bits, longer than the primary tables
// reach: they decode through subtables, whole and damaged alike.
TEST(InflaterDifferential, CodesLongerThanThePrimaryTables) {
    std::mt19937 rng(77);
    Bytes skewed(150000);
    for (auto& b : skewed) {
        std::uint32_t word = rng();
        b = (unsigned char)(word == 0 ? 32 : __builtin_ctz(word));
    }
    for (int level : {1, 6, 9}) {
        SCOPED_TRACE(level);
        const Bytes stream = zlibCompress(skewed, level, Z_HUFFMAN_ONLY);
        EXPECT_EQ(inflate(stream).out, skewed);
        for (int damage = 0; damage < 200; ++damage) {
            Bytes broken = stream;
            broken[2 + rng() % (broken.size() - 2)] ^= (unsigned char)(1u << (rng() % 8));
            if (damage % 2) broken.resize(2 + rng() % (broken.size() - 1));
            ASSERT_EQ(walkDifference(broken), "") << damage;
        }
    }
}

// Random, mostly over-subscribed or incomplete code lengths followed by random
// bits: collisions, unreachable and misplaced codes and dead ends decode
// through the tables as the walk decodes them.
TEST(InflaterDifferential, RandomCodeLengthSetsMatchThePlainWalk) {
    std::mt19937 rng(2024);
    int built = 0;
    for (int iteration = 0; iteration < 3000; ++iteration) {
        BitWriter w;
        unsigned hlit = rng() % 32, hdist = rng() % 32;
        dynamicHeader(w, true, hlit, hdist);
        // Either lengths at random, or one length for about as many symbols as
        // it has codes, a few more or fewer, with now and then one length changed.
        auto lengthSet = [&](unsigned count, bool needsEnd) {
            std::vector<unsigned> lengths(count, 0);
            if (rng() % 4 == 0) {
                unsigned maxLength = 1 + rng() % 15, zeroShare = rng() % 100;
                for (unsigned& l : lengths)
                    l = (rng() % 100 < zeroShare) ? 0 : 1 + rng() % maxLength;
            } else {
                unsigned length = 1 + rng() % 9;
                int wanted = (1 << length) + int(rng() % 4) - int(rng() % 4);
                unsigned used = std::min(count, unsigned(std::max(wanted, 1)));
                for (unsigned k = 0; k < used; ++k) lengths[rng() % count] = length;
                if (rng() % 2) lengths[rng() % count] = 1 + rng() % 15;
            }
            if (needsEnd && lengths[256] == 0) lengths[256] = 1 + rng() % 9;
            return lengths;
        };
        for (unsigned l : lengthSet(hlit + 257, true)) lengthSymbol(w, l);
        for (unsigned l : lengthSet(hdist + 1, false)) lengthSymbol(w, l);
        Bytes in = w.stream();
        std::size_t tail = 16 + rng() % 3000;
        for (std::size_t k = 0; k < tail; ++k)
            in.push_back((unsigned char)(rng() % 4 ? rng() : (rng() % 2) * 0xff));
        Bytes initial(rng() % 2 ? 0 : 300 + rng() % 5000, 0x11);

        int error = 0;
        ASSERT_EQ(walkDifference(in, initial, PngInflater::kMaxOutputBytes, &error), "")
            << iteration;
        if (error != 55) ++built;
    }
    EXPECT_GT(built, 1000);  // enough of the sets built trees to decode with
}

// Incomplete codes of one short code and many long ones: prefix-free, yet their
// trees need nodes in proportion to the long codes' distinct prefixes, so that
// past some count the build runs outside the node range and fails with 55, at
// the tree's build, before anything of the block is decoded. Each alphabet's count
// is swept across that limit, with random data after the lengths.
TEST(InflaterTrees, PrefixFreeCodesNearTheNodeLimit) {
    struct Alphabet {
        const char* name;
        unsigned symbols, longest, fewestLong;
    };
    const Alphabet alphabets[] = {
        {"code-length", 19, 7, 1}, {"literal/length", 288, 15, 256}, {"distance", 32, 15, 1}};
    std::mt19937 rng(555);
    for (const Alphabet& a : alphabets) {
        int failed = 0, built = 0;
        for (unsigned shortLength = 1; shortLength < a.longest; ++shortLength) {
            for (unsigned longCodes = a.fewestLong; longCodes < a.symbols; ++longCodes) {
                SCOPED_TRACE(std::string(a.name) + ": one of " + std::to_string(shortLength) +
                             " bits, " + std::to_string(longCodes) + " of " +
                             std::to_string(a.longest));
                std::vector<unsigned> lengths(a.symbols, 0);
                lengths[0] = shortLength;
                for (unsigned s = 1; s <= longCodes; ++s) lengths[s] = a.longest;
                BitWriter w;
                if (a.symbols == 19) {
                    static const unsigned order[19] = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                                       11, 4,  12, 3, 13, 2, 14, 1, 15};
                    w.header(true, 2).bits(31, 5).bits(31, 5).bits(15, 4);
                    for (unsigned s : order) w.bits(lengths[s], 3);
                } else if (a.symbols == 288) {
                    dynamicHeader(w, true, 31, 0);
                    for (unsigned l : lengths) lengthSymbol(w, l);
                    lengthSymbol(w, 1);
                } else {
                    dynamicHeader(w, true, 1, 31);
                    for (unsigned s = 0; s < 258; ++s) lengthSymbol(w, 9);
                    for (unsigned l : lengths) lengthSymbol(w, l);
                }
                Bytes in = w.stream();
                for (int k = 0; k < 40; ++k) in.push_back((unsigned char)rng());

                int error = 0;
                ASSERT_EQ(walkDifference(in, {}, PngInflater::kMaxOutputBytes, &error), "");
                ++(error == 55 ? failed : built);
            }
        }
        EXPECT_GT(failed, 0) << a.name;
        EXPECT_GT(built, 0) << a.name;
    }
}

// --- The output's ceiling ----------------------------------------------------

Result inflateWithCeiling(const Bytes& in, std::size_t ceiling, Bytes out = {}) {
    PngInflater inflater;
    inflater.inflateWithCeiling(out, in, ceiling);
    return {inflater.error, out};
}

// Short streams, which the careful walk decodes whole: each growth is refused
// exactly when the length it asks for passes the ceiling, before anything of the
// refused write is stored.
TEST(InflaterCeiling, GrowthPastTheCeilingIsRefused) {
    constexpr int kTooLarge = PngInflater::kErrorOutputTooLarge;
    BitWriter literals;  // lengths 2 and then 6
    literals.header(true, 1).fixedSymbol('a').fixedSymbol('b').fixedSymbol('c').fixedSymbol(256);
    BitWriter copy;  // lengths 2 and then 22
    copy.header(true, 1).fixedSymbol('q').fixedSymbol(264).fixedDistance(0).fixedSymbol(256);
    BitWriter stored;
    stored.header(true, 0).byte(5).byte(0).byte(0xfa).byte(0xff).bytes({1, 2, 3, 4, 5});
    BitWriter storedShort;  // LEN 5 with three bytes: the ceiling is met before the data's end
    storedShort.header(true, 0).byte(5).byte(0).byte(0xfa).byte(0xff).bytes({1, 2, 3});
    BitWriter twoBlocks;  // a stored block, then literals that grow its output
    twoBlocks.header(false, 0).byte(2).byte(0).byte(0xfd).byte(0xff).bytes({7, 8});
    twoBlocks.header(true, 1).fixedSymbol('x').fixedSymbol(256);

    struct Case {
        const char* name;
        const BitWriter& w;
        std::size_t ceiling;
        Bytes presized;
        int error;
        Bytes out;
    };
    const Case cases[] = {
        {"literals, growth to the ceiling", literals, 6, {}, 0, {'a', 'b', 'c'}},
        {"literals, second growth refused", literals, 5, {}, kTooLarge, {'a', 'b'}},
        {"literals, first growth refused", literals, 1, {}, kTooLarge, {}},
        {"literals, ceiling 0", literals, 0, {}, kTooLarge, {}},
        {"copy, growth to the ceiling", copy, 22, {}, 0, repeatByte('q', 11)},
        {"copy, growth refused", copy, 21, {}, kTooLarge, {'q', 0}},
        // A copy that ends at the length still doubles it, so it is refused though
        // its bytes would fit: none of them is written.
        {"copy ending at the room",
         copy,
         21,
         Bytes(11, 0x55),
         kTooLarge,
         {'q', 0x55, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55}},
        {"copy within the room", copy, 21, Bytes(12, 0x55), 0, repeatByte('q', 11)},
        {"stored, growth to the ceiling", stored, 5, {}, 0, {1, 2, 3, 4, 5}},
        {"stored, growth refused", stored, 4, {}, kTooLarge, {}},
        {"stored, refused before its data are found short", storedShort, 4, {}, kTooLarge, {}},
        {"stored, partly within the room",
         stored,
         4,
         Bytes(3, 0x55),
         kTooLarge,
         {0x55, 0x55, 0x55}},
        // Room that the caller gave is used whatever the ceiling.
        {"room past the ceiling", stored, 2, Bytes(9, 0x55), 0, {1, 2, 3, 4, 5}},
        {"second block's growth refused", twoBlocks, 5, {}, kTooLarge, {7, 8}},
        {"second block's growth to the ceiling", twoBlocks, 6, {}, 0, {7, 8, 'x'}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Result r = inflateWithCeiling(c.w.stream(), c.ceiling, c.presized);
        EXPECT_EQ(r.error, c.error);
        EXPECT_EQ(r.out, c.out);
        ReferenceInflater ref;
        ref.maxOutputBytes = c.ceiling;
        Bytes refOut = c.presized;
        ref.inflate(refOut, c.w.stream());
        EXPECT_EQ(ref.error, c.error);
        EXPECT_EQ(refOut, c.out);
    }
}

// Long zlib streams, which the fast loop decodes until the room runs short: the
// growth that follows is refused as the walk refuses it, and the output keeps
// the room with what was decoded into it.
TEST(InflaterCeiling, FastLoopHandsTheRefusedGrowthToTheWalk) {
    for (const auto& [name, data] : sampleData()) {
        if (data.size() < 50000) continue;
        for (int level : {1, 6, 9}) {
            const Bytes stream = zlibCompress(data, level, Z_DEFAULT_STRATEGY);
            for (std::size_t room : {std::size_t(0), std::size_t(3000), std::size_t(40000)}) {
                for (std::size_t ceiling : {std::size_t(5000), std::size_t(79999),
                                            2 * data.size() - 1, 2 * data.size() + 600}) {
                    SCOPED_TRACE(name + " / level " + std::to_string(level) + " / room " +
                                 std::to_string(room) + " / ceiling " + std::to_string(ceiling));
                    Result r = inflateWithCeiling(stream, ceiling, Bytes(room, 0x66));
                    ReferenceInflater ref;
                    ref.maxOutputBytes = ceiling;
                    Bytes refOut(room, 0x66);
                    ref.inflate(refOut, stream);
                    ASSERT_EQ(r.error, ref.error);
                    ASSERT_EQ(r.out, refOut);
                    if (r.error == 0) {
                        EXPECT_EQ(r.out, data);
                        continue;
                    }
                    EXPECT_EQ(r.error, PngInflater::kErrorOutputTooLarge);
                    ASSERT_LE(r.out.size(), std::max(room, ceiling));
                    if (room > ceiling / 2 && name != "random") {
                        // The first growth is refused: the room, decoded up to its last item.
                        // (zlib stores random data, and a stored block grows by all of it.)
                        ASSERT_EQ(r.out.size(), room);
                        const std::size_t decoded = room - 258;
                        EXPECT_TRUE(
                            std::equal(data.begin(), data.begin() + decoded, r.out.begin()));
                    }
                }
            }
        }
    }
}

// --- Keeping only the first bytes --------------------------------------------

constexpr std::size_t kKeptMargin = 290;  // what the vector may hold past keepBytes

// inflateBounded against the plain walk: the same error number, the walk's
// output cut to keepBytes, the number of bytes decoded, the trees; and the
// vector's memory bounded by keepBytes plus the margin (or by the room it came
// with). Returns the first difference, or an empty string.
// The walk of `in` with its output cut to `keep`, as inflateBounded should leave it.
struct KeptWalk {
    ReferenceInflater ref;
    Bytes expected;
};

KeptWalk keptWalk(const Bytes& in, const Bytes& initial, std::size_t keep, std::size_t ceiling) {
    KeptWalk walk;
    walk.ref.maxOutputBytes = ceiling;
    walk.expected = initial;
    walk.ref.inflate(walk.expected, in);
    if (walk.expected.size() > keep) walk.expected.resize(keep);
    return walk;
}

// The first difference between an inflateBounded result and the kept walk, or "".
std::string keptDifference(const PngInflater& inflater, std::size_t decoded, const Bytes& out,
                           const KeptWalk& walk) {
    const ReferenceInflater& ref = walk.ref;
    if (inflater.error != ref.error)
        return "error " + std::to_string(inflater.error) + ", walk " + std::to_string(ref.error);
    if (decoded != ref.decodedBytes)
        return "decoded " + std::to_string(decoded) + ", walk " + std::to_string(ref.decodedBytes);
    if (out != walk.expected)
        return "output of " + std::to_string(out.size()) + " bytes, walk's cut to " +
               std::to_string(walk.expected.size());
    if (inflater.literalLengthTree != ref.literalLengthTree ||
        inflater.distanceTree != ref.distanceTree || inflater.codeLengthTree != ref.codeLengthTree)
        return "trees differ";
    return "";
}

std::string boundedDifference(const Bytes& in, const Bytes& initial, std::size_t keep,
                              std::size_t ceiling = PngInflater::kMaxOutputBytes) {
    const KeptWalk walk = keptWalk(in, initial, keep, ceiling);
    PngInflater inflater;
    Bytes out = initial;
    const std::size_t decoded = inflater.inflateBounded(out, in, keep, ceiling);
    const std::string difference = keptDifference(inflater, decoded, out, walk);
    if (!difference.empty()) return difference;
    if (out.capacity() > std::max(initial.size(), keep + kKeptMargin))
        return "capacity " + std::to_string(out.capacity());
    return "";
}

TEST(InflaterBounded, HandBuiltStreamsCutToWhatIsKept) {
    for (const StreamCase& c : handBuiltStreams()) {
        for (std::size_t keep : {0, 1, 2, 5, 10, 11, 12, 1000}) {
            SCOPED_TRACE(c.name + " / keep " + std::to_string(keep));
            EXPECT_EQ(boundedDifference(c.in, c.presized, keep), "");
            EXPECT_EQ(boundedDifference(c.in, {}, keep), "");
        }
    }
}

TEST(InflaterBounded, CeilingCountsTheBytesNotKept) {
    // 11 bytes in all: the copy's growth asks for 22.
    BitWriter copy;
    copy.header(true, 1).fixedSymbol('q').fixedSymbol(264).fixedDistance(0).fixedSymbol(256);
    for (std::size_t keep : {0, 1, 11}) {
        SCOPED_TRACE(keep);
        PngInflater inflater;
        Bytes out;
        EXPECT_EQ(inflater.inflateBounded(out, copy.stream(), keep, 21), 1u);
        EXPECT_EQ(inflater.error, kInflateErrorOutputTooLarge);
        EXPECT_EQ(out, Bytes({'q', 0}).size() > keep ? Bytes(keep ? 1 : 0, 'q') : Bytes({'q', 0}));
        EXPECT_EQ(inflater.inflateBounded(out, copy.stream(), keep, 22), 11u);
        EXPECT_EQ(inflater.error, 0);
        EXPECT_EQ(out, repeatByte('q', std::min<std::size_t>(keep, 11)));
    }
}

// Whole zlib streams of every kind of data, kept in part: what is kept is the
// data's start, and every byte is counted.
TEST(InflaterBounded, LongStreamsPastWhatIsKept) {
    for (const auto& [name, data] : sampleData()) {
        for (int level : {0, 1, 6, 9}) {
            const Bytes stream = zlibCompress(data, level, Z_DEFAULT_STRATEGY);
            const std::size_t n = data.size();
            for (std::size_t keep : {std::size_t(0), std::size_t(1), std::size_t(300),
                                     std::size_t(40000), n / 2, n > 0 ? n - 1 : 0, n, n + 1}) {
                SCOPED_TRACE(name + " / level " + std::to_string(level) + " / keep " +
                             std::to_string(keep));
                PngInflater inflater;
                Bytes out;
                EXPECT_EQ(inflater.inflateBounded(out, stream, keep), n);
                EXPECT_EQ(inflater.error, 0);
                const std::size_t kept = std::min(keep, n);
                ASSERT_EQ(out.size(), kept);
                EXPECT_TRUE(std::equal(out.begin(), out.end(), data.begin()));
                EXPECT_LE(out.capacity(), keep + kKeptMargin);
            }
        }
    }
}

// Damaged and cut streams, some long: the failure is found past what is kept,
// as the walk finds it.
TEST(InflaterBounded, DamagedStreamsMatchThePlainWalk) {
    std::mt19937 rng(4242);
    auto samples = sampleData();
    for (int iteration = 0; iteration < 2000; ++iteration) {
        const Bytes& data = samples[2 + rng() % (samples.size() - 2)].second;
        const std::size_t limit =
            rng() % 4 == 0 ? data.size() : std::min<std::size_t>(data.size(), 3000);
        Bytes part(data.begin(), data.begin() + rng() % (limit + 1));
        Bytes stream = zlibCompress(part, int(rng() % 10), int(rng() % 5));
        int flips = int(rng() % 4);
        for (int f = 0; f < flips && stream.size() > 2; ++f)
            stream[2 + rng() % (stream.size() - 2)] ^= (unsigned char)(1u << (rng() % 8));
        if (rng() % 3 == 0) stream.resize(2 + rng() % (stream.size() - 1));
        Bytes initial(rng() % 3 ? 0 : rng() % 4000, (unsigned char)(rng() % 2 ? 0 : 0x33));
        const std::size_t keep = rng() % (part.size() + part.size() / 4 + 2);
        const std::size_t ceiling =
            rng() % 4 == 0 ? rng() % (2 * part.size() + 2) : PngInflater::kMaxOutputBytes;
        ASSERT_EQ(boundedDifference(stream, initial, keep, ceiling), "")
            << iteration << " keep " << keep << " ceiling " << ceiling;
    }
}

// A stream that inflates to many times what is kept, as a hostile 1x1 image
// does: the vector never holds more than what is kept and the margin.
TEST(InflaterBounded, MemoryStaysWithWhatIsKept) {
    const Bytes zeros(48u << 20, 0);
    const Bytes stream = zlibCompress(zeros, 9, Z_DEFAULT_STRATEGY);
    for (std::size_t keep : {std::size_t(4), std::size_t(100000)}) {
        SCOPED_TRACE(keep);
        PngInflater inflater;
        Bytes out;
        EXPECT_EQ(inflater.inflateBounded(out, stream, keep), zeros.size());
        EXPECT_EQ(inflater.error, 0);
        EXPECT_EQ(out, Bytes(keep, 0));
        EXPECT_LE(out.capacity(), keep + kKeptMargin);
    }
    // Two bytes of slack past the need: the vector grows to the need, not to twice it.
    Bytes slack(1 << 20, 7);
    const std::size_t need = slack.size() - 2;
    const Bytes slackStream = zlibCompress(slack, 6, Z_DEFAULT_STRATEGY);
    PngInflater inflater;
    Bytes out;
    EXPECT_EQ(inflater.inflateBounded(out, slackStream, need), slack.size());
    EXPECT_EQ(out.size(), need);
    EXPECT_LE(out.capacity(), need + kKeptMargin);
}

}  // namespace

// --- A stream in spans ---------------------------------------------------------

// The stream cut before each of `cuts` (ascending, repeats giving empty spans),
// every piece in an allocation of its own, so that a read past a piece's end is
// one past an allocation.
std::vector<Bytes> cutInto(const Bytes& in, const std::vector<std::size_t>& cuts) {
    std::vector<Bytes> pieces;
    std::size_t from = 0;
    for (std::size_t cut : cuts) {
        pieces.emplace_back(in.begin() + from, in.begin() + cut);
        from = cut;
    }
    pieces.emplace_back(in.begin() + from, in.end());
    return pieces;
}

// inflateBounded of the pieces against the plain walk of the joined stream, as
// boundedDifference does.
std::string spanDifference(const Bytes& in, const std::vector<std::size_t>& cuts,
                           const Bytes& initial = {}, std::size_t keep = SIZE_MAX,
                           std::size_t ceiling = PngInflater::kMaxOutputBytes) {
    const KeptWalk walk = keptWalk(in, initial, keep, ceiling);
    const std::vector<Bytes> pieces = cutInto(in, cuts);
    std::vector<quorv::InflateSpan> spans;
    for (const Bytes& piece : pieces) spans.push_back({piece.data(), piece.size()});
    PngInflater inflater;
    Bytes out = initial;
    const std::size_t decoded =
        inflater.inflateBounded(out, spans.data(), spans.size(), keep, ceiling);
    return keptDifference(inflater, decoded, out, walk);
}

std::string describeCuts(const std::vector<std::size_t>& cuts) {
    std::string s = "cuts";
    for (std::size_t c : cuts) s += " " + std::to_string(c);
    return s;
}

// Every stream of the hand-built table, cut once at every position, once with an
// empty span there too, and into single bytes: the header's two bytes apart, a
// stored block's LEN and NLEN split, every failure at the data's end found at the
// end of the last span.
TEST(InflaterSpans, HandBuiltStreamsCutEverywhere) {
    for (const StreamCase& c : handBuiltStreams()) {
        SCOPED_TRACE(c.name);
        for (std::size_t at = 0; at <= c.in.size(); ++at) {
            ASSERT_EQ(spanDifference(c.in, {at}, c.presized), "") << at;
            ASSERT_EQ(spanDifference(c.in, {at, at}), "") << at;
        }
        std::vector<std::size_t> everyByte;
        for (std::size_t at = 0; at <= c.in.size(); ++at) everyByte.push_back(at);
        EXPECT_EQ(spanDifference(c.in, everyByte), "");
    }
}

// Small zlib streams, of every block kind, whole, cut short and damaged, cut once
// at every position: the fast loop meets each seam at every bit offset.
TEST(InflaterSpans, SmallStreamsCutAtEveryPosition) {
    std::mt19937 rng(77);
    const auto samples = sampleData();
    for (int iteration = 0; iteration < 60; ++iteration) {
        const Bytes& data = samples[2 + rng() % (samples.size() - 2)].second;
        const std::size_t start = rng() % (data.size() - 600);
        Bytes part(data.begin() + start, data.begin() + start + 100 + rng() % 500);
        Bytes stream = zlibCompress(part, int(rng() % 10), int(rng() % 5));
        if (iteration % 3 == 1) stream[2 + rng() % (stream.size() - 2)] ^= 1u << (rng() % 8);
        if (iteration % 3 == 2) stream.resize(2 + rng() % (stream.size() - 1));
        const std::size_t keep = rng() % 2 ? SIZE_MAX : rng() % (part.size() + 1);
        for (std::size_t at = 0; at <= stream.size(); ++at)
            ASSERT_EQ(spanDifference(stream, {at}, {}, keep), "") << iteration << " at " << at;
    }
}

// Long streams of every kind cut at random: spans of a few bytes and of many,
// empty ones among them, and spans of one byte throughout.
TEST(InflaterSpans, StreamsCutAtRandom) {
    std::mt19937 rng(99);
    const auto samples = sampleData();
    for (int iteration = 0; iteration < 300; ++iteration) {
        const Bytes& data = samples[rng() % samples.size()].second;
        Bytes part(data.begin(), data.begin() + rng() % (data.size() + 1));
        Bytes stream = zlibCompress(part, int(rng() % 10), int(rng() % 5));
        const int damage = int(rng() % 4);
        if (damage == 1) stream[2 + rng() % (stream.size() - 2)] ^= 1u << (rng() % 8);
        if (damage == 2) stream.resize(2 + rng() % (stream.size() - 1));
        std::vector<std::size_t> cuts;
        const unsigned style = rng() % 4;
        const std::size_t meanSpan = style == 0   ? 1
                                     : style == 1 ? 1 + rng() % 40
                                                  : 1 + rng() % 9000;
        for (std::size_t at = 0; at < stream.size();) {
            at += style == 0 ? 1 : rng() % (2 * meanSpan);  // 0: an empty span
            if (at <= stream.size()) cuts.push_back(at);
        }
        const std::size_t keep = rng() % 2 ? SIZE_MAX : rng() % (part.size() + 2);
        const std::size_t ceiling =
            rng() % 4 == 0 ? rng() % (2 * part.size() + 2) : PngInflater::kMaxOutputBytes;
        Bytes initial(rng() % 3 ? 0 : rng() % 4000, 0x5a);
        ASSERT_EQ(spanDifference(stream, cuts, initial, keep, ceiling), "")
            << iteration << " " << describeCuts(cuts);
    }
}

// Stored blocks whose data lies in many spans, and no spans at all.
TEST(InflaterSpans, StoredDataAcrossSpansAndNoSpans) {
    Bytes data(200000);
    for (std::size_t k = 0; k < data.size(); ++k) data[k] = (unsigned char)(k * 7 + k / 300);
    const Bytes stream = zlibCompress(data, 0, Z_DEFAULT_STRATEGY);
    std::vector<std::size_t> cuts;
    for (std::size_t at = 1; at < stream.size(); at += 4093) cuts.push_back(at);
    EXPECT_EQ(spanDifference(stream, cuts), "");
    EXPECT_EQ(spanDifference(stream, cuts, {}, 100000), "");

    PngInflater inflater;
    Bytes out;
    EXPECT_EQ(inflater.inflateBounded(out, nullptr, 0, SIZE_MAX), 0u);
    EXPECT_EQ(inflater.error, quorv::kInflateErrorBlockHeaderPastData);
    EXPECT_TRUE(out.empty());
}

// ---- Handing the output to a sink ------------------------------------------------------

// Takes what it is given but up to `tail` bytes at each call, as many as the dice say, and
// keeps what it took. What it leaves must come again first in the next call.
class LeavingSink final : public quorv::InflateSink {
public:
    LeavingSink(std::size_t tail, unsigned seed) : tail_(tail), rng_(seed) {}
    std::size_t take(const unsigned char* data, std::size_t size) override {
        if (size < left.size() || !std::equal(left.begin(), left.end(), data)) leftCameBack = false;
        const std::size_t most = std::min(tail_, size);
        const std::size_t leave = rng_() % (most + 1);
        taken.insert(taken.end(), data, data + size - leave);
        left.assign(data + size - leave, data + size);
        ++calls;
        return size - leave;
    }
    Bytes taken;
    Bytes left;  // what the last call left
    bool leftCameBack = true;
    std::size_t calls = 0;

private:
    std::size_t tail_;
    std::mt19937 rng_;
};

// inflateInto hands over, in order, exactly the bytes that inflateBounded decodes, whatever the
// sink leaves for later: all of them on success, a beginning of them after a failure, with the
// same error number, result and trees.
TEST(InflaterSink, HandsOverTheDecodedBytesInOrderWhateverTheSinkLeaves) {
    std::mt19937 rng(7);
    const auto samples = sampleData();
    std::size_t longRuns = 0;
    for (int iteration = 0; iteration < 150; ++iteration) {
        SCOPED_TRACE(iteration);
        const Bytes& data = samples[rng() % samples.size()].second;
        Bytes part(data.begin(), data.begin() + rng() % (data.size() + 1));
        // Some long enough for the window to slide many times.
        for (unsigned copies = rng() % 3 == 0 ? 12 : 0; copies > 0; --copies)
            part.insert(part.end(), data.begin(), data.end());
        Bytes stream = zlibCompress(part, int(rng() % 10), int(rng() % 5));
        const int damage = int(rng() % 4);
        if (damage == 1) stream[2 + rng() % (stream.size() - 2)] ^= 1u << (rng() % 8);
        if (damage == 2) stream.resize(2 + rng() % (stream.size() - 1));
        std::vector<std::size_t> cuts;
        for (std::size_t at = 0; at < stream.size();) {
            at += rng() % 30000;
            if (at <= stream.size()) cuts.push_back(at);
        }
        const std::vector<Bytes> pieces = cutInto(stream, cuts);
        std::vector<quorv::InflateSpan> spans;
        for (const Bytes& piece : pieces) spans.push_back({piece.data(), piece.size()});
        const std::size_t ceiling =
            rng() % 4 == 0 ? rng() % (2 * part.size() + 2) : PngInflater::kMaxOutputBytes;

        PngInflater whole;
        Bytes out;
        const std::size_t decoded =
            whole.inflateBounded(out, spans.data(), spans.size(), SIZE_MAX, ceiling);

        const std::size_t tail = rng() % 2 ? rng() % 8 : rng() % 70000;
        LeavingSink sink(tail, unsigned(iteration));
        PngInflater handing;
        const std::size_t result =
            handing.inflateInto(sink, spans.data(), spans.size(), tail, rng() % 300000, ceiling);
        ASSERT_EQ(handing.error, whole.error);
        ASSERT_EQ(result, decoded);
        ASSERT_EQ(handing.literalLengthTree, whole.literalLengthTree);
        ASSERT_EQ(handing.distanceTree, whole.distanceTree);
        ASSERT_EQ(handing.codeLengthTree, whole.codeLengthTree);
        ASSERT_TRUE(sink.leftCameBack);
        if (whole.error == 0) {
            // The last call has the rest; what it leaves is the sink's business.
            Bytes handed = sink.taken;
            handed.insert(handed.end(), sink.left.begin(), sink.left.end());
            ASSERT_EQ(handed, out);
        } else {
            ASSERT_LE(sink.taken.size(), decoded);
            ASSERT_TRUE(std::equal(sink.taken.begin(), sink.taken.end(), out.begin()));
        }
        if (sink.calls > 3) ++longRuns;
    }
    EXPECT_GT(longRuns, 10u);  // windows that slid many times, not one hand-over at the end
}
