#ifndef QUORV_AUDIO_WAV_READER_H
#define QUORV_AUDIO_WAV_READER_H

#include <cstdint>
#include <cstdio>
#include <vector>

namespace quorv {

// Exit codes of a WAV load whose header is not the one layout the reader takes.
enum WavHeaderError : int {
    kWavNoRiff = 64,
    kWavNoWave = 65,
    kWavNoFmt = 66,
    kWavNoData = 67,
};

// What readWav takes from a file: the header fields that matter and the sample bytes.
struct WavFile {
    std::uint16_t formatCode = 0;  // read, never acted on
    std::uint16_t channels = 0;
    std::uint32_t sampleRate = 0;
    std::uint16_t bitsPerSample = 0;
    std::uint32_t dataSize = 0;  // as the header announces it
    bool truncated = false;      // the file ended before dataSize sample bytes
    std::vector<std::uint8_t> samples;
};

// Reads a WAV file from the stream's current position, front to back without
// seeking: "RIFF", size, "WAVE", "fmt ", a 16-byte format body, "data", size, samples.
// Gives 0, or the WavHeaderError of the first tag that does not match (a tag cut
// short by the end of the file does not match).
//
// A file that ends before the announced sample bytes keeps only the bytes that are
// there, cut down to whole frames, and is marked truncated; one that ends inside the
// data size field has no samples. The announced size never allocates more than the
// stream can hold.
int readWav(std::FILE* file, WavFile& wav);

// Bytes per sample frame of a supported bits/channels pair, 0 for any other pair.
unsigned wavFrameBytes(unsigned bitsPerSample, unsigned channels);

}  // namespace quorv

#endif
