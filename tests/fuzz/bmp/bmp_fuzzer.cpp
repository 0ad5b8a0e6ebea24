// Drives the BMP reader from a file image in memory, header and block, without the upload.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "image/bmp_reader.h"

namespace {

// Small enough that the largest accepted block (4 MiB) keeps the runs fast.
constexpr unsigned kMaxSide = 1024;

void check(bool ok) {
    if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The arithmetic on its own, over the full range of the two-byte fields.
    unsigned char header[quorv::kBmpHeaderBytes] = {};
    std::memcpy(header, data, size < sizeof header ? size : sizeof header);
    quorv::BmpLayout layout;
    const bool accepted = quorv::readBmpHeader(header, 65535, layout);
    const std::uint64_t rowBits = std::uint64_t(layout.bitsPerPixel) * layout.width;
    check(layout.rowBytes % 4 == 0 && layout.rowBytes * 8 >= rowBits &&
          layout.rowBytes * 8 < rowBits + 32);
    check(layout.blockBytes == layout.rowBytes * layout.height);
    check(!accepted || layout.blockBytes <= quorv::kBmpMaxBlockBytes);

    // The whole read, into a vector that holds stale bytes from before.
    auto readAt = [data, size](std::uint64_t offset, unsigned char* to,
                               std::size_t count) -> std::size_t {
        if (offset >= size) return 0;
        const std::size_t n =
            count < size - offset ? count : size - static_cast<std::size_t>(offset);
        std::memcpy(to, data + offset, n);
        return n;
    };
    std::vector<unsigned char> block(4096, 0xA5);
    if (!quorv::readBmp(readAt, kMaxSide, layout, block)) {
        check(block.size() == 4096);
        return 0;
    }
    check(layout.width <= kMaxSide && layout.height <= kMaxSide);
    check(block.size() == layout.blockBytes);
    for (std::size_t i = 0; i < block.size(); ++i) {
        const std::uint64_t at = std::uint64_t(layout.dataOffset) + i;
        check(block[i] == (at < size ? data[at] : 0));
    }
    // What an upload reads: height rows at rowBytes apart, each width pixels long.
    if (layout.width > 0 && layout.height > 0) {
        const std::uint64_t last = (layout.height - 1) * layout.rowBytes + rowBits / 8 - 1;
        check(last < block.size());
    }
    return 0;
}
