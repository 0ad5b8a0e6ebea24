// Sizes derived from a PNG header, shared by the chunk walk (to refuse images whose buffers
// would be too large before allocating them) and the pixel stage (to lay out rows and
// passes). Every size is worked out in 64 bits and saturates far above kPngMaxBufferBytes,
// so no width, height or depth wraps around.
#pragma once

#include <cstdint>

#include "image/png_decoder.h"

namespace quorv {

struct Adam7Pass {
    unsigned startColumn;
    unsigned startRow;
    unsigned columnStep;
    unsigned rowStep;
};

constexpr Adam7Pass kAdam7Passes[7] = {
    {0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
    {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2},
};

// Saturation point of the size arithmetic: well above any ceiling, and low enough that
// the sum of two saturated values still fits in 64 bits.
constexpr std::uint64_t kPngSizeSaturation = std::uint64_t(1) << 62;

inline std::uint64_t pngMulSat(std::uint64_t a, std::uint64_t b) {
    if (a == 0 || b == 0) return 0;
    if (a > kPngSizeSaturation / b) return kPngSizeSaturation;
    const std::uint64_t r = a * b;
    return r > kPngSizeSaturation ? kPngSizeSaturation : r;
}

inline std::uint64_t pngAddSat(std::uint64_t a, std::uint64_t b) {
    const std::uint64_t r = a + b;  // both at most 2^62
    return r > kPngSizeSaturation ? kPngSizeSaturation : r;
}

inline unsigned pngChannels(unsigned colourType) {
    switch (colourType) {
        case 2:
            return 3;
        case 4:
            return 2;
        case 6:
            return 4;
        default:
            return 1;
    }
}

struct PngLayout {
    unsigned bitsPerPixel = 0;
    unsigned bytesPerPixel = 0;       // distance to the byte on the left; 1 below 8 bits per pixel
    std::uint64_t rowBytes = 0;       // of a full-width row, without its filter-type byte
    std::uint64_t rawBytes = 0;       // the raw image
    std::uint64_t scanlineBytes = 0;  // the inflated data the image needs
    std::uint64_t rgbaBytes = 0;
    // The longest row that the scanlines hold (of a pass, when interlaced) in bytes and in
    // pixels: what a row buffer needs. 0 when there is no row, whatever the width says.
    std::uint64_t longestRowBytes = 0;
    std::uint64_t longestRowPixels = 0;
};

inline std::uint64_t pngRowBytes(std::uint64_t width, unsigned bitsPerPixel) {
    return (width * bitsPerPixel + 7) / 8;  // width < 2^32, bitsPerPixel <= 64
}

inline PngLayout computePngLayout(const PngImageInfo& info) {
    PngLayout l;
    l.bitsPerPixel = info.bitDepth * pngChannels(info.colourType);
    l.bytesPerPixel = (l.bitsPerPixel + 7) / 8;
    l.rowBytes = pngRowBytes(info.width, l.bitsPerPixel);
    const std::uint64_t pixels = pngMulSat(info.width, info.height);
    if (l.bitsPerPixel >= 8) {
        l.rawBytes = pngMulSat(pixels, l.bytesPerPixel);
    } else {
        l.rawBytes = pngAddSat(pngMulSat(pixels, l.bitsPerPixel), 7) / 8;
    }
    l.rgbaBytes = pngMulSat(pixels, 4);
    if (info.interlaceMethod == 0) {
        l.scanlineBytes = pngMulSat(info.height, l.rowBytes + 1);
        if (info.height != 0) {
            l.longestRowBytes = l.rowBytes;
            l.longestRowPixels = info.width;
        }
    } else {
        for (const Adam7Pass& pass : kAdam7Passes) {
            const std::uint64_t w =
                (std::uint64_t(info.width) + pass.columnStep - 1 - pass.startColumn) /
                pass.columnStep;
            const std::uint64_t h =
                (std::uint64_t(info.height) + pass.rowStep - 1 - pass.startRow) / pass.rowStep;
            if (w == 0 || h == 0) continue;  // an empty row has no filter-type byte
            const std::uint64_t passRowBytes = pngRowBytes(w, l.bitsPerPixel);
            l.scanlineBytes = pngAddSat(l.scanlineBytes, pngMulSat(h, passRowBytes + 1));
            if (passRowBytes > l.longestRowBytes) l.longestRowBytes = passRowBytes;
            if (w > l.longestRowPixels) l.longestRowPixels = w;
        }
    }
    return l;
}

}  // namespace quorv
