#include "image/png_decoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <dirent.h>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "tests/image/bit_writer.h"
#include "tests/image/libpng_reference.h"
#include "tests/image/png_test_files.h"
#include "tests/image/reference_inflater.h"

namespace {

using namespace pngtest;
using quorv::decodePngImage;

struct Decoded {
    int error = -1;
    std::uint32_t width = 0xDEADBEEF;
    std::uint32_t height = 0xDEADBEEF;
    Bytes out;
};

// The output starts with a marker byte so that what a failure leaves can be seen.
Decoded decode(const Bytes& file, bool rgba) {
    Decoded d;
    d.out = {0xAB};
    d.error = decodePngImage(d.out, d.width, d.height, file.data(), file.size(), rgba);
    return d;
}

Bytes grey8Png(std::uint32_t w, std::uint32_t h) {
    Header hd{w, h, 8, 0};
    return makePng(hd, scanlines(randomSamples(hd, 7), 0));
}

// ---- Signature, header and chunks -----------------------------------------------------

// Byte offset of the first chunk of type `type` (its length field).
std::size_t chunkAt(const Bytes& png, const std::string& type) {
    std::size_t p = 8;
    while (p + 8 <= png.size()) {
        if (std::string(png.begin() + p + 4, png.begin() + p + 8) == type) return p;
        const std::uint32_t len =
            std::uint32_t(png[p]) << 24 | png[p + 1] << 16 | png[p + 2] << 8 | png[p + 3];
        p += 12 + len;
    }
    return std::string::npos;
}

Bytes withChunkBeforeIdat(const Header& h, const std::string& type, const Bytes& data) {
    return makePng(h, scanlines(randomSamples(h, 3), 1), {{type, data}});
}

Bytes palette(unsigned entries) {
    Bytes p;
    for (unsigned k = 0; k < entries; ++k) {
        p.push_back((unsigned char)k);
        p.push_back((unsigned char)(255 - k));
        p.push_back((unsigned char)(k * 7));
    }
    return p;
}

Bytes idatWithZlibHeader(unsigned char cmf, unsigned char flg) {
    Header h{1, 1, 8, 0};
    Bytes z = zlibCompress({0, 0x55});
    z[0] = cmf;
    z[1] = flg;
    Bytes png = startPng(h);
    addChunk(png, "IDAT", z);
    addChunk(png, "IEND", {});
    return png;
}

// FLG with the given top three bits and the check bits that make CMF * 256 + FLG a
// multiple of 31.
unsigned char checkedFlg(unsigned cmf, unsigned topBits) {
    unsigned flg = topBits & 0xE0;
    flg += (31 - (cmf * 256 + flg) % 31) % 31;
    return (unsigned char)flg;
}

TEST(PngDecoderHeader, RefusesInputsInTheOrderOfTheTests) {
    const Bytes good = grey8Png(3, 2);
    Bytes badSignature = good;
    badSignature[1] = 'p';
    Bytes badTag = good;
    badTag[15] = 'X';
    auto withHeader = [](Header h) {
        Bytes png = startPng(h);
        addChunk(png, "IDAT", zlibCompress(Bytes(64, 0)));
        addChunk(png, "IEND", {});
        return png;
    };
    struct Case {
        const char* what;
        Bytes file;
        int error;
    };
    const std::vector<Case> cases = {
        {"28 bytes", Bytes(good.begin(), good.begin() + 28), 27},
        {"signature", badSignature, 28},
        {"IHDR tag", badTag, 29},
        {"29 bytes: no chunk fits after the header", Bytes(good.begin(), good.begin() + 29), 30},
        {"compression method 1", withHeader({1, 1, 8, 0, 0, 1, 0}), 32},
        {"filter method 1", withHeader({1, 1, 8, 0, 0, 0, 1}), 33},
        {"interlace method 2", withHeader({1, 1, 8, 0, 2}), 34},
        {"colour type 3 at depth 16", withHeader({1, 1, 16, 3}), 37},
        {"colour type 0 at depth 3", withHeader({1, 1, 3, 0}), 37},
        {"colour type 2 at depth 4", withHeader({1, 1, 4, 2}), 37},
        {"colour type 6 at depth 1", withHeader({1, 1, 1, 6}), 37},
        {"colour type 7", withHeader({1, 1, 8, 7}), 31},
        {"colour type 1 at a bad depth too", withHeader({1, 1, 3, 1}), 31},
        {"colour type 5 with compression method 1", withHeader({1, 1, 8, 5, 0, 1}), 32},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(decode(c.file, true).error, c.error);
    }

    Decoded d;
    EXPECT_EQ(decodePngImage(d.out, d.width, d.height, nullptr, 100, true), 48);
    EXPECT_EQ(decodePngImage(d.out, d.width, d.height, good.data(), 0, true), 48);
}

TEST(PngDecoderHeader, TakesTheHeaderFromFixedBytesWhateverItsLengthSays) {
    Bytes png = grey8Png(5, 4);
    const Decoded expected = decode(png, false);
    png[11] = 99;  // IHDR length field
    const Decoded d = decode(png, false);
    ASSERT_EQ(d.error, 0);
    EXPECT_EQ(d.out, expected.out);
}

TEST(PngDecoderChunks, WalkFailures) {
    const Header grey{4, 3, 8, 0};
    const Header indexed{4, 3, 8, 3};
    const Bytes good = grey8Png(4, 3);
    const std::size_t idatAt = chunkAt(good, "IDAT");
    const std::size_t iendAt = chunkAt(good, "IEND");

    Bytes topBitLength = good;
    topBitLength[idatAt] |= 0x80;
    Bytes truncatedIdat(good.begin(), good.begin() + idatAt + 10);
    Bytes noIendCrc(good.begin(), good.begin() + iendAt + 8);
    Bytes noIend(good.begin(), good.begin() + iendAt);

    // A 770-byte palette: 256 entries, and the walk goes on after the chunk's 770 bytes.
    Bytes pal770 = palette(256);
    pal770.push_back(1);
    pal770.push_back(2);

    struct Case {
        const char* what;
        Bytes file;
        int error;
    };
    const std::vector<Case> cases = {
        {"length with the top bit set", topBitLength, 63},
        {"IDAT missing its last bytes", truncatedIdat, 35},
        {"ends after the IEND type", noIendCrc, 30},
        {"ends before IEND", noIend, 30},
        {"critical chunk of unknown type", withChunkBeforeIdat(grey, "ABCD", {1, 2}), 69},
        {"second IHDR", withChunkBeforeIdat(grey, "IHDR", ihdrData(grey)), 69},
        {"P... chunk that is not PLTE", withChunkBeforeIdat(grey, "PLTX", palette(2)), 69},
        {"PLTE of 771 bytes", withChunkBeforeIdat(indexed, "PLTE", palette(257)), 38},
        {"PLTE of 771 bytes in a greyscale image", withChunkBeforeIdat(grey, "PLTE", palette(257)),
         38},
        {"tRNS before PLTE", withChunkBeforeIdat(indexed, "tRNS", {1}), 39},
        {"tRNS of 3 bytes, greyscale", withChunkBeforeIdat(grey, "tRNS", {0, 0, 0}), 40},
        {"tRNS of 5 bytes, truecolour", withChunkBeforeIdat({4, 3, 8, 2}, "tRNS", Bytes(5, 0)), 41},
        {"tRNS, greyscale with alpha", withChunkBeforeIdat({4, 3, 8, 4}, "tRNS", Bytes(2, 0)), 42},
        {"tRNS, truecolour with alpha", withChunkBeforeIdat({4, 3, 8, 6}, "tRNS", {}), 42},
        {"the walk goes on after a PLTE of 770 bytes",
         makePng(grey, scanlines(randomSamples(grey, 3), 1), {{"PLTE", pal770}, {"ABCD", {}}}), 69},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Decoded d = decode(c.file, true);
        EXPECT_EQ(d.error, c.error);
        // Every failure from the header on reports the size; none touches the output.
        EXPECT_EQ(d.width, 4u);
        EXPECT_EQ(d.height, 3u);
        EXPECT_EQ(d.out, Bytes{0xAB});
    }
}

TEST(PngDecoderChunks, SkipsWhatItNeedNotRead) {
    const Header h{6, 5, 8, 2};
    const Samples s = randomSamples(h, 11);
    const Bytes scan = scanlines(s, 2);
    const Bytes plain = makePng(h, scan);
    const Decoded expected = decode(plain, true);
    ASSERT_EQ(expected.error, 0);

    Bytes badCrcs = plain;
    for (const char* type : {"IHDR", "IDAT", "IEND"}) {
        const std::size_t at = chunkAt(badCrcs, type);
        const std::uint32_t len = badCrcs[at + 3];
        badCrcs[at + 8 + len] ^= 0xFF;
    }
    Bytes badAdler = plain;
    badAdler[chunkAt(badAdler, "IEND") - 5] ^= 0x5A;  // last byte of the Adler-32 trailer

    // The image data split over three IDAT chunks with other chunks between them.
    const Bytes z = zlibCompress(scan);
    Bytes split = startPng(h);
    addChunk(split, "IDAT", Bytes(z.begin(), z.begin() + 1));
    addChunk(split, "tEXt", {'a', 0, 'b'});
    addChunk(split, "IDAT", Bytes(z.begin() + 1, z.begin() + 10));
    addChunk(split, "abCd", {});
    addChunk(split, "tXYZ", {9, 9});
    addChunk(split, "IDAT", Bytes(z.begin() + 10, z.end()));
    addChunk(split, "IEND", {});

    Bytes trailing = plain;
    trailing.insert(trailing.end(), {'j', 'u', 'n', 'k'});

    const Header indexed{6, 5, 8, 3};
    const Bytes emptyTrns = makePng(indexed, scanlines(randomSamples(indexed, 2), 0),
                                    {{"tRNS", {}}, {"PLTE", palette(256)}});

    for (const Bytes* file : {&badCrcs, &badAdler, &split, &trailing}) {
        const Decoded d = decode(*file, true);
        EXPECT_EQ(d.error, 0);
        EXPECT_EQ(d.out, expected.out);
    }
    EXPECT_EQ(decode(emptyTrns, false).error, 0);
}

// The image data in IDAT chunks of any size decodes as the same data in one chunk: the
// zlib header's two bytes apart, one byte a chunk with empty chunks between, chunks of
// random sizes with other chunks between; whole, cut short and damaged streams alike,
// with the same number and the same output.
TEST(PngDecoderChunks, ImageDataInChunksOfAnySizeDecodesAsOneChunk) {
    const std::vector<Header> headers = {{9, 9, 8, 6, 1}, {13, 11, 16, 0}, {20, 7, 4, 3}};
    std::mt19937 rng(5);
    std::size_t compared = 0;
    for (const Header& h : headers) {
        const unsigned entries = h.colourType == 3 ? 1u << h.depth : 0;
        const Bytes scan = scanlines(randomSamples(h, 9, entries), 2);
        for (int level : {0, 1, 9}) {
            const Bytes whole = zlibCompress(scan, level);
            std::vector<Bytes> streams = {whole};
            for (int k = 0; k < 8; ++k)
                streams.push_back(
                    Bytes(whole.begin(), whole.begin() + 2 + rng() % (whole.size() - 2)));
            for (int k = 0; k < 8; ++k) {
                Bytes z = whole;
                z[2 + rng() % (z.size() - 2)] ^= (unsigned char)(1u << (rng() % 8));
                streams.push_back(z);
            }
            for (const Bytes& z : streams) {
                auto file = [&](const std::vector<std::size_t>& sizes, bool between) {
                    Bytes png = startPng(h);
                    if (entries) addChunk(png, "PLTE", palette(entries));
                    std::size_t at = 0;
                    for (std::size_t size : sizes) {
                        size = std::min(size, z.size() - at);
                        addChunk(png, "IDAT", Bytes(z.begin() + at, z.begin() + at + size));
                        if (between) addChunk(png, "tEXt", {'k', 0, 'v'});
                        at += size;
                    }
                    addChunk(png, "IDAT", Bytes(z.begin() + at, z.end()));
                    addChunk(png, "IEND", {});
                    return png;
                };
                std::vector<std::size_t> bytes, random;
                for (std::size_t k = 0; k < z.size(); ++k) bytes.insert(bytes.end(), {1, 0});
                for (std::size_t k = 0; k < z.size(); k += random.back())
                    random.push_back(rng() % 40);
                const Bytes one = file({}, false);
                for (bool rgba : {false, true}) {
                    const Decoded expected = decode(one, rgba);
                    for (const Bytes& split : {file({1}, false), file({1, 0, 1}, true),
                                               file(bytes, false), file(random, true)}) {
                        const Decoded d = decode(split, rgba);
                        ASSERT_EQ(d.error, expected.error);
                        ASSERT_EQ(d.out, expected.out);
                        ++compared;
                    }
                }
            }
        }
    }
    EXPECT_EQ(compared, 3u * 3 * 17 * 2 * 4);
}

TEST(PngDecoderChunks, PaletteAndTransparencyRules) {
    const Header h{4, 1, 8, 3};
    Samples s = randomSamples(h, 1);
    s.values = {0, 1, 255, 3};
    const Bytes scan = scanlines(s, 0);
    auto rgbaOf = [&](const std::vector<std::pair<std::string, Bytes>>& chunks) {
        return decode(makePng(h, scan, chunks), true);
    };

    // 768 bytes: 256 entries, index 255 is valid.
    Decoded d = rgbaOf({{"PLTE", palette(256)}});
    ASSERT_EQ(d.error, 0);
    EXPECT_EQ(Bytes(d.out.begin() + 8, d.out.begin() + 12), (Bytes{255, 0, 255 * 7 % 256, 255}));

    // tRNS after PLTE sets the first alphas; a later PLTE replaces the alphas too.
    d = rgbaOf({{"PLTE", palette(256)}, {"tRNS", {10, 20}}});
    ASSERT_EQ(d.error, 0);
    EXPECT_EQ(d.out[3], 10);
    EXPECT_EQ(d.out[7], 20);
    EXPECT_EQ(d.out[15], 255);
    d = rgbaOf({{"PLTE", palette(256)}, {"tRNS", {10, 20}}, {"PLTE", palette(256)}});
    ASSERT_EQ(d.error, 0);
    EXPECT_EQ(d.out[3], 255);

    // PLTE and tRNS after the image data still count.
    Bytes late = startPng(h);
    addChunk(late, "IDAT", zlibCompress(scan));
    addChunk(late, "PLTE", palette(256));
    addChunk(late, "tRNS", {1, 2, 3, 4});
    addChunk(late, "IEND", {});
    d = decode(late, true);
    ASSERT_EQ(d.error, 0);
    EXPECT_EQ(d.out[15], 4);

    // A 0-byte PLTE leaves an empty palette: the first pixel is already out of range.
    d = rgbaOf({{"PLTE", {}}});
    EXPECT_EQ(d.error, 46);
    // 770 bytes give 256 entries.
    Bytes pal770 = palette(256);
    pal770.insert(pal770.end(), {1, 2});
    d = rgbaOf({{"PLTE", pal770}});
    EXPECT_EQ(d.error, 0);
    // tRNS with as many values as entries is fine, one more is not.
    EXPECT_EQ(rgbaOf({{"PLTE", palette(2)}, {"tRNS", {1, 2}}}).error, 46);  // index 255
    EXPECT_EQ(rgbaOf({{"PLTE", palette(2)}, {"tRNS", {1, 2, 3}}}).error, 39);

    // A later grey key replaces an earlier one.
    const Header grey{2, 1, 8, 0};
    Samples g = randomSamples(grey, 1);
    g.values = {5, 6};
    d = decode(makePng(grey, scanlines(g, 0), {{"tRNS", {0, 5}}, {"tRNS", {0, 6}}}), true);
    ASSERT_EQ(d.error, 0);
    EXPECT_EQ(d.out, (Bytes{5, 5, 5, 255, 6, 6, 6, 0}));
}

TEST(PngDecoderChunks, ZlibHeader) {
    Bytes noIdat = startPng({1, 1, 8, 0});
    addChunk(noIdat, "IEND", {});
    Bytes oneByte = startPng({1, 1, 8, 0});
    addChunk(oneByte, "IDAT", {0x78});
    addChunk(oneByte, "IDAT", {});
    addChunk(oneByte, "IEND", {});
    struct Case {
        const char* what;
        Bytes file;
        int error;
    };
    const std::vector<Case> cases = {
        {"no IDAT", noIdat, 53},
        {"one byte of IDAT data", oneByte, 53},
        {"78 9C", idatWithZlibHeader(0x78, 0x9C), 0},
        {"78 01", idatWithZlibHeader(0x78, 0x01), 0},
        {"check fails", idatWithZlibHeader(0x78, 0x9D), 24},
        {"CINFO 8", idatWithZlibHeader(0x88, checkedFlg(0x88, 0x80)), 25},
        {"CM 9", idatWithZlibHeader(0x79, checkedFlg(0x79, 0x80)), 25},
        {"FDICT", idatWithZlibHeader(0x78, checkedFlg(0x78, 0xA0)), 26},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.error != 24 && c.error != 53) {
            ASSERT_EQ((unsigned(c.file[chunkAt(c.file, "IDAT") + 8]) * 256 +
                       c.file[chunkAt(c.file, "IDAT") + 9]) %
                          31,
                      0u);
        }
        EXPECT_EQ(decode(c.file, true).error, c.error);
    }
}

