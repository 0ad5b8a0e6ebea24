#include "audio/sound.h"

#include "audio/wav_reader.h"

#include <sys/stat.h>

#include <climits>
#include <cstdio>
#include <cstdlib>

namespace quorv {

namespace {

ALenum formatOf(unsigned bitsPerSample, unsigned channels) {
    if (bitsPerSample == 8 && channels == 1) return AL_FORMAT_MONO8;
    if (bitsPerSample == 8 && channels == 2) return AL_FORMAT_STEREO8;
    if (bitsPerSample == 16 && channels == 1) return AL_FORMAT_MONO16;
    if (bitsPerSample == 16 && channels == 2) return AL_FORMAT_STEREO16;
    return 0;
}

// POSIX opens a folder for reading and fails only at the first read; a folder is no
// sound file that can be opened, as it is where fopen refuses folders.
bool isFolder(std::FILE* file) {
    struct stat st;
    return fstat(fileno(file), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

void Sound::loadWav(const std::string& fileName) {
    std::FILE* file = std::fopen(fileName.c_str(), "rb");
    if (file && isFolder(file)) {
        std::fclose(file);
        file = nullptr;
    }
    if (!file) {
        std::printf("::Error loading sound file\n\n");
        std::exit(1);
    }
    WavFile wav;
    if (const int error = readWav(file, wav)) {
        std::exit(error);
    }
    format = 0;
    // A rate beyond ALsizei's range turns negative here and OpenAL refuses it (3).
    frequency = static_cast<ALsizei>(wav.sampleRate);
    createBufferAndSource();
    format = formatOf(wav.bitsPerSample, wav.channels);
    if (format == 0) {
        std::exit(2);
    }
    fillBuffer(wav.samples.data(), wav.samples.size());
    setUpSource();
    std::fclose(file);
}

void Sound::createFromMemory(const void* samples, std::int32_t rate, std::int32_t frames) {
    format = 0;
    frequency = rate;
    createBufferAndSource();
    format = AL_FORMAT_STEREO16;
    if (frames < 0) {
        std::exit(3);
    }
    fillBuffer(samples, static_cast<std::uint64_t>(frames) * 4);
    setUpSource();
}

void Sound::createBufferAndSource() {
    // The error state is deliberately not cleared first: an error left by any earlier
    // call ends the load here.
    alGenBuffers(1, &buffer);
    alGenSources(1, &source);
    if (alGetError() != AL_NO_ERROR) {
        std::exit(2);
    }
}

void Sound::fillBuffer(const void* data, std::uint64_t bytes) {
    if (bytes > static_cast<std::uint64_t>(INT_MAX)) {
        std::exit(3);  // more than one OpenAL buffer can be told
    }
    alBufferData(buffer, format, data, static_cast<ALsizei>(bytes), frequency);
    if (alGetError() != AL_NO_ERROR) {
        std::exit(3);
    }
}

void Sound::setUpSource() {
    const ALfloat origin[] = {0.0f, 0.0f, 0.0f};
    alSourcei(source, AL_BUFFER, static_cast<ALint>(buffer));
    alSourcef(source, AL_PITCH, 1.0f);
    alSourcef(source, AL_GAIN, 1.0f);
    alSourcefv(source, AL_POSITION, origin);
    alSourcei(source, AL_LOOPING, AL_FALSE);
    if (alGetError() != AL_NO_ERROR) {
        std::exit(4);
    }
}

void Sound::release() {
    alDeleteSources(1, &source);  // first: a buffer attached to a source cannot go
    alDeleteBuffers(1, &buffer);
}

void Sound::play() {
    alSourcePlay(source);
}

void Sound::resume() {
    alSourcePlay(source);
}

void Sound::pause() {
    alSourcePause(source);
}

void Sound::stop() {
    alSourceStop(source);
}

void Sound::setLooping(bool looping) {
    alSourcei(source, AL_LOOPING, looping ? AL_TRUE : AL_FALSE);
}

void Sound::setVolume(float gain) {
    alSourcef(source, AL_GAIN, gain);
    volume = gain;
}

float Sound::getVolume() const {
    return volume;
}

void Sound::setPitch(float value) {
    alSourcef(source, AL_PITCH, value);
    pitch = value;
}

float Sound::getPitch() const {
    return pitch;
}

ALuint Sound::getSource() const {
    return source;
}

}  // namespace quorv
