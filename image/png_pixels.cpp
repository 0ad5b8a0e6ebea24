// The pixel stage of the PNG decoder: unfiltering, Adam7 de-interlacing and the
// conversion to 8-bit RGBA.
//
// The row kernels are specialised by bytes per pixel (1, 2, 3, 4, 6 or 8, the only values
// PNG has), because the Average and Paeth rows carry a dependency from each pixel to the
// next and dominate the time spent here.
//
// Where the pixels go:
// - reconstructPngPixels: straight into the output at 8 bits per pixel or more (the row
//   above is the output's previous row), through two row buffers otherwise and for Adam7;
// - reconstructPngPixelsInPlace (the decoder without conversion): non-interlaced rows of 8
//   bits per pixel or more are unfiltered within the scanline buffer, which becomes the
//   output, so that no second image-sized buffer is touched;
// - decodePngPixelsToRgba (the decoder with conversion): rows of 8 bits per pixel or more
//   are unfiltered into a row buffer and converted from there while they are in cache.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <type_traits>
#include <utility>
#include <vector>

#if defined(__SSE2__) && defined(__x86_64__)
#include <emmintrin.h>
#define QUORV_PNG_SSE2 1
#endif

#include "image/png_decoder.h"
#include "image/png_layout.h"
#include "image/png_pixels.h"

namespace quorv {
namespace {

using Byte = unsigned char;

// ---- Unfiltering one row -------------------------------------------------------------
// x: the filtered bytes, d: where the reconstructed bytes go, p: the reconstructed row
// above, or null for the first row of an image or a pass (every byte above is 0 then).
// n is a multiple of N. d may lie before x in the same buffer (rows compacted in place):
// every kernel goes through the pixels in increasing order and writes a pixel only after
// reading its filtered bytes, so what it overwrites has always been read already.

inline Byte paethPredictor(int a, int b, int c) {
    const int pa = std::abs(b - c);          // |p - a| with p = a + b - c
    const int pb = std::abs(a - c);          // |p - b|
    const int pc = std::abs(a + b - 2 * c);  // |p - c|
    if (pa <= pb && pa <= pc) return Byte(a);
    return Byte(pb <= pc ? b : c);
}

template <unsigned N>
void unfilterSub(const Byte* x, Byte* d, std::size_t n) {
    if (n == 0) return;
    for (unsigned k = 0; k < N; ++k) d[k] = x[k];
    for (std::size_t i = N; i < n; ++i) d[i] = Byte(x[i] + d[i - N]);
}

void unfilterUp(const Byte* x, Byte* d, const Byte* p, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) d[i] = Byte(x[i] + p[i]);
}

template <unsigned N>
void unfilterAverageFirst(const Byte* x, Byte* d, std::size_t n) {
    if (n == 0) return;
    for (unsigned k = 0; k < N; ++k) d[k] = x[k];
    for (std::size_t i = N; i < n; ++i) d[i] = Byte(x[i] + (d[i - N] >> 1));
}

template <unsigned N>
void unfilterAverageScalar(const Byte* x, Byte* d, const Byte* p, std::size_t n) {
    if (n == 0) return;
    for (unsigned k = 0; k < N; ++k) d[k] = Byte(x[k] + (p[k] >> 1));
    for (std::size_t i = N; i < n; ++i) d[i] = Byte(x[i] + ((d[i - N] + p[i]) >> 1));
}

template <unsigned N>
void unfilterPaethScalar(const Byte* x, Byte* d, const Byte* p, std::size_t n) {
    if (n == 0) return;
    for (unsigned k = 0; k < N; ++k) d[k] = Byte(x[k] + p[k]);  // a = c = 0: the predictor is b
    for (std::size_t i = N; i < n; ++i)
        d[i] = Byte(x[i] + paethPredictor(d[i - N], p[i], p[i - N]));
}

#ifdef QUORV_PNG_SSE2
// One pixel of N bytes at a time in the low lanes of a register; the loads and stores
// touch exactly N bytes, so the last pixel of a buffer is handled like any other.
// Pixels of 3 and 6 bytes are put together from loads of 2 and 4 bytes: a memcpy of 3 bytes
// into a 64-bit value goes through the stack, and the wide reload that follows stalls.
template <typename T>
inline T loadBytes(const Byte* s) {
    T v;
    std::memcpy(&v, s, sizeof v);
    return v;
}

template <typename T>
inline void storeBytes(Byte* s, T v) {
    std::memcpy(s, &v, sizeof v);
}

template <unsigned N>
inline __m128i loadPixel(const Byte* s) {
    if constexpr (N == 2) {
        return _mm_cvtsi32_si128(int(loadBytes<std::uint16_t>(s)));
    } else if constexpr (N == 3) {
        return _mm_cvtsi32_si128(int(loadBytes<std::uint16_t>(s) | unsigned(s[2]) << 16));
    } else if constexpr (N == 4) {
        return _mm_cvtsi32_si128(int(loadBytes<std::uint32_t>(s)));
    } else if constexpr (N == 6) {
        const std::uint64_t v =
            loadBytes<std::uint32_t>(s) | std::uint64_t(loadBytes<std::uint16_t>(s + 4)) << 32;
        return _mm_cvtsi64_si128(static_cast<long long>(v));
    } else {
        static_assert(N == 8, "pixels of 2, 3, 4, 6 or 8 bytes");
        return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(s));
    }
}

