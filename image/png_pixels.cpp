// The pixel stage of the PNG decoder: unfiltering, Adam7 de-interlacing and the
// conversion to 8-bit RGBA.
//
// The row kernels are specialised by bytes per pixel (1, 2, 3, 4, 6 or 8, the only values
// PNG has), because the Average and Paeth rows carry a dependency from each pixel to the
// next and dominate the time spent here.
//
// Where the pixels go, so that a decode holds no more than the scanlines and the output,
// or the output alone:
// - decodePngStreamToRgba (the decoder with conversion, for Adam7 images, pixels of 4 bytes
//   or more, and fresh outputs): the rows come straight from the inflater's window, and
//   are unfiltered and converted into the output as they come; no scanline buffer is held.
//   A failure of the rows sends the decoder to the two steps;
// - reconstructPngPixels: straight into the output at 8 bits per pixel or more (the row
//   above is the output's previous row), through two row buffers otherwise and for Adam7;
// - reconstructPngPixelsInPlace (the decoder without conversion, and 8-bit RGBA):
//   non-interlaced rows of 8 bits per pixel or more are unfiltered within the scanline
//   buffer, which becomes the output;
// - decodePngPixelsToRgba (the decoder with conversion, the rest): each row is unfiltered into a
// row
//   buffer and converted from there while it is in cache, into the output, or, when a pixel
//   takes at least as many bytes as its RGBA (16-bit images but greyscale), into the front
//   of the scanline buffer itself, which then becomes the output. Only a failure builds the
//   raw image that the two steps would have made, to leave what they would have left.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <type_traits>
#include <utility>
#include <vector>

