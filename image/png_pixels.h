// The decoder's own entries to the pixel stage: the same results as reconstructPngPixels
// and convertPngToRgba, with fewer buffers.
#pragma once

#include <vector>

#include "image/png_decoder.h"
#include "image/png_inflater.h"

namespace quorv {

// The same result, error number and output as reconstructPngPixels followed (on success)
// by convertPngToRgba, without building the raw image: the rows are converted as they are
// unfiltered. Returns 0, 36, 90, 46 or 47. `scanlines` is left with no defined content (its
// buffer may become `out`).
int decodePngPixelsToRgba(const PngImageInfo& info, std::vector<unsigned char>& scanlines,
                          std::vector<unsigned char>& out);

// The same result, error number and output as reconstructPngPixels. Non-interlaced images
// of 8 bits per pixel or more are unfiltered within `scanlines`, whose buffer then becomes
// `out`; `scanlines` is left with no defined content.
int reconstructPngPixelsInPlace(const PngImageInfo& info, std::vector<unsigned char>& scanlines,
                                std::vector<unsigned char>& out);

// What decodePngStreamToRgba returns when the rows fail or the data falls short: the caller
// is to take the two steps, which decide the error number and what `out` is left with.
constexpr int kPngStreamTwoSteps = -1;

// The decode to RGBA (as decodePngPixelsToRgba after a successful inflate) straight from
// the inflater, of the IDAT data in `spans` (the zlib header checked already), holding no
// scanline buffer. Returns 0 with the image in `out` (a buffer of exactly its size), the
// inflater's error number with `out` untouched, or kPngStreamTwoSteps with `out` untouched.
// The image is not empty, and its data at DEFLATE's best ratio could fill its scanlines.
int decodePngStreamToRgba(const PngImageInfo& info, const InflateSpan* spans, std::size_t spanCount,
                          std::vector<unsigned char>& out);

}  // namespace quorv
