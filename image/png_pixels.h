// The decoder's own entries to the pixel stage: the same results as reconstructPngPixels
// and convertPngToRgba, with fewer buffers.
#pragma once

#include <vector>

#include "image/png_decoder.h"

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

}  // namespace quorv
