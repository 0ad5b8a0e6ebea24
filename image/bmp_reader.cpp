#include "image/bmp_reader.h"

#include <algorithm>

namespace quorv {
namespace {

inline unsigned readLe16(const unsigned char* p) {
    return unsigned(p[0]) | unsigned(p[1]) << 8;
}

}  // namespace

bool readBmpHeader(const unsigned char* header, unsigned maxSide, BmpLayout& layout) {
    layout.dataOffset = readLe16(header + 10);
    layout.width = readLe16(header + 18);
    layout.height = readLe16(header + 22);
    layout.bitsPerPixel = header[28];
    // At most 65535 * 32 + 31 bits a row and 65535 rows: the sizes stay far below 2^64.
    layout.rowBytes = (std::uint64_t(layout.bitsPerPixel) * layout.width + 31) / 32 * 4;
    layout.blockBytes = layout.rowBytes * layout.height;

    if (header[0] != 'B' || header[1] != 'M') return false;
    if (layout.bitsPerPixel != 24 && layout.bitsPerPixel != 32) return false;
    if (layout.width > maxSide || layout.height > maxSide) return false;
    return layout.blockBytes <= kBmpMaxBlockBytes;
}

bool readBmp(const BmpReadAt& readAt, unsigned maxSide, BmpLayout& layout,
             std::vector<unsigned char>& block) {
    unsigned char header[kBmpHeaderBytes] = {};
    readAt(0, header, sizeof header);
    if (!readBmpHeader(header, maxSide, layout)) return false;

    const auto size = static_cast<std::size_t>(layout.blockBytes);
    block.resize(size);
    const std::size_t got =
        size == 0 ? 0 : std::min(readAt(layout.dataOffset, block.data(), size), size);
    // A file that ends inside its block must not show what the vector held before.
    std::fill(block.begin() + static_cast<std::ptrdiff_t>(got), block.end(), 0);
    return true;
}

}  // namespace quorv
