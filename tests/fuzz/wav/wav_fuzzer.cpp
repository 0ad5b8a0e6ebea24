// Feeds arbitrary bytes to the WAV reader as a stream of unknown size, the path on
// which the block grows as bytes arrive.
#include "audio/wav_reader.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;  // fmemopen takes no empty buffer; an empty file fails the first tag
    }
    std::vector<std::uint8_t> copy(data, data + size);
    std::FILE* stream = fmemopen(copy.data(), copy.size(), "rb");
    if (!stream) {
        return 0;
    }
    quorv::WavFile wav;
    const int result = quorv::readWav(stream, wav);
    std::fclose(stream);

    if (result != 0 && (result < quorv::kWavNoRiff || result > quorv::kWavNoData)) {
        std::abort();
    }
    // Never more sample bytes than the input holds after the 44-byte header, nor more
    // than announced; a cut block ends on a whole frame.
    const std::size_t body = size > 44 ? size - 44 : 0;
    if (wav.samples.size() > body || wav.samples.size() > wav.dataSize) {
        std::abort();
    }
    const unsigned frame = quorv::wavFrameBytes(wav.bitsPerSample, wav.channels);
    if (wav.truncated && frame != 0 && wav.samples.size() % frame != 0) {
        std::abort();
    }
    if (!wav.truncated && result == 0 && wav.samples.size() != wav.dataSize) {
        std::abort();
    }
    return 0;
}
