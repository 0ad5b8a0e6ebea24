// A plain inflater that walks the code trees one bit at a time, written for
// clarity only. Tests and the fuzzer compare the real inflater against it.
#pragma once

#include <cstdint>
#include <vector>

#include "image/png_limits.h"

namespace quorv::test {

struct ReferenceInflater {
    std::int32_t error = 0;
    std::vector<std::uint32_t> literalLengthTree;
    std::vector<std::uint32_t> distanceTree;
    std::vector<std::uint32_t> codeLengthTree;
    // Growth of the output past this fails with 22.
    std::uint64_t maxOutputBytes = kPngMaxBufferBytes;
    // Bytes decoded by the last inflate: all of them, or those before the failure.
    std::uint64_t decodedBytes = 0;

    void inflate(std::vector<unsigned char>& out, const std::vector<unsigned char>& in);
};

}  // namespace quorv::test