TEST(PngDecoderChunks, InflaterFailuresPassThrough) {
    Bytes png = startPng({1, 1, 8, 0});
    addChunk(png, "IDAT", {0x78, 0x9C, 0x07});  // BFINAL 1, BTYPE 3
    addChunk(png, "IEND", {});
    const Decoded d = decode(png, true);
    EXPECT_EQ(d.error, 20);
    EXPECT_EQ(d.out, Bytes{0xAB});
}

// ---- Sizes: the numbers of our own ---------------------------------------------------

TEST(PngDecoderSizes, RefusesWhatCannotBeHeldOrFilled) {
    const Header grey{9, 7, 8, 0};
    const Bytes scan = scanlines(randomSamples(grey, 5), 3);
    const Bytes shortScan(scan.begin(), scan.end() - 1);
    const Header laced{9, 7, 8, 0, 1};
    const Bytes lacedScan = scanlines(randomSamples(laced, 5), 3);
    const Bytes shortLaced(lacedScan.begin(), lacedScan.end() - 1);

    struct Case {
        const char* what;
        Header header;
        Bytes scan;
        bool rgba;
        int error;
    };
    const std::vector<Case> cases = {
        {"inflated data one byte short", grey, shortScan, true, quorv::kPngErrorDataTooShort},
        {"interlaced, one byte short", laced, shortLaced, false, quorv::kPngErrorDataTooShort},
        {"RGBA beyond 2^31 bytes",
         {65536, 8193, 8, 0},
         Bytes(16, 0),
         true,
         quorv::kPngErrorImageTooLarge},
        {"the same raw image fits without conversion, but not in 16 bytes",
         {65536, 8193, 8, 0},
         Bytes(16, 0),
         false,
         quorv::kPngErrorDataTooShort},
        {"raw image beyond 2^31 bytes",
         {65536, 4097, 16, 6},
         Bytes(16, 0),
         false,
         quorv::kPngErrorImageTooLarge},
        {"largest width and height",
         {0xFFFFFFFFu, 0xFFFFFFFFu, 16, 6},
         Bytes(16, 0),
         false,
         quorv::kPngErrorImageTooLarge},
        {"width 0, height 2^32 - 1: 4 GiB of filter bytes",
         {0, 0xFFFFFFFFu, 8, 0},
         Bytes(16, 0),
         true,
         quorv::kPngErrorImageTooLarge},
        {"largest width, interlaced",
         {0xFFFFFFFFu, 1, 1, 0, 1},
         Bytes(16, 0),
         false,
         quorv::kPngErrorDataTooShort},
        {"4096 x 4096 RGBA from 16 bytes",
         {4096, 4096, 8, 6},
         Bytes(16, 0),
         true,
         quorv::kPngErrorDataTooShort},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Decoded d = decode(makePng(c.header, c.scan), c.rgba);
        EXPECT_EQ(d.error, c.error);
        EXPECT_EQ(d.width, c.header.width);
        EXPECT_EQ(d.height, c.header.height);
        EXPECT_EQ(d.out, Bytes{0xAB});
    }
}

