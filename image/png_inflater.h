// Inflater for the zlib stream of a PNG file's image data.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "image/png_limits.h"

namespace quorv {

// Decodes the DEFLATE data of a zlib stream. The caller has already checked the
// two-byte zlib header; the inflater starts at the stream's third byte and never
// reads the Adler-32 trailer.
//
// Error numbers left in `error` (0 means success):
//   10  a bit of a Huffman code lies beyond the data
//   11  a symbol's bits lead to an unfilled tree entry (they match no code)
//   13  repeat code 16 would set more code lengths than the block declares
//   14  repeat code 17 would set more code lengths than the block declares
//   15  repeat code 18 would set more code lengths than the block declares
//   16  repeat code 16 as the block's first code length: there is no previous
//       length to repeat (reported as soon as the symbol is decoded, before its
//       two extra bits are read)
//   18  distance symbol 30 or 31
//   19  a distance reaching before the first byte of the output (reported once
//       the distance's extra bits are read, before `out` grows for the copy)
//   20  block type 3
//   21  stored block: NLEN is not the one's complement of LEN
//   22  the output would grow past kMaxOutputBytes (the growth that a literal, a
//       copy or a stored block asks for; `out` keeps the length it had before)
//   23  stored block: its LEN data bytes run past the end of the data
//   49  dynamic block header or code-length code lengths run past the data
//   50  extra bits of a repeat code 16, 17 or 18 run past the data
//   51  extra bits of a length or a distance run past the data
//   52  a block header, or a stored block's LEN and NLEN, runs past the data
//   55  a code tree cannot be built (over-subscribed code lengths that run
//       outside the node range)
//   64  dynamic block: the end-of-block symbol has code length 0
struct PngInflater {
    std::int32_t error = 0;
    // Code trees of 2 x N entries: node k owns entries 2k (bit 0) and 2k + 1
    // (bit 1). An entry holds a symbol below N, kUnfilled, or N + k for a
    // reference to node k. Each Huffman block rebuilds the trees it uses; after
    // a call they hold what the last block built.
    std::vector<std::uint32_t> literalLengthTree;  // 288 symbols, 576 entries
    std::vector<std::uint32_t> distanceTree;       // 32 symbols, 64 entries
    std::vector<std::uint32_t> codeLengthTree;     // 19 symbols, 38 entries

    static constexpr std::uint32_t kUnfilled = 32767;

    // The longest that `out` may grow to. DEFLATE turns one input byte into up to
    // 1032 output bytes and the doubling adds as much again, so without a ceiling a
    // file of a few megabytes could ask for gigabytes; the decoder can use nothing
    // past its own ceiling anyway. Room that `out` already has is not refused.
    static constexpr std::size_t kMaxOutputBytes = std::size_t(kPngMaxBufferBytes);
    static constexpr std::int32_t kErrorOutputTooLarge = 22;

    // Decodes the DEFLATE data of the zlib stream `in` (from index 2) into `out`
    // from index 0. `out`'s current length counts as room already there. On
    // success `out` is exactly as long as the decoded data; on failure it keeps
    // what was decoded followed by its earlier content or zeros, up to the
    // length its growth had reached.
    void inflate(std::vector<unsigned char>& out, const std::vector<unsigned char>& in);

    // inflate with another ceiling in place of kMaxOutputBytes, so that tests reach it
    // without gigabytes.
    void inflateWithCeiling(std::vector<unsigned char>& out, const std::vector<unsigned char>& in,
                            std::size_t maxOutputBytes);
};

}  // namespace quorv
