// PNG decoding: a whole PNG file in memory into raw samples or 8-bit RGBA pixels.
//
// The decoder reads the signature and header, walks the chunks until "IEND", inflates the
// "IDAT" chunks' data with PngInflater as one stream, read where it lies in the file (no
// copy is made of it), undoes the filters and the Adam7 interlacing, and optionally
// converts to RGBA. Chunk CRCs and the zlib Adler-32 are never checked, and no ancillary
// chunk but "tRNS" is read. Nothing is printed and nothing is thrown by the
// decoder itself; every failure is an error number. Calls keep no state, so decodes of
// different inputs may run at the same time.
//
// Every failure is one of the error numbers below (kPngError...), or one of the inflater's
// (image/png_inflater.h), passed on unchanged; 0 is success. The numbers of the chunk walk
// come for the first chunk that fails; the others in the order in which they are listed.
//
// What a failure leaves: `out` is untouched by every failure but kPngErrorFilterType and
// the two palette-index ones. After kPngErrorFilterType it has the raw size and holds the
// rows reconstructed before the failing one (in the order the scanlines hold them), zero
// elsewhere, unless the inflated data falls short of half the raw image by more than
// 32 KiB: then it is untouched too, so that a header is not believed beyond its data; after
// kPngErrorPaletteIndex or kPngErrorPaletteIndexLowDepth it has the RGBA size with the pixels
// before the failing one converted and zero from there on. From the header on (every result but the
// first four) `width` and `height` receive the header's values, failures included.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "image/png_limits.h"

namespace quorv {

// The decoder's error numbers, in the order in which they are tested.
constexpr int kPngErrorNoInput = 48;               // null pointer or size 0
constexpr int kPngErrorInputTooShort = 27;         // shorter than 29 bytes
constexpr int kPngErrorSignature = 28;             // the 8-byte PNG signature does not match
constexpr int kPngErrorNoHeader = 29;              // bytes 12 to 15 are not "IHDR"
constexpr int kPngErrorCompressionMethod = 32;     // compression method other than 0
constexpr int kPngErrorFilterMethod = 33;          // filter method other than 0
constexpr int kPngErrorInterlaceMethod = 34;       // interlace method above 1
constexpr int kPngErrorBitDepth = 37;              // bit depth not allowed for the colour type
constexpr int kPngErrorColourType = 31;            // colour type other than 0, 2, 3, 4 or 6
constexpr int kPngErrorChunkMissing = 30;          // 8 bytes or fewer left where a chunk starts
constexpr int kPngErrorChunkLength = 63;           // chunk length above 2^31 - 1
constexpr int kPngErrorChunkPastEnd = 35;          // a chunk's data runs past the input's end
constexpr int kPngErrorUnknownCritical = 69;       // a critical chunk not handled (2nd "IHDR" too)
constexpr int kPngErrorPaletteTooLarge = 38;       // "PLTE" with more than 256 entries
constexpr int kPngErrorTrnsPastPalette = 39;       // "tRNS" with more alphas than palette entries
constexpr int kPngErrorTrnsGreyLength = 40;        // greyscale "tRNS" not 2 bytes long
constexpr int kPngErrorTrnsTruecolourLength = 41;  // truecolour "tRNS" not 6 bytes long
constexpr int kPngErrorTrnsWithAlpha = 42;         // "tRNS" in colour type 4 or 6
// The image is too large: its scanlines, raw image or RGBA image would pass
// kPngMaxBufferBytes (tested at "IEND", before anything of that size is allocated).
constexpr int kPngErrorImageTooLarge = 91;
constexpr int kPngErrorNoImageData = 53;     // the IDAT data is shorter than 2 bytes
constexpr int kPngErrorZlibCheck = 24;       // CMF * 256 + FLG not a multiple of 31
constexpr int kPngErrorZlibMethod = 25;      // zlib method not 8, or CINFO above 7
constexpr int kPngErrorZlibDictionary = 26;  // the zlib stream asks for a preset dictionary
// (the inflater's numbers come here)
constexpr int kPngErrorFilterType = 36;  // a row's filter-type byte is above 4
// The inflated data ends before the image's last row, and no row before that point has a
// filter type above 4.
constexpr int kPngErrorDataTooShort = 90;
constexpr int kPngErrorPaletteIndex = 46;          // an 8-bit palette index beyond the palette
constexpr int kPngErrorPaletteIndexLowDepth = 47;  // a 1, 2 or 4-bit one

// What the header and the chunk walk tell about one image; lives for one call.
struct PngImageInfo {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    unsigned bitDepth = 0;
    unsigned colourType = 0;
    unsigned compressionMethod = 0;
    unsigned filterMethod = 0;
    unsigned interlaceMethod = 0;
    // Four bytes an entry: red, green, blue, alpha; at most 256 entries.
    std::vector<unsigned char> palette;
    // The "tRNS" colour key; a greyscale image holds its grey key in all three.
    unsigned colourKeyRed = 0;
    unsigned colourKeyGreen = 0;
    unsigned colourKeyBlue = 0;
    bool hasColourKey = false;
};

// Decodes the PNG file of `size` bytes at `in`. With `convertToRgba` the output is
// 4 * width * height bytes of 8-bit red, green, blue, alpha; without it, the raw image:
// rows of (width * bits per pixel + 7) / 8 bytes at 8 bits per pixel or more (16-bit
// samples big-endian, palette indices as stored), or below 8 bits per pixel one continuous
// bit stream, most significant bit first, with nothing skipped at the ends of rows.
int decodePngImage(std::vector<unsigned char>& out, std::uint32_t& width, std::uint32_t& height,
                   const unsigned char* in, std::size_t size, bool convertToRgba);

// Undoes the filters (and the Adam7 interlacing) of `scanlines` into the raw image in
// `out`, which it first sets to the raw size, all zero. Rows are reconstructed in order:
// returns kPngErrorFilterType at the first whose filter type is above 4, else
// kPngErrorDataTooShort, leaving `out` as it was, when the data does not hold every row
// whole, else 0; bytes past the last row are not read. The sizes must already have passed the
// ceiling test of decodePngImage.
int reconstructPngPixels(const PngImageInfo& info, const std::vector<unsigned char>& scanlines,
                         std::vector<unsigned char>& out);

// Replaces the raw image in `out` by the 8-bit RGBA image. Returns 0,
// kPngErrorPaletteIndex or kPngErrorPaletteIndexLowDepth.
int convertPngToRgba(const PngImageInfo& info, std::vector<unsigned char>& out);

}  // namespace quorv