TEST(PngDecoderSizes, AcceptsLargeImagesWhoseDataCanFillThem) {
    // 3000 x 2000 RGBA of zeros compresses to a few kilobytes: ratio close to DEFLATE's best.
    const Header h{3000, 2000, 8, 6};
    Bytes scan(std::size_t(h.height) * (4 * h.width + 1), 0);
    const Decoded d = decode(makePng(h, scan), true);
    ASSERT_EQ(d.error, 0);
    EXPECT_EQ(d.out.size(), std::size_t(4) * h.width * h.height);
}

// ---- Pixels ---------------------------------------------------------------------------

// Decodes hand-made scanlines (one IDAT) without conversion.
Decoded decodeScanlines(const Header& h, const Bytes& scan, bool rgba = false,
                        const std::vector<std::pair<std::string, Bytes>>& extra = {}) {
    return decode(makePng(h, scan, extra), rgba);
}

TEST(PngPixels, EmptyImages) {
    for (unsigned interlace : {0u, 1u}) {
        EXPECT_EQ(decodeScanlines({0, 0, 8, 6, interlace}, {}, true).out, Bytes{});
        EXPECT_EQ(decodeScanlines({5, 0, 8, 6, interlace}, {}, true).out, Bytes{});
        EXPECT_EQ(decodeScanlines({0, 5, 1, 0, interlace}, interlace ? Bytes{} : Bytes(5, 0)).out,
                  Bytes{});
    }
    // Height 0 with the largest width: no row exists, so no row buffer is made for one.
    for (unsigned interlace : {0u, 1u}) {
        for (bool rgba : {false, true}) {
            EXPECT_EQ(decodeScanlines({0xFFFFFFFFu, 0, 4, 3, interlace}, {}, rgba).out, Bytes{});
            EXPECT_EQ(decodeScanlines({0xFFFFFFFFu, 0, 16, 6, interlace}, {}, rgba).out, Bytes{});
        }
    }
    // Width 0: a row is its filter-type byte alone, and a bad one is still seen.
    EXPECT_EQ(decodeScanlines({0, 3, 8, 2}, {0, 5, 0}).error, 36);
    // Interlaced width 0 reads nothing, so even no data at all is enough.
    const Decoded d = decodeScanlines({0, 3, 8, 2, 1}, {});
    EXPECT_EQ(d.error, 0);
    EXPECT_EQ(d.width, 0u);
    EXPECT_EQ(d.height, 3u);
}