template <unsigned N>
inline void storePixel(Byte* s, __m128i v) {
    if constexpr (N == 2) {
        storeBytes(s, std::uint16_t(_mm_cvtsi128_si32(v)));
    } else if constexpr (N == 3) {
        const unsigned r = unsigned(_mm_cvtsi128_si32(v));
        storeBytes(s, std::uint16_t(r));
        s[2] = Byte(r >> 16);
    } else if constexpr (N == 4) {
        storeBytes(s, std::uint32_t(_mm_cvtsi128_si32(v)));
    } else if constexpr (N == 6) {
        const std::uint64_t r = static_cast<std::uint64_t>(_mm_cvtsi128_si64(v));
        storeBytes(s, std::uint32_t(r));
        storeBytes(s + 4, std::uint16_t(r >> 32));
    } else {
        _mm_storel_epi64(reinterpret_cast<__m128i*>(s), v);
    }
}

template <unsigned N>
void unfilterAverageSse2(const Byte* x, Byte* d, const Byte* p, std::size_t n) {
    const __m128i one = _mm_set1_epi8(1);
    __m128i a = _mm_setzero_si128();
    for (std::size_t i = 0; i < n; i += N) {
        const __m128i b = loadPixel<N>(p + i);
        // floor((a + b) / 2): the rounding-up average less the dropped low bit
        const __m128i avg =
            _mm_sub_epi8(_mm_avg_epu8(a, b), _mm_and_si128(_mm_xor_si128(a, b), one));
        a = _mm_add_epi8(loadPixel<N>(x + i), avg);
        storePixel<N>(d + i, a);
    }
}

inline __m128i abs16(__m128i v) {
    return _mm_max_epi16(v, _mm_sub_epi16(_mm_setzero_si128(), v));
}

inline __m128i select16(__m128i mask, __m128i ifSet, __m128i ifClear) {
    return _mm_or_si128(_mm_and_si128(mask, ifSet), _mm_andnot_si128(mask, ifClear));
}

template <unsigned N>
void unfilterPaethSse2(const Byte* x, Byte* d, const Byte* p, std::size_t n) {
    const __m128i zero = _mm_setzero_si128();
    __m128i a = zero;  // samples widened to 16 bits
    __m128i c = zero;
    for (std::size_t i = 0; i < n; i += N) {
        const __m128i b = _mm_unpacklo_epi8(loadPixel<N>(p + i), zero);
        const __m128i bc = _mm_sub_epi16(b, c);
        const __m128i ac = _mm_sub_epi16(a, c);
        const __m128i pa = abs16(bc);
        const __m128i pb = abs16(ac);
        const __m128i pc = abs16(_mm_add_epi16(bc, ac));
        // b unless pb > pc; then a unless pa > min(pb, pc): ties go to a, then b
        const __m128i nearer = select16(_mm_cmpgt_epi16(pb, pc), c, b);
        const __m128i pred = select16(_mm_cmpgt_epi16(pa, _mm_min_epi16(pb, pc)), nearer, a);
        const __m128i sum = _mm_add_epi8(loadPixel<N>(x + i), _mm_packus_epi16(pred, zero));
        storePixel<N>(d + i, sum);
        a = _mm_unpacklo_epi8(sum, zero);
        c = b;
    }
}
#endif

