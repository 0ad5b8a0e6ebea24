// The memory a decode holds: every colour type and depth against the bounds of its kind,
// and hostile files against what they would cost if the header or the stream were believed.
// The allocation counter of this binary counts what the decoder allocates; where the decoder
// reserves room that it touches only as the data fills it, the rise of the resident set of a
// child process that decodes the file is held instead.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "image/png_decoder.h"
#include "tests/image/allocation_counter.h"
#include "tests/image/bit_writer.h"
#include "tests/image/png_test_files.h"

namespace {

using namespace pngtest;
using quorv::decodePngImage;

constexpr std::size_t kMiB = std::size_t(1) << 20;
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif
#else
constexpr bool kAddressSanitizer = false;
#endif

// Row buffers, the inflater's window and tables, the converter's tables.
constexpr std::size_t kFixedOverhead = 256 * 1024;

struct Result {
    int error = -1;
    std::size_t peak = 0;      // bytes allocated at the peak, above what was live before
    std::size_t size = 0;      // of the output
    std::size_t capacity = 0;  // of the output
};

Result decodeCounted(const Bytes& file, bool rgba) {
    Result r;
    Bytes out;
    std::uint32_t w = 0, h = 0;
    r.peak = quorv::test::peakOf(
        [&] { r.error = decodePngImage(out, w, h, file.data(), file.size(), rgba); });
    r.size = out.size();
    r.capacity = out.capacity();
    return r;
}

// Decodes in a child process: the result and the rise of its peak resident set.
struct ResidentResult {
    int error = -1;
    long rise = -1;
};

ResidentResult decodeInChild(const Bytes& file) {
    int fds[2];
    ResidentResult result;
    if (pipe(fds) != 0) return result;
    const pid_t child = fork();
    if (child == 0) {
        close(fds[0]);
        const long before = quorv::test::residentBytes();
        ResidentResult r;
        {
            Bytes out;
            std::uint32_t w = 0, h = 0;
            r.error = decodePngImage(out, w, h, file.data(), file.size(), true);
        }
        rusage usage{};
        getrusage(RUSAGE_SELF, &usage);
        r.rise = usage.ru_maxrss * 1024 - before;
        const bool sent = write(fds[1], &r, sizeof r) == ssize_t(sizeof r);
        _exit(sent ? 0 : 1);
    }
    close(fds[1]);
    if (child > 0) {
        if (read(fds[0], &result, sizeof result) != ssize_t(sizeof result)) result = {};
        waitpid(child, nullptr, 0);
    }
    close(fds[0]);
    return result;
}

Bytes pngWithIdat(const Header& h, const Bytes& idat,
                  const std::vector<std::pair<std::string, Bytes>>& extra = {}) {
    Bytes png = startPng(h);
    for (const auto& [type, data] : extra) addChunk(png, type, data);
    addChunk(png, "IDAT", idat);
    addChunk(png, "IEND", {});
    return png;
}

Bytes paletteOf(unsigned entries) {
    Bytes p;
    for (unsigned k = 0; k < entries; ++k) p.insert(p.end(), {(unsigned char)k, 7, 9});
    return p;
}

// ---- Every kind of image ----------------------------------------------------------------

struct Kind {
    unsigned colourType, depth;
};

const std::vector<Kind> kKinds = {{0, 1}, {0, 2}, {0, 4}, {0, 8}, {0, 16}, {2, 8}, {2, 16}, {3, 1},
                                  {3, 2}, {3, 4}, {3, 8}, {4, 8}, {4, 16}, {6, 8}, {6, 16}};

// The most a decode to RGBA holds over the RGBA size, beside the file, whose IDAT data is
// inflated where it lies: 1.25 for 8-bit RGBA, interlaced or not, and 2 for the other kinds.
double boundOf(const Kind& k) {
    return k.colourType == 6 && k.depth == 8 ? 1.25 : 2.0;
}

TEST(PngMemory, EveryKindStaysWithinItsBoundWithOrWithoutSlack) {
    const std::uint32_t w = 640, h = 480;
    const std::size_t rgba = std::size_t(4) * w * h;
    for (const Kind& k : kKinds) {
        for (unsigned interlace : {0u, 1u}) {
            const Header hd{w, h, k.depth, k.colourType, interlace};
            const unsigned entries = k.colourType == 3 ? 1u << k.depth : 0;
            std::vector<std::pair<std::string, Bytes>> extra;
            if (k.colourType == 3) extra.push_back({"PLTE", paletteOf(entries)});
            const Bytes scan = scanlines(randomSamples(hd, 5, entries), 1);
            for (std::size_t slack : {std::size_t(0), std::size_t(2), std::size_t(3) * kMiB}) {
                SCOPED_TRACE("colour type " + std::to_string(k.colourType) + ", depth " +
                             std::to_string(k.depth) + ", interlace " + std::to_string(interlace) +
                             ", slack " + std::to_string(slack));
                Bytes data = scan;
                data.resize(scan.size() + slack, 0x55);
                const Bytes z = zlibCompress(data, 1);
                const Result r = decodeCounted(pngWithIdat(hd, z, extra), true);
                ASSERT_EQ(r.error, 0);
                ASSERT_EQ(r.size, rgba);
                EXPECT_LE(r.peak, std::size_t(boundOf(k) * double(rgba)) + kFixedOverhead);
                // The output is no larger than its size, but for the filter-type bytes where
                // the scanlines of an 8-bit RGBA image became it.
                EXPECT_LE(r.capacity, rgba + h + 4096);
                std::printf("%u/%-2u %s slack %7zu: peak %.3f\n", k.colourType, k.depth,
                            interlace ? "adam7" : "plain", slack, double(r.peak) / double(rgba));
            }
        }
    }
}

// ---- Hostile files ----------------------------------------------------------------------

// A zlib stream of one dynamic block: a literal 0, then `copies` copies of 258 bytes at
// distance 1, each coded in two bits, then the end of the block: 1032 bytes out per byte in.
Bytes longRunStream(std::size_t copies) {
    quorv::test::BitWriter w;
    w.header(true, 2).bits(29, 5).bits(0, 5).bits(14, 4);
    // Code-length code lengths in their stored order 16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11,
    // 4, 12, 3, 13, 2, 14, 1: symbols 1, 2, 17 and 18 of length 2 (codes 00, 01, 10, 11).
    const unsigned order[18] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1};
    for (unsigned s : order) w.bits(s == 1 || s == 2 || s == 17 || s == 18 ? 2 : 0, 3);
    // Literal 0 and end-of-block of length 2, length 285 (258 bytes) of length 1; one
    // distance code of length 1.
    w.code(1, 2);               // literal 0: length 2
    w.code(3, 2).bits(127, 7);  // 18: 138 zeros (literals 1 to 138)
    w.code(3, 2).bits(106, 7);  // 18: 117 zeros (to 255)
    w.code(1, 2);               // 256: length 2
    w.code(3, 2).bits(17, 7);   // 18: 28 zeros (257 to 284)
    w.code(0, 2);               // 285: length 1
    w.code(0, 2);               // distance 0: length 1
    // Codes: 285 -> 0, literal 0 -> 10, end of block -> 11; distance 0 -> 0.
    w.code(2, 2);
    std::size_t written = 0;
    while (w.bitsWritten() % 8 != 0 && written < copies) {
        w.code(0, 2);
        ++written;
    }
    Bytes z = w.stream();
    z.resize(z.size() + (copies - written) / 4, 0);  // four copies a byte, all bits 0
    written += (copies - written) / 4 * 4;
    unsigned char last = 0;
    unsigned used = 0;
    for (; written < copies; ++written) used += 2;  // more 0 bits
    last |= (unsigned char)(3u << used);            // end of block: 1, 1
    z.push_back(last);
    z.insert(z.end(), {0, 0, 0, 0});  // the Adler-32, never read
    return z;
}

