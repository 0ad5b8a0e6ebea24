// The BMP reader behind Texture::loadBmp, kept free of OpenGL so that it can be driven
// from memory (tests/fuzz/bmp).
//
// Of the header it reads only the signature "BM", the low two bytes of the data offset
// (byte 10), of the width (18) and of the height (22), and the low byte of the bits per
// pixel (28), which must be 24 or 32; compression, colour table and every other field are
// ignored. A height stored negative (top-down rows) therefore reads as 65536 less its row
// count. The pixel block is height rows padded to four bytes, bottom row first, blue first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace quorv {

// Bytes of the header that are read; a shorter file reads as zero beyond its end.
constexpr std::size_t kBmpHeaderBytes = 54;

// No pixel block may be larger than this; the same ceiling as the PNG decoder's buffers.
constexpr std::uint64_t kBmpMaxBlockBytes = std::uint64_t(1) << 31;

// What the header says about one image.
struct BmpLayout {
    unsigned dataOffset = 0;
    unsigned width = 0;
    unsigned height = 0;
    unsigned bitsPerPixel = 0;
    std::uint64_t rowBytes = 0;    // width * bytes per pixel, padded to a multiple of 4
    std::uint64_t blockBytes = 0;  // rowBytes * height
};

// Reads the fields of a header of kBmpHeaderBytes bytes into `layout`. Refuses (false)
// a signature other than "BM", bits per pixel other than 24 or 32, a width or height
// above `maxSide`, and a block above kBmpMaxBlockBytes. `layout` is written either way.
bool readBmpHeader(const unsigned char* header, unsigned maxSide, BmpLayout& layout);

// Copies up to `count` bytes of the file from `offset` to `to`; returns how many it
// copied (fewer at the end of the file, 0 past it or when the file cannot be read there).
using BmpReadAt =
    std::function<std::size_t(std::uint64_t offset, unsigned char* to, std::size_t count)>;

// Reads the header and, once it is accepted, the pixel block into `block`, which then
// holds exactly layout.blockBytes bytes; the part of the block that the file lacks is
// zero. A refused header returns false with `block` untouched.
bool readBmp(const BmpReadAt& readAt, unsigned maxSide, BmpLayout& layout,
             std::vector<unsigned char>& block);

}  // namespace quorv
