// Feeds arbitrary bytes to the inflater and to the plain tree walk, and stops
// on any difference in what a caller can see: the error number, the output
// (length and bytes, after failures too) and the trees left in the record; and
// again when the inflater keeps only a part of the output, and when it reads the
// stream cut into spans.
#include "image/png_inflater.h"
#include "tests/image/reference_inflater.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The first byte chooses the room the output starts with, and whether that
    // room holds zeros or earlier content; the second the output's ceiling, the
    // inflater's own or a low one; the rest is the zlib stream.
    if (size < 2) return 0;
    const unsigned room = data[0] & 0x7f;
    const unsigned char fill = (data[0] & 0x80) ? 0xa5 : 0;
    const std::size_t ceiling =
        (data[1] & 0x80) ? std::size_t(data[1] & 0x7f) * 61 : quorv::PngInflater::kMaxOutputBytes;
    std::vector<unsigned char> in(data + 2, data + size);
    if (in.size() < 2) in.insert(in.begin(), 2 - in.size(), 0x78);

    std::vector<unsigned char> out(std::size_t(room) * 37, fill);
    std::vector<unsigned char> refOut = out;
    quorv::PngInflater inflater;
    inflater.inflateWithCeiling(out, in, ceiling);
    quorv::test::ReferenceInflater ref;
    ref.maxOutputBytes = ceiling;
    ref.inflate(refOut, in);

    if (inflater.error != ref.error) {
        std::fprintf(stderr, "error %d, plain walk %d\n", int(inflater.error), int(ref.error));
        std::abort();
    }
    if (out != refOut) {
        std::fprintf(stderr, "output differs (%zu bytes, plain walk %zu)\n", out.size(),
                     refOut.size());
        std::abort();
    }
    if (inflater.literalLengthTree != ref.literalLengthTree ||
        inflater.distanceTree != ref.distanceTree ||
        inflater.codeLengthTree != ref.codeLengthTree) {
        std::fprintf(stderr, "trees differ\n");
        std::abort();
    }

    // Keeping only a part of the output, from none of it to a little more than
    // all, chosen by the input's length: the walk's output cut to that part, and
    // the same error and count.
    const std::size_t keep =
        std::size_t(ref.decodedBytes * (((size * 2654435761u) >> 8) % 160) / 128);
    std::vector<unsigned char> kept(std::size_t(room) * 37, fill);
    const std::size_t decoded = inflater.inflateBounded(kept, in, keep, ceiling);
    if (refOut.size() > keep) refOut.resize(keep);
    if (inflater.error != ref.error || decoded != ref.decodedBytes || kept != refOut) {
        std::fprintf(stderr,
                     "keeping %zu: error %d, %zu decoded, %zu kept; plain walk %d, %zu, %zu\n",
                     keep, int(inflater.error), decoded, kept.size(), int(ref.error),
                     std::size_t(ref.decodedBytes), refOut.size());
        std::abort();
    }

    // The same stream cut into spans, each in an allocation of its own, with lengths
    // from the input's bytes: single bytes, empty spans, the header's bytes apart. The
    // result is the joined stream's.
    std::vector<std::vector<unsigned char>> pieces;
    std::uint32_t choice = std::uint32_t(size) * 2654435761u ^ data[0];
    for (std::size_t at = 0; at < in.size();) {
        choice = choice * 1103515245u + 12345u + in[at];
        const unsigned kind = (choice >> 16) % 4;
        const std::size_t want = kind == 0   ? 0
                                 : kind == 1 ? 1
                                             : (choice >> 20) % (kind == 2 ? 9 : 300);
        const std::size_t n = want < in.size() - at ? want : in.size() - at;
        pieces.emplace_back(in.begin() + at, in.begin() + at + n);
        at += n;
    }
    std::vector<quorv::InflateSpan> spans;
    for (const auto& piece : pieces) spans.push_back({piece.data(), piece.size()});
    std::vector<unsigned char> spanOut(std::size_t(room) * 37, fill);
    const std::size_t spanDecoded =
        inflater.inflateBounded(spanOut, spans.data(), spans.size(), keep, ceiling);
    if (inflater.error != ref.error || spanDecoded != ref.decodedBytes || spanOut != refOut) {
        std::fprintf(stderr,
                     "in %zu spans: error %d, %zu decoded, %zu kept; plain walk %d, %zu, %zu\n",
                     spans.size(), int(inflater.error), spanDecoded, spanOut.size(), int(ref.error),
                     std::size_t(ref.decodedBytes), refOut.size());
        std::abort();
    }
    return 0;
}
