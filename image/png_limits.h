// The size ceiling of PNG decoding, shared by the decoder and its inflater.
#pragma once

#include <cstdint>

namespace quorv {

// No buffer of a decode (the inflated scanlines, the raw image, the RGBA image) may be
// larger than this: the decoder refuses images that would need more, and the inflater
// refuses to grow its output past it, so that a damaged or hostile file ends in an error
// number rather than in an allocation of many gigabytes.
constexpr std::uint64_t kPngMaxBufferBytes = std::uint64_t(1) << 31;

}  // namespace quorv