TEST(PngPixels, SubByteRowsFormOneBitStream) {
    // 3 x 2, 1-bit: rows 101 and 011 become the bits 101011, one byte.
    const Decoded raw = decodeScanlines({3, 2, 1, 0}, {0, 0b10100000, 0, 0b01100000});
    ASSERT_EQ(raw.error, 0);
    EXPECT_EQ(raw.out, Bytes{0b10101100});
    const Decoded rgba = decodeScanlines({3, 2, 1, 0}, {0, 0b10100000, 0, 0b01100000}, true);
    ASSERT_EQ(rgba.error, 0);
    ASSERT_EQ(rgba.out.size(), 24u);
    const Bytes expectedGrey = {255, 0, 255, 0, 255, 255};
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(rgba.out[4 * i], expectedGrey[i]) << i;
        EXPECT_EQ(rgba.out[4 * i + 3], 255);
    }
    // Padding bits at the ends of the file's rows do not leak into the stream.
    const Decoded padded = decodeScanlines({3, 2, 1, 0}, {0, 0b10111111, 0, 0b01111111});
    EXPECT_EQ(padded.out, Bytes{0b10101100});
}

// One filter corner per case: pixel (1, 1) of a 2 x 2 image in which every byte of a
// pixel is set alike, so that each bytes-per-pixel kernel is exercised.
TEST(PngPixels, PaethAndAverageCorners) {
    struct Case {
        const char* what;
        unsigned filter;
        int a, b, c;  // left, above, above-left of pixel (1, 1)
        int x;        // its filtered byte
        int expected;
    };
    const std::vector<Case> cases = {
        {"Paeth a = b = c gives a", 4, 77, 77, 77, 1, 78},
        {"Paeth pa = pb < pc gives a", 4, 50, 50, 10, 0, 50},
        {"Paeth pa = pc < pb gives a", 4, 100, 10, 40, 0, 100},
        {"Paeth pb = pc < pa gives b", 4, 10, 100, 40, 0, 100},
        {"Paeth nearest c", 4, 10, 30, 20, 0, 20},
        {"Paeth wraps the sum", 4, 250, 250, 250, 10, 4},
        {"Average 200 and 100 add 150", 3, 200, 100, 0, 5, 155},
        {"Average 255 and 255 add 255", 3, 255, 255, 0, 1, 0},
        {"Average of 1 and 0 adds 0", 3, 1, 0, 0, 9, 9},
        {"Sub", 1, 200, 0, 0, 100, 44},
        {"Up", 2, 0, 200, 0, 100, 44},
    };
    const std::vector<Header> kinds = {{2, 2, 8, 0}, {2, 2, 16, 0}, {2, 2, 8, 2},
                                       {2, 2, 8, 6}, {2, 2, 16, 2}, {2, 2, 16, 6}};
    for (const Case& c : cases) {
        for (const Header& h : kinds) {
            SCOPED_TRACE(std::string(c.what) + ", depth " + std::to_string(h.depth) +
                         ", colour type " + std::to_string(h.colourType));
            const unsigned n = h.depth / 8 * channelsOf(h.colourType);
            // Row 0 (filter None): c then b. Row 1: a with filter None would not do, as the
            // row has one filter; a is made with the same filter from above-left c.
            Bytes scan = {0};
            scan.insert(scan.end(), n, (unsigned char)c.c);
            scan.insert(scan.end(), n, (unsigned char)c.b);
            scan.push_back((unsigned char)c.filter);
            // First pixel of row 1: a = 0, c = 0, b = row0's c.
            int firstPredictor = 0;
            switch (c.filter) {
                case 1:
                    firstPredictor = 0;
                    break;
                case 2:
                    firstPredictor = c.c;
                    break;
                case 3:
                    firstPredictor = c.c / 2;
                    break;
                case 4:
                    firstPredictor = c.c;
                    break;
            }
            scan.insert(scan.end(), n, (unsigned char)(c.a - firstPredictor));
            scan.insert(scan.end(), n, (unsigned char)c.x);
            const Decoded d = decodeScanlines(h, scan);
            ASSERT_EQ(d.error, 0);
            ASSERT_EQ(d.out.size(), 4u * n);
            for (unsigned k = 0; k < n; ++k) {
                EXPECT_EQ(d.out[2 * n + k], (unsigned char)c.a);
                EXPECT_EQ(d.out[3 * n + k], (unsigned char)c.expected);
            }
        }
    }
}

