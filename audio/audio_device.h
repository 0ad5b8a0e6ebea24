#ifndef QUORV_AUDIO_AUDIO_DEVICE_H
#define QUORV_AUDIO_AUDIO_DEVICE_H

#include <AL/al.h>
#include <AL/alc.h>

#include <cstdint>

namespace quorv {

// The one connection to OpenAL: the default playback device with its current context
// and listener, and the default capture device recording 16-bit stereo into a buffer
// held inside the record. Copying or destroying it releases nothing; only stopCapture
// and shutdown do.
class AudioDevice {
public:
    static constexpr int kCaptureBufferFrames = 5513;
    static constexpr int kCaptureFrameBytes = 4;  // 16-bit left, then 16-bit right
    static constexpr int kCaptureBufferBytes = kCaptureBufferFrames * kCaptureFrameBytes;

    // Opens the default device and a context, makes it current and places the
    // listener at the origin looking down -Z. Ends the process with exit code 4 when
    // no device opens and 5 when no context is created; otherwise gives true.
    bool init();
    void shutdown();

    void setMasterVolume(float gain);
    float getMasterVolume() const;

    // False when no capture device opens; the caller says what it must.
    bool startCapture();
    // Moves at most kCaptureBufferFrames waiting frames to the start of captureBuffer;
    // the rest wait in the device for the next call.
    void captureSamples();
    void stopCapture();
    ALubyte* getCaptureBuffer();

    float masterVolume = 0.0f;
    std::int32_t captureFrequency = 44100;
    std::int32_t captureBufferFrames = 1024;
    ALubyte captureBuffer[kCaptureBufferBytes] = {};
    ALint availableSamples = 0;
    ALCdevice* captureDevice = nullptr;
    ALCdevice* device = nullptr;
    ALCcontext* context = nullptr;
};

}  // namespace quorv

#endif