#if defined(__SSE2__) && defined(__x86_64__) && !defined(QUORV_NO_SIMD)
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
void unfilterSubSse2(const Byte* x, Byte* d, std::size_t n) {
    __m128i a = _mm_setzero_si128();
    for (std::size_t i = 0; i < n; i += N) {
        a = _mm_add_epi8(loadPixel<N>(x + i), a);
        storePixel<N>(d + i, a);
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

// A pixel at a time, as each one adds the one on its left.
template <unsigned N>
void unfilterSubFast(const Byte* x, Byte* d, std::size_t n) {
#ifdef QUORV_PNG_SSE2
    if constexpr (N >= 2) {
        unfilterSubSse2<N>(x, d, n);
        return;
    }
#endif
    unfilterSub<N>(x, d, n);
}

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
            unfilterSubFast<N>(x, d, n);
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
                unfilterSubFast<N>(x, d, n);  // b = c = 0: the predictor is a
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
        if (depth_ < 8) buildByteTable();
    }

    // The failure for an index beyond the palette.
    int paletteError() const {
        return depth_ == 8 ? kPngErrorPaletteIndex : kPngErrorPaletteIndexLowDepth;
    }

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

    // Below 8 bits a whole byte of samples at a time: one copy of the byte's 8 / depth
    // RGBA pixels from a table of all 256 byte values, unless the byte holds an index beyond
    // the palette; the pixels of a last, partial byte one by one.
    std::size_t runTableBits(const Byte* src, std::size_t count, Byte* o) const {
        switch (depth_) {
            case 1:
                return runBytes<1>(src, count, o);
            case 2:
                return runBytes<2>(src, count, o);
            default:
                return runBytes<4>(src, count, o);
        }
    }

    template <unsigned Depth>
    std::size_t runBytes(const Byte* src, std::size_t count, Byte* o) const {
        constexpr unsigned kPerByte = 8 / Depth;
        constexpr unsigned kOutBytes = 4 * kPerByte;
        const std::size_t whole = count / kPerByte;
        std::size_t byte = 0;
        for (; byte < whole; ++byte) {
            const unsigned v = src[byte];
            if (!byteValid_[v]) break;
            std::memcpy(o + kOutBytes * byte, &byteTable_[kOutBytes * v], kOutBytes);
        }
        constexpr unsigned kMask = (1u << Depth) - 1;
        for (std::size_t i = byte * kPerByte; i < count; ++i) {
            const unsigned shift = 8 - Depth * unsigned(i % kPerByte + 1);
            const unsigned s = (src[i / kPerByte] >> shift) & kMask;
            if (s >= valid_) return i;
            std::memcpy(o + 4 * i, table_[s], 4);
        }
        return count;
    }

    void buildByteTable() {
        const unsigned perByte = 8 / depth_;
        const unsigned mask = (1u << depth_) - 1;
        for (unsigned v = 0; v < 256; ++v) {
            bool valid = true;
            for (unsigned k = 0; k < perByte; ++k) {
                const unsigned s = (v >> (8 - depth_ * (k + 1))) & mask;
                if (s >= valid_) valid = false;
                std::memcpy(&byteTable_[4 * (perByte * v + k)], table_[s], 4);
            }
            byteValid_[v] = valid;
        }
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
    // Below 8 bits: the RGBA pixels of every byte value, and whether all its indices are valid.
    Byte byteTable_[256 * 32];
    bool byteValid_[256];
};

// ---- Rows in the order the scanlines hold them ----------------------------------------

// The whole of a non-interlaced image, or one non-empty Adam7 pass.
struct Pass {
    std::size_t startColumn, startRow, columnStep, rowStep;
    std::size_t width, height;  // pixels of a row, rows
    std::size_t rowBytes;       // of one row, without its filter-type byte
};

struct Passes {
    Pass pass[7];
    unsigned count = 0;
};

// Every size here lies below the scanline size, which the decoder has held below the
// ceiling; a non-interlaced image of width 0 keeps its rows (each a filter-type byte).
Passes passesOf(const PngImageInfo& info, const PngLayout& layout) {
    Passes p;
    if (info.interlaceMethod == 0) {
        p.pass[p.count++] = {0, 0, 1, 1, info.width, info.height, std::size_t(layout.rowBytes)};
        return p;
    }
    for (const Adam7Pass& a : kAdam7Passes) {
        const std::size_t w =
            (std::size_t(info.width) + a.columnStep - 1 - a.startColumn) / a.columnStep;
        const std::size_t h = (std::size_t(info.height) + a.rowStep - 1 - a.startRow) / a.rowStep;
        if (w == 0 || h == 0) continue;  // an empty row has no filter-type byte
        p.pass[p.count++] = {a.startColumn,
                             a.startRow,
                             a.columnStep,
                             a.rowStep,
                             w,
                             h,
                             std::size_t(pngRowBytes(w, layout.bitsPerPixel))};
    }
    return p;
}

// Whether the rows, taken in order, meet a filter type above 4 (36) before one that the
// data does not hold whole (90); 0 when neither.
int firstRowFailure(const Passes& passes, const std::vector<unsigned char>& scanlines) {
    const std::size_t size = scanlines.size();
    std::size_t pos = 0;
    for (unsigned i = 0; i < passes.count; ++i) {
        const Pass& pass = passes.pass[i];
        for (std::size_t y = 0; y < pass.height; ++y) {
            if (pos >= size) return kPngErrorDataTooShort;
            if (scanlines[pos] > 4) return kPngErrorFilterType;
            if (size - pos - 1 < pass.rowBytes) return kPngErrorDataTooShort;
            pos += pass.rowBytes + 1;
        }
    }
    return 0;
}

// How far short data may fall behind its raw image for that image still to be made after
// a filter type above 4: the raw image is believed up to twice the bytes that came, plus
// this much, so that a small image keeps its exact failure state at any shortfall.
constexpr std::uint64_t kShortDataRawAllowance = 64 * 1024;

// The raw image of reconstructPngPixels: `out` becomes the raw size, all zero, and the rows
// are reconstructed in order until the first whose filter type is above 4 (36); the rows
// before it stay reconstructed. Data that ends before a filter type above 4 gives 90 and
// leaves `out` as it was: the image is not made for a file that cannot fill it. A filter
// type above 4 in data far shorter than the image gives 36 and leaves `out` as it was too:
// a few bytes of stream under a header that claims gigabytes would otherwise have the whole
// raw image allocated and zero-filled for them.
int reconstructRows(const PngImageInfo& info, const PngLayout& layout,
                    const std::vector<unsigned char>& scanlines, std::vector<unsigned char>& out) {
    const Passes passes = passesOf(info, layout);
    if (scanlines.size() < layout.scanlineBytes) {
        const int failure = firstRowFailure(passes, scanlines);
        if (failure == kPngErrorDataTooShort) return failure;
        if (failure == kPngErrorFilterType &&
            layout.rawBytes > 2 * std::uint64_t(scanlines.size()) + kShortDataRawAllowance) {
            return failure;
        }
    }
    out.assign(std::size_t(layout.rawBytes), 0);
    const unsigned bpp = layout.bitsPerPixel;
    const unsigned pixelBytes = layout.bytesPerPixel;
    const RowUnfilter unfilter = rowUnfilterFor(pixelBytes);
    const PixelScatter scatter = pixelScatterFor(pixelBytes);
    const std::size_t width = info.width;
    const Byte* const data = scanlines.data();
    const std::size_t size = scanlines.size();
    std::vector<Byte> rows(2 * std::size_t(layout.longestRowBytes));
    std::size_t pos = 0;
    for (unsigned i = 0; i < passes.count; ++i) {
        const Pass& pass = passes.pass[i];
        const bool direct = info.interlaceMethod == 0 && bpp >= 8;  // rows in their places
        Byte* current = rows.data();
        Byte* previous = rows.data() + std::size_t(layout.longestRowBytes);
        const Byte* above = nullptr;
        for (std::size_t y = 0; y < pass.height; ++y) {
            if (pos >= size) return kPngErrorDataTooShort;
            const unsigned filterType = data[pos];
            if (filterType > 4) return kPngErrorFilterType;
            if (size - pos - 1 < pass.rowBytes) return kPngErrorDataTooShort;
            const Byte* src = data + pos + 1;
            pos += pass.rowBytes + 1;
            if (pass.rowBytes == 0) continue;
            if (direct) {
                Byte* dst = out.data() + y * pass.rowBytes;
                unfilter(filterType, src, dst, above, pass.rowBytes);
                above = dst;
                continue;
            }
            unfilter(filterType, src, current, above, pass.rowBytes);
            const std::size_t imageRow = pass.startRow + y * pass.rowStep;
            const std::size_t firstPixel = width * imageRow + pass.startColumn;
            if (info.interlaceMethod == 0) {
                const std::uint64_t rowBits = std::uint64_t(width) * bpp;
                appendBits(out.data(), y * rowBits, current, rowBits);
            } else if (bpp >= 8) {
                scatter(current, pass.width, out.data() + pixelBytes * firstPixel,
                        std::size_t(pixelBytes) * pass.columnStep);
            } else {
                scatterSamples(current, pass.width, bpp, out.data(),
                               std::uint64_t(firstPixel) * bpp,
                               std::uint64_t(bpp) * pass.columnStep);
            }
            above = current;
            std::swap(current, previous);
        }
    }
    return 0;
}

// Converts the raw image `raw` into `out` (the RGBA size), stopping at the first index
// beyond the palette; the pixels from there on are zero.
int convertRaw(const PngImageInfo& info, const PngLayout& layout, const std::vector<Byte>& raw,
               std::vector<Byte>& out) {
    const std::size_t pixels = std::size_t(layout.rgbaBytes / 4);
    out.resize(std::size_t(layout.rgbaBytes));
    if (pixels == 0) return 0;
    const RgbaConverter converter(info);
    // The raw image is one run: below 8 bits per pixel its rows are one bit stream.
    const std::size_t done = converter.run(raw.data(), pixels, out.data());
    std::fill(out.begin() + std::ptrdiff_t(4 * done), out.end(), 0);
    return done == pixels ? 0 : converter.paletteError();
}

// Where converted rows go: into place in a buffer of the RGBA size, or appended to `out`
// when it must grow to that size, so that a new buffer is written once and not zero-filled
// first. Adam7 rows scatter over the whole image, so they always need the whole buffer.
class RgbaRows {
public:
    RgbaRows(std::vector<Byte>& out, std::size_t rgbaBytes, std::size_t rowRgbaBytes,
             bool interlaced)
        : out_(out), append_(!interlaced && out.size() < rgbaBytes) {
        if (append_) {
            out.clear();
            out.reserve(rgbaBytes);
            row_.resize(rowRgbaBytes);
        } else {
            out.resize(rgbaBytes);
        }
    }
    // Where row y (of the image) is converted to.
    Byte* row(std::size_t y, std::size_t rowRgbaBytes) {
        return append_ ? row_.data() : out_.data() + y * rowRgbaBytes;
    }
    void done() {
        if (append_) out_.insert(out_.end(), row_.begin(), row_.end());
    }

private:
    std::vector<Byte>& out_;
    bool append_;
    std::vector<Byte> row_;
};

// Unfilters the rows of an image in the order the scanlines hold them, each into one of two
// row buffers with the other holding the row above, and converts it to RGBA from there while
// it is in cache.
class RowConverter {
public:
    RowConverter(const PngImageInfo& info, const PngLayout& layout)
        : width_(info.width),
          interlaced_(info.interlaceMethod != 0),
          rowRgba_(4 * std::size_t(info.width)),
          longestRow_(std::size_t(layout.longestRowBytes)),
          converter_(info),
          unfilter_(rowUnfilterFor(layout.bytesPerPixel)),
          buffers_(2 * longestRow_),
          passRgba_(interlaced_ ? 4 * std::size_t(layout.longestRowPixels) : 0) {
        startPass();
    }

    // The next row is a pass's first: nothing lies above it.
    void startPass() {
        above_ = nullptr;
        current_ = buffers_.data();
        previous_ = buffers_.data() + longestRow_;
    }

    // Row y of `pass`, its filter-type byte at r, into `dst`: the row's place for a
    // non-interlaced image, the RGBA image's first byte for Adam7, whose pixels are scattered
    // over it. False at a filter type above 4 or an index beyond the palette.
    bool row(const Pass& pass, std::size_t y, const Byte* r, Byte* dst) {
        if (r[0] > 4) return false;
        unfilter_(r[0], r + 1, current_, above_, pass.rowBytes);
        if (!interlaced_) {
            if (converter_.run(current_, width_, dst) != width_) return false;
        } else {
            if (converter_.run(current_, pass.width, passRgba_.data()) != pass.width) return false;
            const std::size_t imageRow = pass.startRow + y * pass.rowStep;
            scatterPixels<4>(passRgba_.data(), pass.width,
                             dst + imageRow * rowRgba_ + 4 * pass.startColumn, 4 * pass.columnStep);
        }
        above_ = current_;
        std::swap(current_, previous_);
        return true;
    }

private:
    const std::size_t width_;
    const bool interlaced_;
    const std::size_t rowRgba_;
    const std::size_t longestRow_;
    const RgbaConverter converter_;
    const RowUnfilter unfilter_;
    std::vector<Byte> buffers_;   // the current and the previous unfiltered row
    std::vector<Byte> passRgba_;  // an Adam7 row in RGBA before it is scattered
    Byte* current_ = nullptr;
    Byte* previous_ = nullptr;
    const Byte* above_ = nullptr;
};

// The direct conversion of scanlines that hold every row whole: to `inPlace` (non-interlaced:
// row y at y * 4 * width) or through `rows`. Returns false at the first filter type above 4
// or index beyond the palette, for the caller to find what the two steps would have left.
bool convertRows(const PngImageInfo& info, const PngLayout& layout, const Byte* scan, Byte* inPlace,
                 RgbaRows* rows) {
    RowConverter converter(info, layout);
    const Passes passes = passesOf(info, layout);
    const bool interlaced = info.interlaceMethod != 0;
    const std::size_t rowRgba = 4 * std::size_t(info.width);
    for (unsigned i = 0; i < passes.count; ++i) {
        const Pass& pass = passes.pass[i];
        converter.startPass();
        for (std::size_t y = 0; y < pass.height; ++y, scan += pass.rowBytes + 1) {
            Byte* dst = interlaced ? rows->row(0, rowRgba)
                        : inPlace  ? inPlace + y * rowRgba
                                   : rows->row(y, rowRgba);
            if (!converter.row(pass, y, scan, dst)) return false;
            if (!interlaced && !inPlace) rows->done();
        }
    }
    return true;
}

// Whether a filter type above 4 starts any row; the data holds every row whole.
bool anyBadFilterType(const PngImageInfo& info, const PngLayout& layout, const Byte* scan) {
    const Passes passes = passesOf(info, layout);
    for (unsigned i = 0; i < passes.count; ++i) {
        const Pass& pass = passes.pass[i];
        for (std::size_t y = 0; y < pass.height; ++y, scan += pass.rowBytes + 1) {
            if (scan[0] > 4) return true;
        }
    }
    return false;
}

// ---- Rows straight from the inflater --------------------------------------------------

// The decode to RGBA fed by PngInflater::inflateInto: each row is unfiltered and converted
// as it is decoded, from the inflater's window, so that no scanline buffer is held.
//
// A non-interlaced image's RGBA rows are appended to a vector reserved for the image, which
// thus grows with the data. Adam7 rows scatter over the whole image, whose buffer must be
// there before the first of them; so the rows are held as they come until they make an
// eighth of the RGBA size, the data having then shown that the header is to be believed
// to within a factor of 8, and only then is the RGBA image made and the held rows
// converted into it.
//
// A failure of the rows (a filter type above 4, an index beyond the palette, data that
// ends before the last row) only stops them: the caller then takes the two steps, which
// say what each failure leaves.
class RgbaStream final : public InflateSink {
public:
    RgbaStream(const PngImageInfo& info, const PngLayout& layout)
        : interlaced_(info.interlaceMethod != 0),
          rgbaBytes_(std::size_t(layout.rgbaBytes)),
          rowRgba_(4 * std::size_t(info.width)),
          longestRow_(std::size_t(layout.longestRowBytes)),
          passes_(passesOf(info, layout)),
          rows_(info, layout) {
        if (interlaced_) {
            holding_ = true;
            held_.reserve(std::size_t(
                std::min<std::uint64_t>(layout.scanlineBytes, rgbaBytes_ / 8 + tail())));
        } else {
            rgba_.reserve(rgbaBytes_);
        }
    }

    // The most that take() leaves: a row but its last byte.
    std::size_t tail() const { return longestRow_; }

    std::size_t take(const Byte* data, std::size_t size) override {
        std::size_t taken = 0;
        while (!stopped_ && pass_ < passes_.count) {
            const std::size_t n = passes_.pass[pass_].rowBytes + 1;
            if (size - taken < n) return taken;
            if (holding_) {
                held_.insert(held_.end(), data + taken, data + taken + n);
                nextRow();
                if (held_.size() >= rgbaBytes_ / 8) convertHeldRows();
            } else {
                row(data + taken);
            }
            taken += n;
        }
        return size;  // past the last row, or after a failure: nothing more is needed
    }

    // After the inflater's success: 0 with the image in `out`, or kPngStreamTwoSteps.
    int finish(std::vector<Byte>& out) {
        if (!stopped_ && pass_ == passes_.count && holding_) convertHeldRows();
        if (stopped_ || pass_ < passes_.count) return kPngStreamTwoSteps;
        out.swap(rgba_);
        return 0;
    }

private:
    void startPass() {
        y_ = 0;
        rows_.startPass();
    }
    void nextRow() {
        if (++y_ == passes_.pass[pass_].height) {
            ++pass_;
            startPass();
        }
    }

    // The RGBA image, all zero, and the held rows converted into it, from the first row on.
    void convertHeldRows() {
        holding_ = false;
        rgba_.resize(rgbaBytes_);
        const unsigned endPass = pass_;
        const std::size_t endRow = y_;
        pass_ = 0;
        startPass();
        const Byte* r = held_.data();
        while (!stopped_ && (pass_ < endPass || (pass_ == endPass && y_ < endRow))) {
            const std::size_t n = passes_.pass[pass_].rowBytes + 1;
            row(r);
            r += n;
        }
        std::vector<Byte>().swap(held_);
    }

    void row(const Byte* r) {
        Byte* dst = rgba_.data();
        if (!interlaced_) {
            const std::size_t at = rgba_.size();
            rgba_.resize(at + rowRgba_);
            dst = rgba_.data() + at;
        }
        if (!rows_.row(passes_.pass[pass_], y_, r, dst)) {
            stopped_ = true;
            return;
        }
        nextRow();
    }

    const bool interlaced_;
    const std::size_t rgbaBytes_;
    const std::size_t rowRgba_;
    const std::size_t longestRow_;
    const Passes passes_;
    RowConverter rows_;
    std::vector<Byte> held_;  // Adam7 rows not yet converted, as the data holds them
    std::vector<Byte> rgba_;
    bool holding_ = false;
    bool stopped_ = false;
    unsigned pass_ = 0;  // where the next row is: its pass and its row in the pass
    std::size_t y_ = 0;
};

}  // namespace

