// Inflater for the zlib stream of a PNG file's image data.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "image/png_limits.h"

namespace quorv {

// The inflater's failures, left in PngInflater::error (0 means success). The PNG
// decoder passes them on unchanged, so its own numbers are all different.
// A bit of a Huffman code lies beyond the data.
constexpr int kInflateErrorCodePastData = 10;
// A symbol's bits lead to an unfilled tree entry: they match no code.
constexpr int kInflateErrorCodeUnmatched = 11;
// Repeat code 16, 17 or 18 would set more code lengths than the block declares.
constexpr int kInflateErrorRepeat16Overrun = 13;
constexpr int kInflateErrorRepeat17Overrun = 14;
constexpr int kInflateErrorRepeat18Overrun = 15;
// Repeat code 16 as the block's first code length: there is no previous length to
// repeat (reported as soon as the symbol is decoded, before its two extra bits are read).
constexpr int kInflateErrorRepeat16First = 16;
// Distance symbol 30 or 31.
constexpr int kInflateErrorDistanceSymbol = 18;
// A distance reaching before the first byte of the output (reported once the
// distance's extra bits are read, before the output grows for the copy).
constexpr int kInflateErrorDistanceTooFar = 19;
// Block type 3.
constexpr int kInflateErrorBlockType = 20;
// Stored block: NLEN is not the one's complement of LEN.
constexpr int kInflateErrorStoredLength = 21;
// The output would grow past the ceiling (kMaxOutputBytes or the caller's): the
// growth that a literal, a copy or a stored block asks for; the output keeps the
// length it had before.
constexpr int kInflateErrorOutputTooLarge = 22;
// Stored block: its LEN data bytes run past the end of the data.
constexpr int kInflateErrorStoredDataPastData = 23;
// Dynamic block: its header or the code-length code lengths run past the data.
constexpr int kInflateErrorDynamicHeaderPastData = 49;
// The extra bits of a repeat code 16, 17 or 18 run past the data.
constexpr int kInflateErrorRepeatBitsPastData = 50;
// The extra bits of a length or a distance run past the data.
constexpr int kInflateErrorExtraBitsPastData = 51;
// A block header, or a stored block's LEN and NLEN, runs past the data.
constexpr int kInflateErrorBlockHeaderPastData = 52;
// A code tree cannot be built: over-subscribed code lengths that run outside the
// node range.
constexpr int kInflateErrorTreeOverSubscribed = 55;
// Dynamic block: the end-of-block symbol has code length 0.
constexpr int kInflateErrorNoEndOfBlock = 64;

// One piece of a stream that lies in pieces, as a PNG file's image data lies in
// the data of its IDAT chunks.
struct InflateSpan {
    const unsigned char* data;
    std::size_t size;
};

// Takes the decoded bytes of PngInflater::inflateInto as they come.
class InflateSink {
public:
    // `data` holds the `size` decoded bytes that follow those taken so far; returns
    // how many of them are taken, from the first. The ones left come again, first
    // in the next call; a call may leave at most the tail given to inflateInto.
    virtual std::size_t take(const unsigned char* data, std::size_t size) = 0;

protected:
    ~InflateSink() = default;
};

// Decodes the DEFLATE data of a zlib stream. The caller has already checked the
// two-byte zlib header; the inflater starts at the stream's third byte and never
// reads the Adler-32 trailer.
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
    static constexpr std::int32_t kErrorOutputTooLarge = kInflateErrorOutputTooLarge;

    // Decodes the DEFLATE data of the zlib stream `in` (from index 2) into `out`
    // from index 0. `out`'s current length counts as room already there, and
    // `out` grows by doubling. On success `out` is exactly as long as the decoded
    // data; on failure it keeps what was decoded followed by its earlier content
    // or zeros, up to the length its growth had reached.
    void inflate(std::vector<unsigned char>& out, const std::vector<unsigned char>& in);

    // inflate with another ceiling in place of kMaxOutputBytes, so that tests reach it
    // without gigabytes.
    void inflateWithCeiling(std::vector<unsigned char>& out, const std::vector<unsigned char>& in,
                            std::size_t maxOutputBytes);

    // inflate that keeps only the first `keepBytes` bytes of the output: `out`
    // ends as inflate would leave it, cut to at most `keepBytes` bytes, with the
    // same error number. The bytes past `keepBytes` are decoded all the same, so
    // that the stream's own failures are found, but only the last 32 KiB of them
    // are held, for the copies that reach back into them. `out` grows with the
    // data, never to more than keepBytes plus a few hundred bytes, so a stream
    // that inflates far past what the caller needs costs a small fixed amount of
    // memory and time in proportion to its length. The doubling rules and the
    // ceiling still count over the whole output, so the error numbers do not
    // depend on `keepBytes`.
    //
    // Returns the number of bytes the stream decoded to, kept or not: all of it
    // on success, what was decoded before the failure otherwise.
    std::size_t inflateBounded(std::vector<unsigned char>& out,
                               const std::vector<unsigned char>& in, std::size_t keepBytes,
                               std::size_t maxOutputBytes = kMaxOutputBytes);

    // inflateBounded of the stream that the `spanCount` spans make joined in order,
    // read where they lie: a span may hold any part of the stream, the zlib header's
    // two bytes included, or nothing, and the result is the joined stream's.
    std::size_t inflateBounded(std::vector<unsigned char>& out, const InflateSpan* spans,
                               std::size_t spanCount, std::size_t keepBytes,
                               std::size_t maxOutputBytes = kMaxOutputBytes);

    // inflateBounded of the spans keeping nothing, each decoded byte handed to `sink`
    // instead, in order and in pieces of up to a few hundred KiB, and on success the
    // rest at the end; after a failure the bytes not yet handed over are dropped. The
    // error number and the result are inflateBounded's. `sinkTail` is the most that
    // the sink leaves untaken at a call; the inflater holds that or the 32 KiB that a
    // distance reaches back, whichever is more, and room for the `expectedBytes` that
    // the caller expects the stream to decode to, at least 64 KiB and at most 256 KiB.
    std::size_t inflateInto(InflateSink& sink, const InflateSpan* spans, std::size_t spanCount,
                            std::size_t sinkTail, std::size_t expectedBytes,
                            std::size_t maxOutputBytes = kMaxOutputBytes);
};

}  // namespace quorv
