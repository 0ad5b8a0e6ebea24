/*
 * Wraps OpenAL playback and capture for AudioDevice. init opens the default device and context and
 * places the listener, and shutdown releases them. Capture runs in order: startCapture opens the
 * device at captureFrequency with a queue of captureBufferFrames, captureSamples moves waiting
 * frames into captureBuffer, and stopCapture closes it.
 */
#include "audio/audio_device.h"

#include <algorithm>
#include <cstdlib>

namespace quorv {

bool AudioDevice::init() {
    device = alcOpenDevice(nullptr);
    if (!device) {
        std::exit(4);
    }
    context = alcCreateContext(device, nullptr);
    if (!context) {
        std::exit(5);
    }
    alcMakeContextCurrent(context);

    const ALfloat origin[] = {0.0f, 0.0f, 0.0f};
    const ALfloat still[] = {0.0f, 0.0f, 0.0f};
    const ALfloat lookDownZ[] = {0.0f, 0.0f, -1.0f, 0.0f, 1.0f, 0.0f};
    alListenerfv(AL_POSITION, origin);
    alListenerfv(AL_VELOCITY, still);
    alListenerfv(AL_ORIENTATION, lookDownZ);
    masterVolume = 1.0f;  // the listener's own default gain
    return true;
}

void AudioDevice::shutdown() {
    // The context stops being current before it is destroyed, and is destroyed before its device
    // closes.
    alcMakeContextCurrent(nullptr);
    alcDestroyContext(context);
    alcCloseDevice(device);
}

void AudioDevice::setMasterVolume(float gain) {
    alListenerf(AL_GAIN, gain);
    // getMasterVolume gives back this copy and never asks OpenAL.
    masterVolume = gain;
}

float AudioDevice::getMasterVolume() const {
    return masterVolume;
}

bool AudioDevice::startCapture() {
    alGetError();  // an error left by earlier calls is not this operation's
    captureDevice = alcCaptureOpenDevice(nullptr, static_cast<ALCuint>(captureFrequency),
                                         AL_FORMAT_STEREO16, captureBufferFrames);
    if (!captureDevice) {
        return false;
    }
    if (alGetError() != AL_NO_ERROR) {
        // The caller never stops a capture that did not start: close it here so that
        // no device records on unseen.
        alcCaptureCloseDevice(captureDevice);
        captureDevice = nullptr;
        return false;
    }
    alcCaptureStart(captureDevice);
    return true;
}

void AudioDevice::captureSamples() {
    ALCint waiting = 0;
    alcGetIntegerv(captureDevice, ALC_CAPTURE_SAMPLES, 1, &waiting);
    // With 8000 frames waiting, 5513 are taken, as many as captureBuffer holds; a negative count
    // becomes 0.
    availableSamples = std::clamp<ALCint>(waiting, 0, kCaptureBufferFrames);
    alcCaptureSamples(captureDevice, captureBuffer, availableSamples);
}

void AudioDevice::stopCapture() {
    alcCaptureStop(captureDevice);
    alcCaptureCloseDevice(captureDevice);
}

ALubyte* AudioDevice::getCaptureBuffer() {
    return captureBuffer;
}

}  // namespace quorv