template <unsigned N>
void unfilterAverage(const Byte* x, Byte* d, const Byte* p, std::size_t n) {
#ifdef QUORV_PNG_SSE2
    if constexpr (N >= 2) {
        unfilterAverageSse2<N>(x, d, p, n);
        return;
    }
#endif
    unfilterAverageScalar<N>(x, d, p, n);
}

template <unsigned N>
void unfilterPaeth(const Byte* x, Byte* d, const Byte* p, std::size_t n) {
#ifdef QUORV_PNG_SSE2
    if constexpr (N >= 2) {
        unfilterPaethSse2<N>(x, d, p, n);
        return;
    }
#endif
    unfilterPaethScalar<N>(x, d, p, n);
}

// filterType is at most 4 here.
template <unsigned N>
void unfilterRow(unsigned filterType, const Byte* x, Byte* d, const Byte* p, std::size_t n) {
    switch (filterType) {
        case 0:
            std::memmove(d, x, n);
            break;
        case 1:
            unfilterSub<N>(x, d, n);
            break;
        case 2:
            if (p)
                unfilterUp(x, d, p, n);
            else
                std::memmove(d, x, n);
            break;
        case 3:
            if (p)
                unfilterAverage<N>(x, d, p, n);
            else
                unfilterAverageFirst<N>(x, d, n);
            break;
        default:
            if (p)
                unfilterPaeth<N>(x, d, p, n);
            else
                unfilterSub<N>(x, d, n);  // b = c = 0: the predictor is a
            break;
    }
}

using RowUnfilter = void (*)(unsigned, const Byte*, Byte*, const Byte*, std::size_t);

// Calls pick with the bytes per pixel as a compile-time constant, so that each
// specialised loop is chosen once per image rather than per row. Bit depths below 8
// work a byte at a time.
template <typename Pick>
auto specialisedFor(unsigned bytesPerPixel, Pick pick) {
    switch (bytesPerPixel) {
        case 2:
            return pick(std::integral_constant<unsigned, 2>{});
        case 3:
            return pick(std::integral_constant<unsigned, 3>{});
        case 4:
            return pick(std::integral_constant<unsigned, 4>{});
        case 6:
            return pick(std::integral_constant<unsigned, 6>{});
        case 8:
            return pick(std::integral_constant<unsigned, 8>{});
        default:
            return pick(std::integral_constant<unsigned, 1>{});
    }
}

RowUnfilter rowUnfilterFor(unsigned bytesPerPixel) {
    return specialisedFor(bytesPerPixel, [](auto n) -> RowUnfilter { return unfilterRow<n()>; });
}

// ---- Placing rows and pixels ---------------------------------------------------------

// Appends the first `bits` bits of `row` to the raw bit stream at bit `bitPos`. The
// stream is zero from bitPos on, so every byte can be ORed into.
void appendBits(Byte* raw, std::uint64_t bitPos, const Byte* row, std::uint64_t bits) {
    const std::size_t fullBytes = std::size_t(bits / 8);
    const unsigned tail = unsigned(bits % 8);
    Byte* dst = raw + std::size_t(bitPos / 8);
    const unsigned shift = unsigned(bitPos % 8);
    if (shift == 0) {
        std::memcpy(dst, row, fullBytes);
        if (tail) dst[fullBytes] = Byte(row[fullBytes] & (0xFF00u >> tail));
        return;
    }
    for (std::size_t k = 0; k < fullBytes; ++k) {
        const unsigned v = row[k];
        dst[k] |= Byte(v >> shift);
        dst[k + 1] = Byte(v << (8 - shift));  // byte k + 1 holds bits of this row only so far
    }
    if (tail) {
        const unsigned v = row[fullBytes] & (0xFF00u >> tail);
        dst[fullBytes] |= Byte(v >> shift);
        if (shift + tail > 8) dst[fullBytes + 1] = Byte(v << (8 - shift));
    }
}

