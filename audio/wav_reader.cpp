#include "audio/wav_reader.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>

namespace quorv {

namespace {

bool readTag(std::FILE* file, const char* tag) {
    char bytes[4];
    return std::fread(bytes, 1, 4, file) == 4 && std::memcmp(bytes, tag, 4) == 0;
}

// A field cut short by the end of the file leaves the bytes it did get and zeros.
template <int N>
std::uint32_t readLittleEndian(std::FILE* file, bool* complete = nullptr) {
    unsigned char bytes[N] = {};
    const std::size_t got = std::fread(bytes, 1, N, file);
    if (complete) {
        *complete = got == N;
    }
    std::uint32_t value = 0;
    for (int i = N - 1; i >= 0; --i) {
        value = (value << 8) | bytes[i];
    }
    return value;
}

// How many bytes the stream can still give, when the stream is a regular file.
bool bytesLeftInFile(std::FILE* file, std::uint64_t& left) {
    const int fd = fileno(file);
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        return false;
    }
    const long position = std::ftell(file);
    if (position < 0) {
        return false;
    }
    left = st.st_size > position ? static_cast<std::uint64_t>(st.st_size - position) : 0;
    return true;
}

// Reads up to `wanted` bytes. A regular file is read in one block sized by what it
// holds; another stream grows the block as bytes arrive, so that a lying size field
// costs no more memory than twice the bytes actually there.
void readSamples(std::FILE* file, std::uint32_t wanted, std::vector<std::uint8_t>& out) {
    std::uint64_t left = 0;
    if (bytesLeftInFile(file, left)) {
        out.resize(static_cast<std::size_t>(std::min<std::uint64_t>(wanted, left)));
        out.resize(out.empty() ? 0 : std::fread(out.data(), 1, out.size(), file));
        return;
    }
    constexpr std::size_t kFirstBlock = 64 * 1024;
    std::size_t have = 0;
    out.resize(std::min<std::size_t>(wanted, kFirstBlock));
    while (have < out.size()) {
        const std::size_t got = std::fread(out.data() + have, 1, out.size() - have, file);
        have += got;
        if (have < out.size()) {
            break;
        }
        if (have < wanted) {
            out.resize(std::min<std::size_t>(wanted, have * 2));
        }
    }
    out.resize(have);
}

}  // namespace

unsigned wavFrameBytes(unsigned bitsPerSample, unsigned channels) {
    if ((bitsPerSample != 8 && bitsPerSample != 16) || (channels != 1 && channels != 2)) {
        return 0;
    }
    return bitsPerSample / 8 * channels;
}

int readWav(std::FILE* file, WavFile& wav) {
    if (!readTag(file, "RIFF")) {
        return kWavNoRiff;
    }
    readLittleEndian<4>(file);  // RIFF size: the layout is fixed, so it tells nothing
    if (!readTag(file, "WAVE")) {
        return kWavNoWave;
    }
    if (!readTag(file, "fmt ")) {
        return kWavNoFmt;
    }
    readLittleEndian<4>(file);  // format size: the body is taken as 16 bytes regardless
    wav.formatCode = static_cast<std::uint16_t>(readLittleEndian<2>(file));
    wav.channels = static_cast<std::uint16_t>(readLittleEndian<2>(file));
    wav.sampleRate = readLittleEndian<4>(file);
    readLittleEndian<4>(file);  // bytes per second
    readLittleEndian<2>(file);  // block alignment
    wav.bitsPerSample = static_cast<std::uint16_t>(readLittleEndian<2>(file));
    if (!readTag(file, "data")) {
        return kWavNoData;
    }
    bool sizeComplete = false;
    wav.dataSize = readLittleEndian<4>(file, &sizeComplete);
    if (!sizeComplete) {
        // Without its size the block has no known extent: take none of what follows.
        wav.truncated = true;
        wav.samples.clear();
        return 0;
    }
    readSamples(file, wav.dataSize, wav.samples);
    wav.truncated = wav.samples.size() < wav.dataSize;
    if (wav.truncated) {
        const unsigned frame = wavFrameBytes(wav.bitsPerSample, wav.channels);
        if (frame > 1) {
            wav.samples.resize(wav.samples.size() / frame * frame);
        }
    }
    return 0;
}

}  // namespace quorv
