// The PNG decoder's entry point: signature and header tests, the chunk walk, the zlib
// header test and the hand-over to the inflater and the pixel stage.
#include "image/png_decoder.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "image/png_inflater.h"
#include "image/png_layout.h"
#include "image/png_pixels.h"

namespace quorv {
namespace {

constexpr unsigned char kSignature[8] = {137, 80, 78, 71, 13, 10, 26, 10};

// DEFLATE's best ratio: every length/distance pair costs at least two bits (one per
// Huffman code) and writes at most 258 bytes, so one input byte yields at most 1032.
constexpr std::uint64_t kMaxInflateRatio = 1032;
// What the inflater may keep past the bytes it is asked to keep: the tail of an item that
// starts just before them.
constexpr std::uint64_t kInflaterKeptMargin = 1024;

inline std::uint32_t readBe32(const unsigned char* p) {
    return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
}

inline bool isType(const unsigned char* p, const char* type) {
    return std::memcmp(p, type, 4) == 0;
}

bool depthAllowed(unsigned colourType, unsigned depth) {
    switch (colourType) {
        case 0:
            return depth == 1 || depth == 2 || depth == 4 || depth == 8 || depth == 16;
        case 3:
            return depth == 1 || depth == 2 || depth == 4 || depth == 8;
        default:
            return depth == 8 || depth == 16;  // 2, 4 and 6
    }
}

// One "tRNS" chunk; 0 or its error number.
int readTransparency(PngImageInfo& info, const unsigned char* data, std::uint32_t length) {
    switch (info.colourType) {
        case 3: {
            if (length > info.palette.size() / 4) return kPngErrorTrnsPastPalette;
            for (std::uint32_t k = 0; k < length; ++k) info.palette[4 * k + 3] = data[k];
            return 0;
        }
        case 0: {
            if (length != 2) return kPngErrorTrnsGreyLength;
            const unsigned grey = unsigned(data[0]) << 8 | data[1];
            info.colourKeyRed = info.colourKeyGreen = info.colourKeyBlue = grey;
            info.hasColourKey = true;
            return 0;
        }
        case 2: {
            if (length != 6) return kPngErrorTrnsTruecolourLength;
            info.colourKeyRed = unsigned(data[0]) << 8 | data[1];
            info.colourKeyGreen = unsigned(data[2]) << 8 | data[3];
            info.colourKeyBlue = unsigned(data[4]) << 8 | data[5];
            info.hasColourKey = true;
            return 0;
        }
        default:
            return kPngErrorTrnsWithAlpha;
    }
}

void readPalette(PngImageInfo& info, const unsigned char* data, std::uint32_t entries) {
    info.palette.resize(4 * std::size_t(entries));
    for (std::uint32_t k = 0; k < entries; ++k) {
        info.palette[4 * k + 0] = data[3 * k + 0];
        info.palette[4 * k + 1] = data[3 * k + 1];
        info.palette[4 * k + 2] = data[3 * k + 2];
        info.palette[4 * k + 3] = 255;
    }
}

// Everything from "IEND" on: sizes, the zlib header, inflating and the pixel stage.
int decodeImageData(PngImageInfo& info, std::vector<InflateSpan>& idat, std::size_t idatBytes,
                    std::vector<unsigned char>& out, bool convertToRgba) {
    const PngLayout layout = computePngLayout(info);
    const bool convert = convertToRgba && !(info.colourType == 6 && info.bitDepth == 8);
    if (layout.scanlineBytes >= kPngMaxBufferBytes || layout.rawBytes > kPngMaxBufferBytes ||
        (convert && layout.rgbaBytes > kPngMaxBufferBytes)) {
        return kPngErrorImageTooLarge;
    }

    // The spans hold data, so the second byte is the first one's neighbour or the next
    // span's first.
    if (idatBytes < 2) return kPngErrorNoImageData;
    const unsigned cmf = idat[0].data[0];
    const unsigned flg = idat[0].size > 1 ? idat[0].data[1] : idat[1].data[0];
    if ((cmf * 256 + flg) % 31 != 0) return kPngErrorZlibCheck;
    if ((cmf & 0x80) != 0 || (cmf & 0x0F) != 8) return kPngErrorZlibMethod;
    if ((flg & 0x20) != 0) return kPngErrorZlibDictionary;

    // Straight to RGBA without a scanline buffer, where that holds less than the two steps:
    // for every Adam7 image, whose two steps hold the scanlines and the image at once; for
    // 16-bit pixels, whose scanlines are larger than the RGBA image; and into a fresh output.
    // A caller's earlier buffer of the RGBA size takes the rows of smaller pixels in place.
    // Data that could not fill the scanlines at DEFLATE's best ratio gives a failure, which
    // the two steps decide.
    const std::uint64_t canFill = pngMulSat(idatBytes - 2, kMaxInflateRatio);
    const bool stream =
        convertToRgba && layout.rgbaBytes != 0 && canFill >= layout.scanlineBytes &&
        (info.interlaceMethod != 0 ||
         (convert && (layout.bytesPerPixel >= 4 || out.capacity() < layout.rgbaBytes)));
    if (stream) {
        const int result = decodePngStreamToRgba(info, idat.data(), idat.size(), out);
        if (result != kPngStreamTwoSteps) return result;
    }

    // The inflater keeps the scanlines the image needs and decodes whatever follows only for
    // its errors. Its output grows with the data; the room reserved for it is what the data
    // could fill at DEFLATE's best ratio, at most the scanlines, so that it is never moved
    // while it grows, and pages are touched only as the data fills them: a header is not
    // believed beyond what the data can back.
    std::vector<unsigned char> scanlines;
    {
        scanlines.reserve(
            std::size_t(std::min(layout.scanlineBytes, canFill) + kInflaterKeptMargin));
        PngInflater inflater;
        inflater.inflateBounded(scanlines, idat.data(), idat.size(),
                                std::size_t(layout.scanlineBytes));
        if (inflater.error != 0) return inflater.error;
    }
    std::vector<InflateSpan>().swap(idat);
    return convert ? decodePngPixelsToRgba(info, scanlines, out)
                   : reconstructPngPixelsInPlace(info, scanlines, out);
}

}  // namespace

int decodePngImage(std::vector<unsigned char>& out, std::uint32_t& width, std::uint32_t& height,
                   const unsigned char* in, std::size_t size, bool convertToRgba) {
    if (in == nullptr || size == 0) return kPngErrorNoInput;
    if (size < 29) return kPngErrorInputTooShort;
    for (int k = 0; k < 8; ++k) {
        if (in[k] != kSignature[k]) return kPngErrorSignature;
    }
    if (!isType(in + 12, "IHDR")) return kPngErrorNoHeader;

    PngImageInfo info;
    info.width = readBe32(in + 16);
    info.height = readBe32(in + 20);
    info.bitDepth = in[24];
    info.colourType = in[25];
    info.compressionMethod = in[26];
    info.filterMethod = in[27];
    info.interlaceMethod = in[28];
    width = info.width;
    height = info.height;

    if (info.compressionMethod != 0) return kPngErrorCompressionMethod;
    if (info.filterMethod != 0) return kPngErrorFilterMethod;
    if (info.interlaceMethod > 1) return kPngErrorInterlaceMethod;
    const unsigned ct = info.colourType;
    if (ct != 0 && ct != 2 && ct != 3 && ct != 4 && ct != 6) return kPngErrorColourType;
    if (!depthAllowed(ct, info.bitDepth)) return kPngErrorBitDepth;

    // The IDAT data is inflated where it lies in the file, chunk by chunk, as one
    // stream: the walk counts the chunks that hold data, and at "IEND" a second walk
    // over the chunk headers, all checked by then, lists them.
    std::size_t idatChunks = 0;
    std::size_t idatBytes = 0;
    std::size_t p = 33;
    for (;;) {
        // p can pass `size` only through the CRC of the chunk before; the test covers that.
        if (p >= size || size - p <= 8) return kPngErrorChunkMissing;
        const std::uint32_t length = readBe32(in + p);
        if (length > 0x7FFFFFFFu) return kPngErrorChunkLength;
        if (length > size - p - 8) return kPngErrorChunkPastEnd;
        const unsigned char* type = in + p + 4;
        const unsigned char* data = in + p + 8;

        if (isType(type, "IDAT")) {
            if (length != 0) ++idatChunks;
            idatBytes += length;  // within the file's size
        } else if (isType(type, "IEND")) {
            std::vector<InflateSpan> idat;
            idat.reserve(idatChunks);
            for (std::size_t q = 33; q < p; q += 12 + std::size_t(readBe32(in + q))) {
                const std::uint32_t chunkLength = readBe32(in + q);
                if (chunkLength != 0 && isType(in + q + 4, "IDAT"))
                    idat.push_back(InflateSpan{in + q + 8, chunkLength});
            }
            return decodeImageData(info, idat, idatBytes, out, convertToRgba);
        } else if (isType(type, "PLTE")) {
            const std::uint32_t entries = length / 3;
            if (entries > 256) return kPngErrorPaletteTooLarge;
            readPalette(info, data, entries);
        } else if (isType(type, "tRNS")) {
            const int result = readTransparency(info, data, length);
            if (result != 0) return result;
        } else if ((type[0] & 0x20) == 0) {
            return kPngErrorUnknownCritical;
        }
        p += 12 + std::size_t(length);
    }
}

}  // namespace quorv