template <unsigned N>
void scatterPixels(const Byte* row, std::size_t count, Byte* dst, std::size_t step) {
    for (std::size_t j = 0; j < count; ++j) std::memcpy(dst + j * step, row + j * N, N);
}

using PixelScatter = void (*)(const Byte*, std::size_t, Byte*, std::size_t);

PixelScatter pixelScatterFor(unsigned bytesPerPixel) {
    return specialisedFor(bytesPerPixel, [](auto n) -> PixelScatter { return scatterPixels<n()>; });
}

// Sets the `count` samples of a pass row, `depth` bits each, into the raw bit stream: the
// first at bit `firstBit`, each next one `bitStep` bits further on.
void scatterSamples(const Byte* row, std::size_t count, unsigned depth, Byte* raw,
                    std::uint64_t firstBit, std::uint64_t bitStep) {
    const unsigned mask = (1u << depth) - 1;
    std::uint64_t bit = firstBit;
    for (std::size_t j = 0; j < count; ++j, bit += bitStep) {
        const std::size_t srcBit = j * depth;
        const unsigned s = (row[srcBit / 8] >> (8 - depth - srcBit % 8)) & mask;
        raw[std::size_t(bit / 8)] |= Byte(s << (8 - depth - unsigned(bit % 8)));
    }
}

// ---- The conversion to RGBA ----------------------------------------------------------

inline void putRgba(Byte* o, unsigned r, unsigned g, unsigned b, unsigned a) {
    o[0] = Byte(r);
    o[1] = Byte(g);
    o[2] = Byte(b);
    o[3] = Byte(a);
}

inline unsigned be16(const Byte* s) {
    return unsigned(s[0]) << 8 | s[1];
}

// Converts runs of pixels of one image to RGBA. A run starts on a byte boundary; below 8
// bits per pixel its samples follow one another from the run's first bit. Colour types 0
// and 3 up to 8 bits go through a table of 2^depth RGBA values, of which palette indices
// are valid only below the number of entries.
class RgbaConverter {
public:
    explicit RgbaConverter(const PngImageInfo& info)
        : colourType_(info.colourType),
          depth_(info.bitDepth),
          key_(info.hasColourKey),
          keyRed_(info.colourKeyRed),
          keyGreen_(info.colourKeyGreen),
          keyBlue_(info.colourKeyBlue) {
        if (depth_ > 8 || (colourType_ != 0 && colourType_ != 3)) return;
        const unsigned values = 1u << depth_;
        if (colourType_ == 3) {
            valid_ = unsigned(std::min<std::size_t>(info.palette.size() / 4, values));
            for (unsigned k = 0; k < valid_; ++k) std::memcpy(table_[k], &info.palette[4 * k], 4);
        } else {
            valid_ = values;
            for (unsigned s = 0; s < values; ++s) {
                const unsigned g = s * 255 / (values - 1);
                putRgba(table_[s], g, g, g, key_ && s == keyRed_ ? 0 : 255);
            }
        }
    }

    // The failure for an index beyond the palette.
    int paletteError() const { return depth_ == 8 ? 46 : 47; }

    // Converts `count` pixels; returns how many were converted before the first index
    // beyond the palette (`count` when there is none).
    std::size_t run(const Byte* src, std::size_t count, Byte* o) const {
        if (colourType_ == 0 || colourType_ == 3) {
            return depth_ == 8  ? runTable8(src, count, o)
                   : depth_ < 8 ? runTableBits(src, count, o)
                                : runGrey16(src, count, o);
        }
        if (depth_ == 8) {
            switch (colourType_) {
                case 2:
                    runRgb8(src, count, o);
                    break;
                case 4:
                    runGreyAlpha8(src, count, o);
                    break;
                default:
                    std::memcpy(o, src, 4 * count);
                    break;
            }
        } else {
            switch (colourType_) {
                case 2:
                    runRgb16(src, count, o);
                    break;
                case 4:
                    runGreyAlpha16(src, count, o);
                    break;
                default:
                    runRgba16(src, count, o);
                    break;
            }
        }
        return count;
    }

private:
    std::size_t runTable8(const Byte* src, std::size_t count, Byte* o) const {
        if (valid_ == 256) {
            for (std::size_t i = 0; i < count; ++i) std::memcpy(o + 4 * i, table_[src[i]], 4);
            return count;
        }
        for (std::size_t i = 0; i < count; ++i) {
            if (src[i] >= valid_) return i;
            std::memcpy(o + 4 * i, table_[src[i]], 4);
        }
        return count;
    }