TEST(PngMemory, HostileStreamsCostOnlyWhatTheImageNeeds) {
    const Header tiny{1, 1, 8, 0};
    struct Case {
        const char* what;
        Bytes file;
        int error;
    };
    // Reaches past 2 GiB of output, the inflater's ceiling, after 1 GiB has been decoded.
    const std::vector<Case> cases = {
        {"1 x 1, a 4 MiB stream that inflates past the ceiling",
         pngWithIdat(tiny, longRunStream(16 << 20)), 22},
        {"1 x 1, a 0.9 GB stream that ends well", pngWithIdat(tiny, longRunStream(3500000)), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Result r = decodeCounted(c.file, true);
        EXPECT_EQ(r.error, c.error);
        EXPECT_LE(r.peak, kFixedOverhead);  // nothing of the file is copied
    }
}

TEST(PngMemory, HeadersAreNotBelievedBeforeTheDataComes) {
    // The header of a 2 GiB image over a 12-byte stream and 2 MB of zero padding: the
    // room the padding could fill is reserved, but only what the stream fills is touched.
    const Header huge{23170, 23170, 8, 6};
    Bytes idat = zlibCompress({0, 1, 2, 3});
    ASSERT_LE(idat.size(), 12u);
    idat.resize(2 * kMiB, 0);
    const Bytes padded = pngWithIdat(huge, idat);
    const ResidentResult r = decodeInChild(padded);
    EXPECT_EQ(r.error, quorv::kPngErrorDataTooShort);
    EXPECT_GE(r.rise, 0);
    // AddressSanitizer marks the shadow of all reserved room, an eighth of it, as it is
    // allocated: the pages of the room itself stay untouched all the same.
    EXPECT_LE(r.rise, long(16 * kMiB) + (kAddressSanitizer ? long(300 * kMiB) : 0));

    // A filter type above 4 in the first row of that stream gives 36 and makes no image:
    // the raw image would be 2 GiB of zeros for 5 bytes of data.
    {
        const Bytes badFilter = pngWithIdat(huge, zlibCompress({5, 1, 2, 3, 4}));
        const Result f = decodeCounted(badFilter, true);
        EXPECT_EQ(f.error, quorv::kPngErrorFilterType);
        EXPECT_EQ(f.size, 0u);
        EXPECT_LE(f.peak, kFixedOverhead);
    }

    // Numbers the inflater gives stand, whatever the header claims.
    const Bytes onlyHeader = pngWithIdat(huge, {0x78, 0x9C});
    EXPECT_EQ(decodeCounted(onlyHeader, true).error, 52);
    const Bytes blockType3 = pngWithIdat(huge, {0x78, 0x9C, 0x07});
    const Result t = decodeCounted(blockType3, true);
    EXPECT_EQ(t.error, 20);
    EXPECT_LE(t.peak, kFixedOverhead);
}

TEST(PngMemory, FailuresHoldNoMoreThanTwoImages) {
    // A palette index beyond the palette in the last pixel: the scanlines and the raw image
    // (a quarter of the RGBA size each at 8 bits) and then the raw and the RGBA image.
    const std::uint32_t side = 3000;
    const std::size_t rgba = std::size_t(4) * side * side;
    {
        const Header hd{side, side, 8, 3};
        Bytes scan(std::size_t(side) * (side + 1), 0);
        scan.back() = 200;  // the last pixel's index; the palette has 100 entries
        const Bytes z = zlibCompress(scan);
        const Result r = decodeCounted(pngWithIdat(hd, z, {{"PLTE", paletteOf(100)}}), true);
        EXPECT_EQ(r.error, quorv::kPngErrorPaletteIndex);
        EXPECT_EQ(r.size, rgba);
        EXPECT_LE(r.peak, rgba + rgba / 2 + z.size() + kFixedOverhead);
    }
    // The same at 4 bits, interlaced.
    {
        const Header hd{side, side, 4, 3, 1};
        Samples s = randomSamples(hd, 3, 10);
        s.values.back() = 12;
        const Bytes z = zlibCompress(scanlines(s, 0));
        const Result r = decodeCounted(pngWithIdat(hd, z, {{"PLTE", paletteOf(10)}}), true);
        EXPECT_EQ(r.error, quorv::kPngErrorPaletteIndexLowDepth);
        EXPECT_LE(r.peak, rgba + rgba / 4 + z.size() + kFixedOverhead);
    }
    // A filter type above 4 in the last row of an RGB image: the raw image is built once,
    // after the RGBA buffer has gone.
    {
        const Header hd{side, side, 8, 2};
        Bytes scan(std::size_t(side) * (3 * side + 1), 0);
        scan[scan.size() - (3 * side + 1)] = 5;
        const Bytes z = zlibCompress(scan);
        const Result r = decodeCounted(pngWithIdat(hd, z), true);
        EXPECT_EQ(r.error, quorv::kPngErrorFilterType);
        EXPECT_EQ(r.size, std::size_t(3) * side * side);
        EXPECT_LE(r.peak, 2 * rgba + z.size() + kFixedOverhead);
    }
    // Data one row short, 8-bit RGBA: no image is made.
    {
        const Header hd{side, side, 8, 6};
        const Bytes scan(std::size_t(side - 1) * (4 * side + 1), 0);
        const Bytes z = zlibCompress(scan);
        const Result r = decodeCounted(pngWithIdat(hd, z), true);
        EXPECT_EQ(r.error, quorv::kPngErrorDataTooShort);
        EXPECT_EQ(r.size, 0u);
        EXPECT_LE(r.peak, rgba + rgba / 8 + z.size() + kFixedOverhead);
    }
}

}  // namespace
