#include "image/png_inflater.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

Bytes zlibCompress(const Bytes& data, int level) {
    uLongf size = compressBound(uLong(data.size()));
    Bytes out(size);
    EXPECT_EQ(compress2(out.data(), &size, data.data(), uLong(data.size()), level), Z_OK);
    out.resize(size);
    return out;
}

TEST(Inflater, DecodesWhatZlibCompressed) {
    Bytes data;
    for (int i = 0; i < 5000; ++i) data.push_back((unsigned char)(i * 7 % 251 ^ (i / 100)));
    Bytes out;
    quorv::PngInflater inflater;
    inflater.inflate(out, zlibCompress(data, 6));
    EXPECT_EQ(inflater.error, 0);
    EXPECT_EQ(out, data);
}

TEST(Inflater, HeaderOnlyStreamFailsWith52) {
    Bytes out;
    quorv::PngInflater inflater;
    inflater.inflate(out, Bytes{0x78, 0x9c});
    EXPECT_EQ(inflater.error, 52);
}

}  // namespace