    std::size_t runTableBits(const Byte* src, std::size_t count, Byte* o) const {
        const unsigned perByte = 8 / depth_;
        const unsigned mask = (1u << depth_) - 1;
        std::size_t i = 0;
        for (std::size_t byte = 0; i < count; ++byte) {
            const unsigned v = src[byte];
            for (unsigned k = 0; k < perByte && i < count; ++k, ++i) {
                const unsigned s = (v >> (8 - depth_ * (k + 1))) & mask;
                if (s >= valid_) return i;
                std::memcpy(o + 4 * i, table_[s], 4);
            }
        }
        return count;
    }

    void runRgb8(const Byte* src, std::size_t count, Byte* o) const {
        if (!key_) {
            for (std::size_t i = 0; i < count; ++i, src += 3, o += 4)
                putRgba(o, src[0], src[1], src[2], 255);
            return;
        }
        for (std::size_t i = 0; i < count; ++i, src += 3, o += 4) {
            const bool clear = src[0] == keyRed_ && src[1] == keyGreen_ && src[2] == keyBlue_;
            putRgba(o, src[0], src[1], src[2], clear ? 0 : 255);
        }
    }

    static void runGreyAlpha8(const Byte* src, std::size_t count, Byte* o) {
        for (std::size_t i = 0; i < count; ++i, src += 2, o += 4)
            putRgba(o, src[0], src[0], src[0], src[1]);
    }

    std::size_t runGrey16(const Byte* src, std::size_t count, Byte* o) const {
        for (std::size_t i = 0; i < count; ++i, src += 2, o += 4) {
            putRgba(o, src[0], src[0], src[0], key_ && be16(src) == keyRed_ ? 0 : 255);
        }
        return count;
    }

    void runRgb16(const Byte* src, std::size_t count, Byte* o) const {
        for (std::size_t i = 0; i < count; ++i, src += 6, o += 4) {
            const bool clear = key_ && be16(src) == keyRed_ && be16(src + 2) == keyGreen_ &&
                               be16(src + 4) == keyBlue_;
            putRgba(o, src[0], src[2], src[4], clear ? 0 : 255);
        }
    }

    static void runGreyAlpha16(const Byte* src, std::size_t count, Byte* o) {
        for (std::size_t i = 0; i < count; ++i, src += 4, o += 4)
            putRgba(o, src[0], src[0], src[0], src[2]);
    }

    static void runRgba16(const Byte* src, std::size_t count, Byte* o) {
        for (std::size_t i = 0; i < count; ++i, src += 8, o += 4)
            putRgba(o, src[0], src[2], src[4], src[6]);
    }

    unsigned colourType_;
    unsigned depth_;
    bool key_;
    unsigned keyRed_, keyGreen_, keyBlue_;
    unsigned valid_ = 0;
    Byte table_[256][4] = {};
};