TEST(PngPixels, FilterTypeAboveFourStopsTheDecoding) {
    // Non-interlaced: row 1 of 3 is bad; the output has the raw size, row 0 reconstructed,
    // whether or not the conversion is asked for.
    for (bool rgba : {false, true}) {
        const Decoded d = decodeScanlines({2, 3, 8, 0}, {1, 10, 5, 5, 0, 0, 0, 0, 0}, rgba);
        EXPECT_EQ(d.error, 36);
        EXPECT_EQ(d.out, (Bytes{10, 15, 0, 0, 0, 0}));
    }
    // The filters are undone before anything is converted: a bad filter type in a later row
    // wins over a palette index beyond the palette in an earlier one.
    const Decoded late =
        decodeScanlines({2, 2, 8, 3}, {0, 0, 2, 5, 1, 1}, true, {{"PLTE", palette(2)}});
    EXPECT_EQ(late.error, 36);
    EXPECT_EQ(late.out, (Bytes{0, 2, 0, 0}));
    // Interlaced 8 x 8: passes 1 and 2 are one pixel each, the third pass has one row of two.
    Bytes scan = {0, 1, 0, 2, 5, 3, 3};
    scan.resize(200, 0);
    for (bool rgba : {false, true}) {
        const Decoded e = decodeScanlines({8, 8, 8, 0, 1}, scan, rgba);
        EXPECT_EQ(e.error, 36);
        ASSERT_EQ(e.out.size(), 64u);
        EXPECT_EQ(e.out[0], 1);
        EXPECT_EQ(e.out[4], 2);
    }
}

TEST(PngPixels, ColourKeysAndGreyScaling) {
    // 2-bit greyscale: samples 0..3 scale to 0, 85, 170, 255; key 1 clears sample 1 only.
    const Header g2{4, 1, 2, 0};
    const Bytes scan2 = {0, 0b00011011};
    Decoded d = decodeScanlines(g2, scan2, true, {{"tRNS", {0, 1}}});
    ASSERT_EQ(d.error, 0);
    EXPECT_EQ(d.out, (Bytes{0, 0, 0, 255, 85, 85, 85, 0, 170, 170, 170, 255, 255, 255, 255, 255}));

    // 1-bit greyscale with key 0: black transparent, white opaque.
    d = decodeScanlines({2, 1, 1, 0}, {0, 0b01000000}, true, {{"tRNS", {0, 0}}});
    EXPECT_EQ(d.out, (Bytes{0, 0, 0, 0, 255, 255, 255, 255}));
    // A key above the depth's range never matches.
    d = decodeScanlines({2, 1, 1, 0}, {0, 0b01000000}, true, {{"tRNS", {0, 3}}});
    EXPECT_EQ(d.out, (Bytes{0, 0, 0, 255, 255, 255, 255, 255}));

    // 8-bit greyscale: key 256 has the same low byte as sample 0 but matches nothing.
    d = decodeScanlines({2, 1, 8, 0}, {0, 0, 1}, true, {{"tRNS", {1, 0}}});
    EXPECT_EQ(d.out, (Bytes{0, 0, 0, 255, 1, 1, 1, 255}));

    // 16-bit greyscale: only the pixel whose two bytes equal the key.
    d = decodeScanlines({3, 1, 16, 0}, {0, 0x12, 0x34, 0x12, 0x35, 0x13, 0x34}, true,
                        {{"tRNS", {0x12, 0x34}}});
    EXPECT_EQ(d.out, (Bytes{0x12, 0x12, 0x12, 0, 0x12, 0x12, 0x12, 255, 0x13, 0x13, 0x13, 255}));

    // 8-bit truecolour: all three samples must match.
    d = decodeScanlines({2, 1, 8, 2}, {0, 1, 2, 3, 1, 2, 4}, true, {{"tRNS", {0, 1, 0, 2, 0, 3}}});
    EXPECT_EQ(d.out, (Bytes{1, 2, 3, 0, 1, 2, 4, 255}));

    // 16-bit truecolour: full 16-bit comparison, high bytes out.
    d = decodeScanlines({2, 1, 16, 2}, {0, 1, 9, 2, 9, 3, 9, 1, 9, 2, 9, 3, 8}, true,
                        {{"tRNS", {1, 9, 2, 9, 3, 9}}});
    EXPECT_EQ(d.out, (Bytes{1, 2, 3, 0, 1, 2, 3, 255}));
}

TEST(PngPixels, PaletteIndicesBeyondThePalette) {
    // A 2-entry palette and index 2: 46 at depth 8, 47 below; the pixels before are converted.
    struct Case {
        unsigned depth;
        Bytes row;  // pixels 0, 1, 2 with pixel 2 out of range
        int error;
    };
    const std::vector<Case> cases = {
        {8, {0, 0, 1, 2, 0}, 46},
        {4, {0, 0x01, 0x20}, 47},
        {2, {0, 0b00011000}, 47},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.depth);
        const Header h{4, 1, c.depth, 3};
        const Decoded d = decodeScanlines(h, c.row, true, {{"PLTE", palette(2)}});
        EXPECT_EQ(d.error, c.error);
        ASSERT_EQ(d.out.size(), 16u);
        EXPECT_EQ(Bytes(d.out.begin(), d.out.begin() + 8), (Bytes{0, 255, 0, 255, 1, 254, 7, 255}));
        EXPECT_EQ(Bytes(d.out.begin() + 8, d.out.end()), Bytes(8, 0));
        // Without conversion the indices come back as they are.
        const Decoded raw = decodeScanlines(h, c.row, false, {{"PLTE", palette(2)}});
        EXPECT_EQ(raw.error, 0);
        EXPECT_EQ(raw.out, Bytes(c.row.begin() + 1, c.row.end()));
    }
    // Depth 1, one entry, index 1.
    EXPECT_EQ(decodeScanlines({2, 1, 1, 3}, {0, 0b01000000}, true, {{"PLTE", palette(1)}}).error,
              47);
    // No PLTE at all: the first pixel fails.
    EXPECT_EQ(decodeScanlines({1, 1, 8, 3}, {0, 0}, true).error, 46);
    EXPECT_EQ(decodeScanlines({1, 1, 4, 3}, {0, 0}, true).error, 47);
    EXPECT_EQ(decodeScanlines({1, 1, 4, 3}, {0, 0}, false).out, Bytes{0});
}

