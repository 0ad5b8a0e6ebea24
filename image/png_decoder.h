// PNG decoding: a whole PNG file in memory into raw samples or 8-bit RGBA pixels.
//
// The decoder reads the signature and header, walks the chunks until "IEND", inflates the
// joined "IDAT" data with PngInflater, undoes the filters and the Adam7 interlacing, and
// optionally converts to RGBA. Chunk CRCs and the zlib Adler-32 are never checked, and no
// ancillary chunk but "tRNS" is read. Nothing is printed and nothing is thrown by the
// decoder itself; every failure is an error number. Calls keep no state, so decodes of
// different inputs may run at the same time.
//
// Error numbers (0 is success), in the order in which they are tested:
//   48  no input: null pointer or size 0
//   27  input shorter than 29 bytes
//   28  the 8-byte PNG signature does not match
//   29  bytes 12 to 15 are not "IHDR"
//   32  compression method other than 0
//   33  filter method other than 0
//   34  interlace method above 1
//   37  bit depth not allowed for the colour type
//   31  colour type other than 0, 2, 3, 4 or 6
//   30  eight bytes or fewer left where a chunk should start
//   63  chunk length above 2^31 - 1
//   35  a chunk's data runs past the end of the input
//   69  a critical chunk of a type the decoder does not handle (a second "IHDR" too)
//   38  "PLTE" with more than 256 entries
//   39  "tRNS" with more alpha values than palette entries
//   40  "tRNS" of a greyscale image not 2 bytes long
//   41  "tRNS" of a truecolour image not 6 bytes long
//   42  "tRNS" in an image with an alpha channel (colour types 4 and 6)
//   91  the image is too large: its scanlines, raw image or RGBA image would pass
//       kPngMaxBufferBytes (tested at "IEND", before anything of that size is allocated)
//   53  the IDAT data is shorter than 2 bytes
//   24  the zlib header check (CMF * 256 + FLG a multiple of 31) fails
//   25  zlib compression method not 8, or window size (CINFO) above 7
//   26  the zlib stream asks for a preset dictionary
//   92  the IDAT data is too short to inflate to the scanlines the image needs, even at
//       DEFLATE's best ratio (tested before the scanline buffer is allocated)
//   ..  the inflater's numbers (see image/png_inflater.h), passed on unchanged
//   90  the inflated data is shorter than the image's scanlines
//   36  a row's filter-type byte is above 4
//   46  an 8-bit palette index beyond the palette, during the conversion
//   47  a 1, 2 or 4-bit palette index beyond the palette, during the conversion
//
// What a failure leaves: `out` is untouched by every failure up to and including 90; after
// 36 it has the raw size and holds the rows reconstructed before the failing one; after 46
// or 47 it has the RGBA size with the pixels before the failing one converted. From the
// header on (every result but 48, 27, 28 and 29) `width` and `height` receive the header's
// values, failures included.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "image/png_limits.h"

namespace quorv {

// Decoder-only failures; the header comment above lists all numbers.
constexpr int kPngErrorDataTooShort = 90;
constexpr int kPngErrorImageTooLarge = 91;
constexpr int kPngErrorDataCannotFill = 92;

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
// `out`, which it first sets to the raw size, all zero. Returns 0, 90 or 36. The sizes
// must already have passed the ceiling test of decodePngImage.
int reconstructPngPixels(const PngImageInfo& info, const std::vector<unsigned char>& scanlines,
                         std::vector<unsigned char>& out);

// Replaces the raw image in `out` by the 8-bit RGBA image. Returns 0, 46 or 47.
int convertPngToRgba(const PngImageInfo& info, std::vector<unsigned char>& out);

}  // namespace quorv
