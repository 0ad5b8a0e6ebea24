#ifndef QUORV_AUDIO_SOUND_H
#define QUORV_AUDIO_SOUND_H

#include <AL/al.h>

#include <cstdint>
#include <string>

namespace quorv {

// One OpenAL source with one buffer attached. Needs the context that
// AudioDevice::init made current. The two loads end the process when they cannot go
// on: 1 the file does not open, 64 to 67 a tag of the WAV header is missing, 2 OpenAL
// fails to make the buffer and source or the samples are not 8/16-bit mono/stereo,
// 3 OpenAL rejects the samples, 4 the source set-up fails. Only release deletes the
// OpenAL objects; copying or destroying a Sound leaves them alone.
class Sound {
public:
    void loadWav(const std::string& fileName);
    // 16-bit stereo samples, `frames` whole frames of 4 bytes, at `rate` Hz. OpenAL
    // copies them, so the memory stays the caller's.
    void createFromMemory(const void* samples, std::int32_t rate, std::int32_t frames);
    void release();

    void play();
    void resume();
    void pause();
    void stop();
    void setLooping(bool looping);
    void setVolume(float gain);
    float getVolume() const;
    void setPitch(float value);
    float getPitch() const;
    ALuint getSource() const;

    ALuint source = 0;
    ALuint buffer = 0;
    ALsizei frequency = 0;
    ALenum format = 0;
    float volume = 1.0f;
    float pitch = 1.0f;

private:
    void createBufferAndSource();
    void fillBuffer(const void* data, std::uint64_t bytes);
    void setUpSource();
};

}  // namespace quorv

#endif