TEST(PngPixels, InterlacedSmallImages) {
    // 1 x 1: the first pass only, one filter-type byte and one pixel.
    Decoded d = decodeScanlines({1, 1, 8, 2, 1}, {0, 7, 8, 9});
    ASSERT_EQ(d.error, 0);
    EXPECT_EQ(d.out, (Bytes{7, 8, 9}));
    // 3 x 3 grey: pass 2 is empty (width 0) and pass 3 too (height 0); they take no bytes.
    // Passes 1, 4, 5, 6 and 7 hold (0,0); (2,0); (0,2),(2,2); (1,0) then (1,2); row 1.
    d = decodeScanlines({3, 3, 8, 0, 1}, {0, 1, 0, 3, 0, 7, 9, 0, 2, 0, 8, 0, 4, 5, 6});
    ASSERT_EQ(d.error, 0);
    EXPECT_EQ(d.out, (Bytes{1, 2, 3, 4, 5, 6, 7, 8, 9}));
}

// Every colour type and depth, interlaced and not, against the samples it was made of
// and against libpng.
TEST(PngPixels, EveryKindInterlacedOrNot) {
    struct Kind {
        unsigned colourType, depth;
    };
    const std::vector<Kind> kinds = {{0, 1}, {0, 2},  {0, 4},  {0, 8}, {0, 16},
                                     {2, 8}, {2, 16}, {3, 1},  {3, 2}, {3, 4},
                                     {3, 8}, {4, 8},  {4, 16}, {6, 8}, {6, 16}};
    const std::vector<std::pair<std::uint32_t, std::uint32_t>> sizes = {
        {1, 1}, {2, 3}, {3, 2}, {5, 5}, {7, 9}, {8, 8}, {13, 11}, {33, 17}, {1, 20}, {20, 1}};
    for (const Kind& k : kinds) {
        for (const auto& [w, hgt] : sizes) {
            const std::string what = "colour type " + std::to_string(k.colourType) + ", depth " +
                                     std::to_string(k.depth) + ", " + std::to_string(w) + " x " +
                                     std::to_string(hgt);
            SCOPED_TRACE(what);
            const Header flat{w, hgt, k.depth, k.colourType, 0};
            const Header laced{w, hgt, k.depth, k.colourType, 1};
            const unsigned entries = k.colourType == 3 ? (1u << k.depth) - (k.depth > 1) : 0;
            Samples s = randomSamples(flat, w * 31 + hgt, entries);
            std::vector<std::pair<std::string, Bytes>> extra;
            if (k.colourType == 3) {
                extra.push_back({"PLTE", palette(entries)});
                Bytes alphas = {17, 0, 200};
                alphas.resize(std::min(3u, entries));
                extra.push_back({"tRNS", alphas});
            } else if (k.colourType == 0) {
                extra.push_back({"tRNS", be16Pair(s.values[0])});
            } else if (k.colourType == 2) {
                Bytes key = be16Pair(s.values[0]);
                for (unsigned c = 1; c < 3; ++c) {
                    const Bytes v = be16Pair(s.values[c]);
                    key.insert(key.end(), v.begin(), v.end());
                }
                extra.push_back({"tRNS", key});
            }
            const Bytes flatPng = makePng(flat, scanlines(s, w), extra);
            Samples sl = s;
            sl.header = laced;
            const Bytes lacedPng = makePng(laced, scanlines(sl, hgt), extra);

            const Decoded flatRaw = decode(flatPng, false);
            const Decoded lacedRaw = decode(lacedPng, false);
            ASSERT_EQ(flatRaw.error, 0);
            ASSERT_EQ(lacedRaw.error, 0);
            EXPECT_EQ(flatRaw.out, rawLayout(s));
            EXPECT_EQ(lacedRaw.out, flatRaw.out);

            const Decoded flatRgba = decode(flatPng, true);
            const Decoded lacedRgba = decode(lacedPng, true);
            ASSERT_EQ(flatRgba.error, 0);
            ASSERT_EQ(lacedRgba.error, 0);
            EXPECT_EQ(lacedRgba.out, flatRgba.out);
            const LibpngResult ref = decodeWithLibpng(lacedPng, true);
            ASSERT_TRUE(ref.ok);
            EXPECT_EQ(flatRgba.out, ref.pixels);
        }
    }
}

// ---- Cut and damaged streams against the reference walk ------------------------------

// The decoder's result as the Parts give it, worked out the plain way: the reference
// inflater over the whole stream, then the rows in order (36 at the first filter type
// above 4 that the data holds, 90 where the data ends first), then, converted, the pixels
// in order (46 or 47 at the first index beyond the palette).
int referenceResult(const Header& h, const Bytes& stream, unsigned paletteEntries, bool rgba) {
    quorv::test::ReferenceInflater inflater;
    Bytes data;
    inflater.inflate(data, stream);
    if (inflater.error != 0) return inflater.error;
    static const unsigned passes[7][4] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                                          {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};
    const unsigned bpp = h.depth * channelsOf(h.colourType);
    std::size_t pos = 0;
    for (unsigned p = 0; p < (h.interlace ? 7u : 1u); ++p) {
        const unsigned* a = h.interlace ? passes[p] : passes[6];
        const std::uint64_t x0 = h.interlace ? a[0] : 0, dx = h.interlace ? a[2] : 1;
        const std::uint64_t y0 = h.interlace ? a[1] : 0, dy = h.interlace ? a[3] : 1;
        const std::uint64_t w = (h.width + dx - 1 - x0) / dx;
        const std::uint64_t rows = (h.height + dy - 1 - y0) / dy;
        if (h.interlace && (w == 0 || rows == 0)) continue;
        for (std::uint64_t y = 0; y < rows; ++y) {
            if (pos >= data.size()) return quorv::kPngErrorDataTooShort;
            if (data[pos] > 4) return quorv::kPngErrorFilterType;
            pos += 1 + (w * bpp + 7) / 8;
            if (pos > data.size()) return quorv::kPngErrorDataTooShort;
        }
    }
    if (!rgba || h.colourType != 3) return 0;
    Bytes raw;
    std::uint32_t w = 0, hh = 0;
    Bytes file = startPng(h);
    addChunk(file, "IDAT", stream);
    addChunk(file, "IEND", {});
    if (decodePngImage(raw, w, hh, file.data(), file.size(), false) != 0) return -1;
    for (std::uint64_t i = 0; i < std::uint64_t(h.width) * h.height; ++i) {
        const unsigned index =
            (raw[i * h.depth / 8] >> (8 - h.depth - i * h.depth % 8)) & ((1u << h.depth) - 1);
        if (index >= paletteEntries) {
            return h.depth == 8 ? quorv::kPngErrorPaletteIndex
                                : quorv::kPngErrorPaletteIndexLowDepth;
        }
    }
    return 0;
}