int reconstructPngPixels(const PngImageInfo& info, const std::vector<unsigned char>& scanlines,
                         std::vector<unsigned char>& out) {
    return reconstructRows(info, computePngLayout(info), scanlines, out);
}

int reconstructPngPixelsInPlace(const PngImageInfo& info, std::vector<unsigned char>& scanlines,
                                std::vector<unsigned char>& out) {
    const PngLayout layout = computePngLayout(info);
    if (info.interlaceMethod != 0 || layout.bitsPerPixel < 8 || layout.rowBytes == 0 ||
        scanlines.size() < layout.scanlineBytes) {
        return reconstructRows(info, layout, scanlines, out);
    }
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
            result = kPngErrorFilterType;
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
    return convertRaw(info, computePngLayout(info), raw, out);
}

int decodePngPixelsToRgba(const PngImageInfo& info, std::vector<unsigned char>& scanlines,
                          std::vector<unsigned char>& out) {
    const PngLayout layout = computePngLayout(info);
    const std::size_t rgbaBytes = std::size_t(layout.rgbaBytes);
    // Short data, or no pixel at all: the rows decide 36 or 90, and an image of width 0 has
    // nothing to convert.
    if (scanlines.size() < layout.scanlineBytes || rgbaBytes == 0) {
        const int result = reconstructRows(info, layout, scanlines, out);
        if (result == 0) out.clear();
        return result;
    }
    if (info.interlaceMethod == 0 && layout.bytesPerPixel >= 4) {
        // Row y's RGBA ends at 4 * width * (y + 1), no further than where the filtered bytes
        // of row y + 1 start, so converting into the front of the scanlines overwrites only
        // what has been read. A filter type above 4 must leave the raw rows before it, so it is
        // looked for first; these colour types have no palette.
        if (anyBadFilterType(info, layout, scanlines.data()))
            return reconstructPngPixelsInPlace(info, scanlines, out);
        convertRows(info, layout, scanlines.data(), scanlines.data(), nullptr);
        scanlines.resize(rgbaBytes);  // smaller: the buffer stays where it is
        out.swap(scanlines);
        return 0;
    }
    {
        RgbaRows rows(out, rgbaBytes, 4 * std::size_t(info.width), info.interlaceMethod != 0);
        if (convertRows(info, layout, scanlines.data(), nullptr, &rows)) return 0;
    }
    // A failure: the two steps decide which, and what is left. The RGBA buffer goes first,
    // so that only the scanlines and the raw image (no larger than the RGBA image here)
    // are held, and the RGBA image again for an index beyond the palette.
    std::vector<Byte>().swap(out);
    std::vector<Byte> raw;
    const int result = reconstructRows(info, layout, scanlines, raw);
    if (result != 0) {
        out.swap(raw);
        return result;
    }
    std::vector<Byte>().swap(scanlines);
    return convertRaw(info, layout, raw, out);
}

}  // namespace quorv

namespace quorv {

int decodePngStreamToRgba(const PngImageInfo& info, const InflateSpan* spans, std::size_t spanCount,
                          std::vector<unsigned char>& out) {
    const PngLayout layout = computePngLayout(info);
    RgbaStream stream(info, layout);
    PngInflater inflater;
    inflater.inflateInto(stream, spans, spanCount, stream.tail(),
                         std::size_t(layout.scanlineBytes));
    if (inflater.error != 0) return inflater.error;
    return stream.finish(out);
}

}  // namespace quorv
