// Building small PNG files inside the tests: chunks with real CRCs, zlib streams made by
// the system's zlib, and scanlines filtered and interlaced from known samples.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

namespace pngtest {

using Bytes = std::vector<unsigned char>;

inline void putBe32(Bytes& b, std::uint32_t v) {
    b.push_back((unsigned char)(v >> 24));
    b.push_back((unsigned char)(v >> 16));
    b.push_back((unsigned char)(v >> 8));
    b.push_back((unsigned char)v);
}

inline Bytes zlibCompress(const Bytes& data, int level = 6) {
    uLongf size = compressBound(uLong(data.size()));
    Bytes out(size);
    compress2(out.data(), &size, data.data(), uLong(data.size()), level);
    out.resize(size);
    return out;
}

inline Bytes signature() {
    return {137, 80, 78, 71, 13, 10, 26, 10};
}

inline void addChunk(Bytes& png, const std::string& type, const Bytes& data) {
    putBe32(png, std::uint32_t(data.size()));
    const std::size_t typeAt = png.size();
    png.insert(png.end(), type.begin(), type.end());
    png.insert(png.end(), data.begin(), data.end());
    const uLong crc = crc32(0, png.data() + typeAt, uInt(png.size() - typeAt));
    putBe32(png, std::uint32_t(crc));
}

struct Header {
    std::uint32_t width = 1;
    std::uint32_t height = 1;
    unsigned depth = 8;
    unsigned colourType = 0;
    unsigned interlace = 0;
    unsigned compression = 0;
    unsigned filter = 0;
};

inline Bytes ihdrData(const Header& h) {
    Bytes d;
    putBe32(d, h.width);
    putBe32(d, h.height);
    d.push_back((unsigned char)h.depth);
    d.push_back((unsigned char)h.colourType);
    d.push_back((unsigned char)h.compression);
    d.push_back((unsigned char)h.filter);
    d.push_back((unsigned char)h.interlace);
    return d;
}

// Signature and IHDR chunk.
inline Bytes startPng(const Header& h) {
    Bytes png = signature();
    addChunk(png, "IHDR", ihdrData(h));
    return png;
}

inline Bytes be16Pair(unsigned v) {
    return {(unsigned char)(v >> 8), (unsigned char)v};
}

inline unsigned channelsOf(unsigned colourType) {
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

// An image as samples, one per channel and pixel, each below 2^depth.
struct Samples {
    Header header;
    std::vector<unsigned> values;  // width * height * channels

    unsigned channels() const { return channelsOf(header.colourType); }
    unsigned bitsPerPixel() const { return header.depth * channels(); }
    unsigned at(std::uint32_t x, std::uint32_t y, unsigned c) const {
        return values[(std::size_t(y) * header.width + x) * channels() + c];
    }
};

// Appends the samples of one pixel as bits (MSB first) to a bit writer.
struct BitWriter {
    Bytes bytes;
    std::uint64_t bits = 0;
    void put(unsigned value, unsigned count) {
        for (unsigned k = count; k-- > 0;) {
            if (bits % 8 == 0) bytes.push_back(0);
            if ((value >> k) & 1) bytes.back() |= (unsigned char)(0x80 >> (bits % 8));
            ++bits;
        }
    }
};

inline void putPixel(BitWriter& w, const Samples& s, std::uint32_t x, std::uint32_t y) {
    for (unsigned c = 0; c < s.channels(); ++c) w.put(s.at(x, y, c), s.header.depth);
}

// The decoder's raw layout: byte rows at 8 bits per pixel and more, one bit stream below.
inline Bytes rawLayout(const Samples& s) {
    BitWriter w;
    for (std::uint32_t y = 0; y < s.header.height; ++y) {
        for (std::uint32_t x = 0; x < s.header.width; ++x) putPixel(w, s, x, y);
    }
    return w.bytes;  // byte rows at >= 8 bits per pixel are the same continuous stream
}

inline unsigned char paethOf(int a, int b, int c) {
    const int p = a + b - c;
    const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
    if (pa <= pb && pa <= pc) return (unsigned char)a;
    if (pb <= pc) return (unsigned char)b;
    return (unsigned char)c;
}

// Filters one packed row with the given filter type and appends type byte and data.
inline void appendFilteredRow(Bytes& out, const Bytes& row, const Bytes* above, unsigned type,
                              unsigned bytesPerPixel) {
    out.push_back((unsigned char)type);
    for (std::size_t i = 0; i < row.size(); ++i) {
        const int a = i >= bytesPerPixel ? row[i - bytesPerPixel] : 0;
        const int b = above ? (*above)[i] : 0;
        const int c = above && i >= bytesPerPixel ? (*above)[i - bytesPerPixel] : 0;
        int pred = 0;
        switch (type) {
            case 1:
                pred = a;
                break;
            case 2:
                pred = b;
                break;
            case 3:
                pred = (a + b) / 2;
                break;
            case 4:
                pred = paethOf(a, b, c);
                break;
            default:
                pred = 0;
                break;
        }
        out.push_back((unsigned char)(row[i] - pred));
    }
}

// Scanlines of the image, non-interlaced or Adam7, with filter type (row + seed) % 5.
inline Bytes scanlines(const Samples& s, unsigned filterSeed) {
    static const unsigned passes[7][4] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                                          {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};
    const unsigned bytesPerPixel = (s.bitsPerPixel() + 7) / 8;
    const Header& h = s.header;
    Bytes out;
    unsigned rowCounter = filterSeed;
    auto emit = [&](std::uint32_t x0, std::uint32_t y0, std::uint32_t dx, std::uint32_t dy) {
        Bytes above;
        bool first = true;
        for (std::uint32_t y = y0; y < h.height; y += dy) {
            BitWriter w;
            std::uint32_t count = 0;
            for (std::uint32_t x = x0; x < h.width; x += dx, ++count) putPixel(w, s, x, y);
            if (count == 0) return;  // an empty pass row has no filter-type byte
            appendFilteredRow(out, w.bytes, first ? nullptr : &above, rowCounter++ % 5,
                              bytesPerPixel);
            above = w.bytes;
            first = false;
        }
    };
    if (h.interlace == 0) {
        if (h.width == 0) {
            for (std::uint32_t y = 0; y < h.height; ++y) out.push_back(0);
            return out;
        }
        emit(0, 0, 1, 1);
    } else {
        for (const auto& p : passes) emit(p[0], p[1], p[2], p[3]);
    }
    return out;
}

// A whole file: header, optional extra chunks before the image data, one IDAT, IEND.
inline Bytes makePng(const Header& h, const Bytes& scan,
                     const std::vector<std::pair<std::string, Bytes>>& extra = {}) {
    Bytes png = startPng(h);
    for (const auto& [type, data] : extra) addChunk(png, type, data);
    addChunk(png, "IDAT", zlibCompress(scan));
    addChunk(png, "IEND", {});
    return png;
}

// Deterministic sample values.
inline Samples randomSamples(const Header& h, std::uint32_t seed, unsigned limit = 0) {
    Samples s;
    s.header = h;
    const std::size_t n = std::size_t(h.width) * h.height * channelsOf(h.colourType);
    const unsigned range = limit ? limit : (1u << h.depth);
    std::uint32_t state = seed * 2654435761u + 1;
    s.values.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
        state = state * 1103515245u + 12345u;
        s.values[i] = (state >> 8) % range;
    }
    return s;
}

}  // namespace pngtest
