// Drives the PNG decoder over arbitrary files, both with and without the RGBA conversion,
// and checks that what it reports as success has the size it promises.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "image/png_decoder.h"

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // A copy of exactly `size` bytes, so that any read past the input is caught.
    const std::vector<unsigned char> file(data, data + size);
    const unsigned char* in = file.empty() ? nullptr : file.data();

    std::vector<unsigned char> rgba(3, 0x5A);
    std::uint32_t width = 0, height = 0;
    const int rgbaResult = quorv::decodePngImage(rgba, width, height, in, size, true);
    if (rgbaResult == 0) {
        check(rgba.size() == std::uint64_t(width) * height * 4);
        check(rgba.size() <= quorv::kPngMaxBufferBytes);
    }

    std::vector<unsigned char> raw;
    std::uint32_t rawWidth = 0, rawHeight = 0;
    const int rawResult = quorv::decodePngImage(raw, rawWidth, rawHeight, in, size, false);
    // The conversion adds only the palette failures, and 91 for an RGBA image too large,
    // which is tested before everything the two decodes share from the zlib header on.
    if (rawResult != 0)
        check(rgbaResult == rawResult || rgbaResult == quorv::kPngErrorImageTooLarge);
    if (rgbaResult == 0) {
        check(rawResult == 0 && rawWidth == width && rawHeight == height);
    }
    return 0;
}