// The direct path of decodePngImage for images of 8 bits per pixel or more: each row is
// unfiltered into a row buffer and converted from there, so that the raw image is never
// built. Any failure returns -1 after touching nothing but `out`'s contents; the caller
// then runs the two-step path, which leaves exactly the state its failures define.
int decodeRowsToRgba(const PngImageInfo& info, const PngLayout& layout,
                     const std::vector<unsigned char>& scanlines, std::vector<unsigned char>& out) {
    const RgbaConverter converter(info);
    const RowUnfilter unfilter = rowUnfilterFor(layout.bytesPerPixel);
    const std::size_t width = info.width;
    const std::size_t rowBytes = std::size_t(layout.rowBytes);
    if (rowBytes == 0) return -1;  // width 0: only filter-type bytes, left to the two steps
    out.assign(std::size_t(layout.rgbaBytes), 0);
    std::vector<Byte> rows(2 * std::size_t(layout.longestRowBytes));
    const Byte* src = scanlines.data();

    if (info.interlaceMethod == 0) {
        Byte* current = rows.data();
        Byte* previous = rows.data() + std::size_t(layout.longestRowBytes);
        const Byte* above = nullptr;
        Byte* dst = out.data();
        for (std::size_t y = 0; y < info.height; ++y, src += rowBytes + 1, dst += 4 * width) {
            if (src[0] > 4) return -1;
            unfilter(src[0], src + 1, current, above, rowBytes);
            if (converter.run(current, width, dst) != width) return -1;
            above = current;
            std::swap(current, previous);
        }
        return 0;
    }

    std::vector<Byte> passRgba(4 * std::size_t(layout.longestRowPixels));
    for (const Adam7Pass& pass : kAdam7Passes) {
        const std::size_t passWidth =
            (width + pass.columnStep - 1 - pass.startColumn) / pass.columnStep;
        const std::size_t passHeight =
            (std::size_t(info.height) + pass.rowStep - 1 - pass.startRow) / pass.rowStep;
        if (passWidth == 0 || passHeight == 0) continue;
        const std::size_t passRowBytes = passWidth * layout.bytesPerPixel;
        Byte* current = rows.data();
        Byte* previous = rows.data() + std::size_t(layout.longestRowBytes);
        const Byte* above = nullptr;
        for (std::size_t y = 0; y < passHeight; ++y, src += passRowBytes + 1) {
            if (src[0] > 4) return -1;
            unfilter(src[0], src + 1, current, above, passRowBytes);
            if (converter.run(current, passWidth, passRgba.data()) != passWidth) return -1;
            const std::size_t imageRow = pass.startRow + y * pass.rowStep;
            Byte* dst = out.data() + 4 * (width * imageRow + pass.startColumn);
            scatterPixels<4>(passRgba.data(), passWidth, dst, 4 * std::size_t(pass.columnStep));
            above = current;
            std::swap(current, previous);
        }
    }
    return 0;
}

}  // namespace

int reconstructPngPixels(const PngImageInfo& info, const std::vector<unsigned char>& scanlines,
                         std::vector<unsigned char>& out) {
    const PngLayout layout = computePngLayout(info);
    // Never read past the inflated data; the caller has kept every size below the ceiling.
    if (scanlines.size() < layout.scanlineBytes) return kPngErrorDataTooShort;
    out.assign(std::size_t(layout.rawBytes), 0);

    const unsigned bpp = layout.bitsPerPixel;
    const unsigned pixelBytes = layout.bytesPerPixel;
    const RowUnfilter unfilter = rowUnfilterFor(pixelBytes);
    const Byte* src = scanlines.data();
    const std::size_t width = info.width;

    if (info.interlaceMethod == 0) {
        const std::size_t rowBytes = std::size_t(layout.rowBytes);
        const std::size_t height = info.height;
        if (rowBytes == 0) {  // width 0: each row is its filter-type byte alone
            for (std::size_t y = 0; y < height; ++y) {
                if (src[y] > 4) return 36;
            }
            return 0;
        }
        if (bpp >= 8) {
            Byte* dst = out.data();
            const Byte* above = nullptr;
            for (std::size_t y = 0; y < height; ++y, src += rowBytes + 1) {
                if (src[0] > 4) return 36;
                unfilter(src[0], src + 1, dst, above, rowBytes);
                above = dst;
                dst += rowBytes;
            }
            return 0;
        }
        std::vector<Byte> rows(2 * std::size_t(layout.longestRowBytes));
        Byte* current = rows.data();
        Byte* previous = rows.data() + std::size_t(layout.longestRowBytes);
        const Byte* above = nullptr;
        const std::uint64_t rowBits = std::uint64_t(width) * bpp;
        for (std::size_t y = 0; y < height; ++y, src += rowBytes + 1) {
            if (src[0] > 4) return 36;
            unfilter(src[0], src + 1, current, above, rowBytes);
            appendBits(out.data(), y * rowBits, current, rowBits);
            above = current;
            std::swap(current, previous);
        }
        return 0;
    }

    // Adam7: every pass goes through the two row buffers, then its pixels are placed.
    std::vector<Byte> rows(2 * std::size_t(layout.longestRowBytes));
    const PixelScatter scatter = pixelScatterFor(pixelBytes);
    for (const Adam7Pass& pass : kAdam7Passes) {
        const std::size_t passWidth =
            (width + pass.columnStep - 1 - pass.startColumn) / pass.columnStep;
        const std::size_t passHeight =
            (std::size_t(info.height) + pass.rowStep - 1 - pass.startRow) / pass.rowStep;
        if (passWidth == 0 || passHeight == 0) continue;
        const std::size_t passRowBytes = std::size_t(pngRowBytes(passWidth, bpp));
        Byte* current = rows.data();
        Byte* previous = rows.data() + std::size_t(layout.longestRowBytes);
        const Byte* above = nullptr;
        for (std::size_t y = 0; y < passHeight; ++y, src += passRowBytes + 1) {
            if (src[0] > 4) return 36;
            unfilter(src[0], src + 1, current, above, passRowBytes);
            const std::size_t imageRow = pass.startRow + y * pass.rowStep;
            const std::size_t firstPixel = width * imageRow + pass.startColumn;
            if (bpp >= 8) {
                scatter(current, passWidth, out.data() + pixelBytes * firstPixel,
                        std::size_t(pixelBytes) * pass.columnStep);
            } else {
                scatterSamples(current, passWidth, bpp, out.data(), std::uint64_t(firstPixel) * bpp,
                               std::uint64_t(bpp) * pass.columnStep);
            }
            above = current;
            std::swap(current, previous);
        }
    }
    return 0;
}