TEST(PngDecoderErrors, CutAndDamagedStreamsGiveTheNumbersOfTheReferenceWalk) {
    struct Base {
        const char* what;
        Header header;
        unsigned badFilterRow;  // a filter type of 7 in this row (in the scanlines' order), or none
        int level;              // zlib's compression level: 0 for stored blocks
    };
    const unsigned kNone = ~0u;
    const std::vector<Base> bases = {
        {"grey 8, dynamic blocks", {13, 11, 8, 0}, kNone, 9},
        {"grey 8, a bad filter type in row 6", {13, 11, 8, 0}, 6, 9},
        {"RGBA 8, Adam7", {9, 9, 8, 6, 1}, kNone, 6},
        {"RGBA 8, Adam7, a bad filter type in row 9", {9, 9, 8, 6, 1}, 9, 6},
        {"palette 4 with indices beyond it", {20, 7, 4, 3}, kNone, 6},
        {"palette 8 with indices beyond it, stored blocks", {12, 6, 8, 3}, kNone, 0},
        {"grey 1, Adam7", {17, 9, 1, 0, 1}, kNone, 1},
        {"RGB 16, a bad filter type in row 3", {6, 5, 16, 2}, 3, 6},
    };
    std::size_t compared = 0;
    for (const Base& b : bases) {
        SCOPED_TRACE(b.what);
        const unsigned entries = b.header.colourType == 3 ? (1u << b.header.depth) - 3 : 0;
        Samples s = randomSamples(b.header, 17, b.header.colourType == 3 ? entries + 3 : 0);
        Bytes scan = scanlines(s, 2);
        if (b.badFilterRow != kNone) {
            // Walk to the row's filter-type byte.
            Bytes plain = scan;
            std::size_t pos = 0;
            const unsigned bpp = b.header.depth * channelsOf(b.header.colourType);
            static const unsigned passes[7][4] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8},
                                                  {2, 0, 4, 4}, {0, 2, 2, 4}, {1, 0, 2, 2},
                                                  {0, 1, 1, 2}};
            unsigned row = 0;
            for (unsigned p = 0; p < (b.header.interlace ? 7u : 1u) && row <= b.badFilterRow; ++p) {
                const unsigned* a = b.header.interlace ? passes[p] : passes[6];
                const unsigned x0 = b.header.interlace ? a[0] : 0,
                               dx = b.header.interlace ? a[2] : 1;
                const unsigned y0 = b.header.interlace ? a[1] : 0,
                               dy = b.header.interlace ? a[3] : 1;
                const std::size_t w = (b.header.width + dx - 1 - x0) / dx;
                const std::size_t rows = (b.header.height + dy - 1 - y0) / dy;
                if (w == 0) continue;
                for (std::size_t y = 0; y < rows && row <= b.badFilterRow; ++y, ++row) {
                    if (row == b.badFilterRow) scan[pos] = 7;
                    pos += 1 + (w * bpp + 7) / 8;
                }
            }
        }
        const Bytes stream = zlibCompress(scan, b.level);
        std::vector<std::pair<std::string, Bytes>> extra;
        if (entries) extra.push_back({"PLTE", palette(entries)});
        // What the two steps leave after 36, 46 or 47: the reference inflater's scanlines
        // through the pixel stage's own operations.
        quorv::PngImageInfo info;
        info.width = b.header.width;
        info.height = b.header.height;
        info.bitDepth = b.header.depth;
        info.colourType = b.header.colourType;
        info.interlaceMethod = b.header.interlace;
        const Bytes plte = palette(entries);
        for (unsigned k = 0; k < entries; ++k)
            info.palette.insert(info.palette.end(),
                                {plte[3 * k], plte[3 * k + 1], plte[3 * k + 2], 255});
        auto twoSteps = [&](const Bytes& z, bool rgba) {
            quorv::test::ReferenceInflater inflater;
            Bytes data, out;
            inflater.inflate(data, z);
            if (quorv::reconstructPngPixels(info, data, out) == 0 && rgba &&
                !(info.colourType == 6 && info.bitDepth == 8))
                quorv::convertPngToRgba(info, out);
            return out;
        };
        // Outputs that the decode is handed: a marker byte, and a buffer of the RGBA size from an
        // earlier image, which smaller pixels take in place.
        const Bytes earlier(std::size_t(4) * b.header.width * b.header.height, 0xCD);
        auto check = [&](const Bytes& z, const std::string& how) {
            SCOPED_TRACE(how);
            Bytes file = startPng(b.header);
            for (const auto& [type, data] : extra) addChunk(file, type, data);
            addChunk(file, "IDAT", z);
            addChunk(file, "IEND", {});
            for (bool rgba : {false, true}) {
                const int expected = referenceResult(b.header, z, entries, rgba);
                for (const Bytes& given : {Bytes{0xAB}, earlier}) {
                    Decoded d;
                    d.out = given;
                    d.error =
                        decodePngImage(d.out, d.width, d.height, file.data(), file.size(), rgba);
                    ASSERT_EQ(d.error, expected)
                        << (rgba ? "RGBA" : "raw") << ", output of " << given.size();
                    if (expected == quorv::kPngErrorFilterType ||
                        expected == quorv::kPngErrorPaletteIndex ||
                        expected == quorv::kPngErrorPaletteIndexLowDepth) {
                        ASSERT_EQ(d.out, twoSteps(z, rgba)) << (rgba ? "RGBA" : "raw");
                    } else if (expected != 0) {
                        ASSERT_EQ(d.out, given) << (rgba ? "RGBA" : "raw");
                    }
                    ++compared;
                }
            }
        };
        // Whole streams of scanlines cut short: rows in order decide between 36 and 90.
        for (std::size_t cut = 0; cut < scan.size(); ++cut) {
            check(zlibCompress(Bytes(scan.begin(), scan.begin() + cut), b.level),
                  "scanlines cut to " + std::to_string(cut));
        }
        for (std::size_t cut = 2; cut < stream.size(); ++cut) {
            check(Bytes(stream.begin(), stream.begin() + cut), "cut to " + std::to_string(cut));
        }
        for (std::size_t at = 2; at < stream.size(); ++at) {
            for (unsigned char mask : {0x01, 0x5A, 0xFF}) {
                Bytes z = stream;
                z[at] ^= mask;
                check(z, "byte " + std::to_string(at) + " ^ " + std::to_string(mask));
            }
        }
    }
    EXPECT_GT(compared, 5000u);
}

