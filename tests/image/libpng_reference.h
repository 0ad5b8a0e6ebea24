// libpng as the reference decoder of the tests: either expanded to 8-bit RGBA (palette
// and low depths expanded, "tRNS" made alpha, no gamma; 16-bit samples cut to their high
// byte, or rounded to the nearest 8-bit value) or the raw rows as the file stores them.
#pragma once

#include <png.h>

#include <csetjmp>
#include <cstdint>
#include <cstring>
#include <vector>

namespace pngtest {

struct LibpngResult {
    bool ok = false;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    unsigned bitDepth = 0;
    unsigned colourType = 0;
    std::vector<unsigned char> pixels;  // RGBA, or the rows back to back
    std::vector<std::size_t> rowStarts;
};

namespace detail {

struct MemoryReader {
    const unsigned char* data;
    std::size_t size;
    std::size_t pos;
};

inline void readFromMemory(png_structp png, png_bytep out, png_size_t length) {
    auto* r = static_cast<MemoryReader*>(png_get_io_ptr(png));
    if (length > r->size - r->pos) png_error(png, "read past the end");
    std::memcpy(out, r->data + r->pos, length);
    r->pos += length;
}

inline void failQuietly(png_structp png, png_const_charp) {
    png_longjmp(png, 1);
}
inline void warnQuietly(png_structp, png_const_charp) {}

}  // namespace detail

// rgba: expand to 8-bit RGBA, with round16 16-bit samples rounded rather than cut; else
// the raw rows, 16-bit big-endian, indices as stored.
inline LibpngResult decodeWithLibpng(const std::vector<unsigned char>& file, bool rgba,
                                     bool ignoreCrc = false, bool round16 = false) {
    LibpngResult result;
    detail::MemoryReader reader{file.data(), file.size(), 0};
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, detail::failQuietly,
                                             detail::warnQuietly);
    png_infop info = png_create_info_struct(png);
    std::vector<png_bytep> rows;
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        result.ok = false;
        return result;
    }
    if (ignoreCrc) png_set_crc_action(png, PNG_CRC_QUIET_USE, PNG_CRC_QUIET_USE);
    png_set_read_fn(png, &reader, detail::readFromMemory);
    png_read_info(png, info);
    result.bitDepth = png_get_bit_depth(png, info);
    result.colourType = png_get_color_type(png, info);
    if (rgba) {
        png_set_expand(png);
        if (round16) {
            png_set_scale_16(png);
        } else {
            png_set_strip_16(png);
        }
        png_set_gray_to_rgb(png);
        png_set_add_alpha(png, 0xFF, PNG_FILLER_AFTER);
    }
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    result.width = png_get_image_width(png, info);
    result.height = png_get_image_height(png, info);
    const std::size_t rowBytes = png_get_rowbytes(png, info);
    result.pixels.assign(rowBytes * result.height, 0);
    rows.resize(result.height);
    for (std::uint32_t y = 0; y < result.height; ++y) {
        rows[y] = result.pixels.data() + y * rowBytes;
        result.rowStarts.push_back(y * rowBytes);
    }
    png_read_image(png, rows.data());
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    result.ok = true;
    return result;
}

}  // namespace pngtest