int reconstructPngPixelsInPlace(const PngImageInfo& info, std::vector<unsigned char>& scanlines,
                                std::vector<unsigned char>& out) {
    const PngLayout layout = computePngLayout(info);
    if (info.interlaceMethod != 0 || layout.bitsPerPixel < 8 || layout.rowBytes == 0) {
        return reconstructPngPixels(info, scanlines, out);
    }
    if (scanlines.size() < layout.scanlineBytes) return kPngErrorDataTooShort;
    // Row y moves from y * (row bytes + 1) + 1 to y * row bytes as it is unfiltered: never
    // past its own filtered bytes, and the row above is already in its final place.
    const RowUnfilter unfilter = rowUnfilterFor(layout.bytesPerPixel);
    const std::size_t rowBytes = std::size_t(layout.rowBytes);
    Byte* base = scanlines.data();
    int result = 0;
    std::size_t y = 0;
    for (; y < info.height; ++y) {
        const Byte* src = base + y * (rowBytes + 1);
        const unsigned filterType = src[0];
        if (filterType > 4) {
            result = 36;
            break;
        }
        Byte* dst = base + y * rowBytes;
        unfilter(filterType, src + 1, dst, y == 0 ? nullptr : dst - rowBytes, rowBytes);
    }
    scanlines.resize(std::size_t(layout.rawBytes));  // smaller: the buffer stays where it is
    if (result != 0)
        std::fill(scanlines.begin() + std::ptrdiff_t(y * rowBytes), scanlines.end(), 0);
    out.swap(scanlines);
    return result;
}

int convertPngToRgba(const PngImageInfo& info, std::vector<unsigned char>& out) {
    // The raw image moves aside rather than being copied; `out` gets a buffer of its own.
    std::vector<Byte> raw;
    raw.swap(out);
    const PngLayout layout = computePngLayout(info);
    const std::size_t pixels = std::size_t(layout.rgbaBytes / 4);
    out.assign(std::size_t(layout.rgbaBytes), 0);
    if (pixels == 0) return 0;
    const RgbaConverter converter(info);
    // The raw image is one run: below 8 bits per pixel its rows are one bit stream.
    return converter.run(raw.data(), pixels, out.data()) == pixels ? 0 : converter.paletteError();
}

int decodePngPixelsToRgba(const PngImageInfo& info, const std::vector<unsigned char>& scanlines,
                          std::vector<unsigned char>& out) {
    const PngLayout layout = computePngLayout(info);
    if (scanlines.size() < layout.scanlineBytes) return kPngErrorDataTooShort;
    if (layout.bitsPerPixel >= 8 && decodeRowsToRgba(info, layout, scanlines, out) == 0) return 0;
    const int result = reconstructPngPixels(info, scanlines, out);
    return result != 0 ? result : convertPngToRgba(info, out);
}

}  // namespace quorv