TEST(PngDecoderErrors, ABadFilterTypeInsideShortDataGives36) {
    // Row 2 of 6 is bad; the data ends inside row 4: rows 0 and 1 are reconstructed, as
    // when the data is whole.
    const Header h{5, 6, 8, 0};
    Bytes scan = scanlines(randomSamples(h, 9), 1);
    scan[2 * 6] = 5;
    const Decoded whole = decodeScanlines(h, scan);
    ASSERT_EQ(whole.error, quorv::kPngErrorFilterType);
    for (bool rgba : {false, true}) {
        const Decoded cut = decodeScanlines(h, Bytes(scan.begin(), scan.begin() + 4 * 6 + 3), rgba);
        EXPECT_EQ(cut.error, quorv::kPngErrorFilterType);
        EXPECT_EQ(cut.out, whole.out);
        // With the bad row past the data's end, the data is short.
        const Decoded shorter = decodeScanlines(h, Bytes(scan.begin(), scan.begin() + 2 * 6), rgba);
        EXPECT_EQ(shorter.error, quorv::kPngErrorDataTooShort);
        EXPECT_EQ(shorter.out, Bytes{0xAB});
    }
}

TEST(PngDecoderErrors, DataPastTheScanlinesIsDecodedForItsErrorsOnly) {
    const Header h{7, 5, 8, 2};
    const Bytes scan = scanlines(randomSamples(h, 4), 0);
    const Decoded plain = decodeScanlines(h, scan, true);
    ASSERT_EQ(plain.error, 0);
    for (std::size_t extra : {std::size_t(1), std::size_t(2), std::size_t(70000)}) {
        SCOPED_TRACE(extra);
        Bytes longer = scan;
        longer.resize(scan.size() + extra, 0x33);
        for (bool rgba : {false, true}) {
            const Decoded d = decodeScanlines(h, longer, rgba);
            EXPECT_EQ(d.error, 0);
            EXPECT_EQ(d.out, decodeScanlines(h, scan, rgba).out);
        }
    }
    // A stored block of the scanlines and 100 more bytes, then a block of type 3: the bytes
    // past the need are not kept, but the stream after them still fails.
    quorv::test::BitWriter w;
    Bytes stored = scan;
    stored.resize(scan.size() + 100, 1);
    w.header(false, 0).align();
    w.byte((unsigned char)stored.size()).byte((unsigned char)(stored.size() >> 8));
    w.byte((unsigned char)~stored.size()).byte((unsigned char)(~stored.size() >> 8));
    w.bytes(stored);
    w.header(true, 3);
    Bytes png = startPng(h);
    addChunk(png, "IDAT", w.stream());
    addChunk(png, "IEND", {});
    EXPECT_EQ(decode(png, true).error, 20);
}

// ---- PngSuite -------------------------------------------------------------------------

Bytes readFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

std::vector<std::string> suiteFiles() {
    std::vector<std::string> names;
    if (DIR* dir = opendir(QUORV_PNGSUITE_DIR)) {
        while (const dirent* e = readdir(dir)) {
            const std::string name = e->d_name;
            if (name.size() > 4 && name.compare(name.size() - 4, 4, ".png") == 0)
                names.push_back(name);
        }
        closedir(dir);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// The raw rows of libpng as this decoder lays them out (sub-byte rows joined into one
// bit stream).
Bytes libpngRawAsStream(const LibpngResult& r) {
    const unsigned channels = channelsOf(r.colourType);
    const unsigned bpp = r.bitDepth * channels;
    if (bpp >= 8) return r.pixels;
    BitWriter w;
    for (std::uint32_t y = 0; y < r.height; ++y) {
        const unsigned char* row = r.pixels.data() + r.rowStarts[y];
        for (std::uint64_t bit = 0; bit < std::uint64_t(r.width) * bpp; ++bit) {
            w.put((row[bit / 8] >> (7 - bit % 8)) & 1, 1);
        }
    }
    return w.bytes;
}

TEST(PngSuite, MatchesLibpng) {
    // Files that libpng refuses, with the number this decoder gives them. 0: this decoder
    // reads them (it checks no CRC) and must match libpng with its CRC checks off.
    const std::map<std::string, int> refused = {
        {"xc1n0g08.png", 31},  // colour type 1
        {"xc9n2c08.png", 31},  // colour type 9
        {"xcrn0g04.png", 28},  // CR bytes added: the signature is broken
        {"xlfn0g04.png", 28},  // LF bytes added: the signature is broken
        {"xs1n0g01.png", 28},  // signature byte 1 with its top bit cleared
        {"xs2n0g01.png", 28},  // signature byte 2 a 'Q'
        {"xs4n0g01.png", 28},  // signature byte 4 in lowercase
        {"xs7n0g01.png", 28},  // signature byte 7 a space instead of control-Z
        {"xd0n2c08.png", 37},  // bit depth 0
        {"xd3n2c08.png", 37},  // bit depth 3
        {"xd9n2c08.png", 37},  // bit depth 99
        {"xdtn0g01.png", 53},  // no IDAT chunk
        {"xcsn0g01.png", 0},   // IDAT with a wrong CRC
        {"xhdn0g08.png", 0},   // IHDR with a wrong CRC
    };
    const std::vector<std::string> names = suiteFiles();
    ASSERT_GE(names.size(), 175u) << "PngSuite not found at " << QUORV_PNGSUITE_DIR;
    std::size_t compared = 0;
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        const Bytes file = readFile(std::string(QUORV_PNGSUITE_DIR) + "/" + name);
        const Decoded rgba = decode(file, true);
        LibpngResult ref = decodeWithLibpng(file, true);
        const auto known = refused.find(name);
        if (!ref.ok) {
            ASSERT_NE(known, refused.end()) << "libpng refuses a file this test does not list";
            EXPECT_EQ(rgba.error, known->second);
            if (known->second != 0) continue;
            ref = decodeWithLibpng(file, true, true);
            ASSERT_TRUE(ref.ok);
        } else {
            EXPECT_EQ(known, refused.end()) << "listed as refused, yet libpng decodes it";
        }
        ASSERT_EQ(rgba.error, 0);
        EXPECT_EQ(rgba.width, ref.width);
        EXPECT_EQ(rgba.height, ref.height);
        EXPECT_TRUE(rgba.out == ref.pixels) << "RGBA differs from libpng";

        // Without conversion: 16-bit samples big-endian, palette indices as stored.
        const LibpngResult refRaw = decodeWithLibpng(file, false, true);
        ASSERT_TRUE(refRaw.ok);
        const Decoded raw = decode(file, false);
        ASSERT_EQ(raw.error, 0);
        EXPECT_TRUE(raw.out == libpngRawAsStream(refRaw)) << "raw samples differ from libpng";
        ++compared;
    }
    EXPECT_GE(compared, 160u);
}

}  // namespace
