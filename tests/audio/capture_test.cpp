#include "audio/audio_device.h"

#include "tests/audio/audio_test_support.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>
#include <vector>

namespace quorv {
namespace {

ALCint framesWaiting(ALCdevice* device) {
    ALCint waiting = -1;
    alcGetIntegerv(device, ALC_CAPTURE_SAMPLES, 1, &waiting);
    return waiting;
}

// The test server's default source is a 440 Hz sine.
TEST(AudioCapture, FetchesAtMostOneBufferOfTheSineAndLeavesTheRestQueued) {
    QUORV_REQUIRE_SOUND_SERVER();
    AudioDevice audio;
    audio.captureBufferFrames = 44100;  // room for more than one fetch
    ASSERT_TRUE(audio.init());
    ASSERT_TRUE(audio.startCapture());
    ASSERT_NE(audio.captureDevice, nullptr);

    constexpr ALCint kWanted = AudioDevice::kCaptureBufferFrames + 2000;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (framesWaiting(audio.captureDevice) < kWanted &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    const ALCint before = framesWaiting(audio.captureDevice);
    ASSERT_GE(before, kWanted);

    audio.captureSamples();
    EXPECT_EQ(audio.availableSamples, AudioDevice::kCaptureBufferFrames);
    EXPECT_GE(framesWaiting(audio.captureDevice), before - AudioDevice::kCaptureBufferFrames);

    // 16-bit stereo frames of the sine: both channels the same 440 Hz tone.
    std::vector<std::int16_t> left, right;
    for (int i = 0; i < AudioDevice::kCaptureBufferFrames; ++i) {
        std::int16_t frame[2];
        std::memcpy(frame, audio.captureBuffer + 4 * i, 4);
        left.push_back(frame[0]);
        right.push_back(frame[1]);
    }
    EXPECT_EQ(left, right);
    const double level440 = test::toneLevel(left, 0, left.size(), 440);
    EXPECT_GT(level440, 1000);
    EXPECT_LT(test::toneLevel(left, 0, left.size(), 1000), level440 / 20);

    // The frames left behind come with the next fetches. Once the device is stopped
    // nothing more arrives, and a fetch of nothing leaves the buffer as it was.
    alcCaptureStop(audio.captureDevice);
    int fetches = 0;
    do {
        audio.captureSamples();
        ASSERT_LE(audio.availableSamples, AudioDevice::kCaptureBufferFrames);
        ASSERT_LT(++fetches, 20);
    } while (audio.availableSamples > 0);
    EXPECT_GE(fetches, 2);
    std::vector<ALubyte> kept(audio.captureBuffer,
                              audio.captureBuffer + sizeof audio.captureBuffer);
    audio.captureSamples();
    EXPECT_EQ(audio.availableSamples, 0);
    EXPECT_TRUE(std::equal(kept.begin(), kept.end(), audio.captureBuffer));

    // shutdown leaves the capture device alone: it still answers afterwards.
    audio.shutdown();
    alcGetError(audio.captureDevice);
    EXPECT_EQ(framesWaiting(audio.captureDevice), 0);
    EXPECT_EQ(alcGetError(audio.captureDevice), ALC_NO_ERROR);
    audio.stopCapture();
}

// The capture as the test program makes it: start, wait 1024 ms, one fetch. With a queue
// that holds the whole wait, every fetch fills the buffer with the first frames recorded.
// The default queue of 1024 frames overruns early in the wait, and OpenAL Soft over
// PulseAudio then keeps only the blocks of samples that fitted whole: on the test
// server's sine source, whose blocks come large and at varying offsets, that was 4409,
// 2970 or no frames at all, run after run. Six captures in a row meet those offsets.
TEST(AudioCapture, AQueueThatHoldsTheWaitGivesAFullBufferEveryTime) {
    QUORV_REQUIRE_SOUND_SERVER();
    AudioDevice audio;
    audio.captureBufferFrames = 2 * 44100;
    ASSERT_TRUE(audio.init());
    for (int capture = 1; capture <= 6; ++capture) {
        SCOPED_TRACE(capture);
        ASSERT_TRUE(audio.startCapture());
        std::this_thread::sleep_for(std::chrono::milliseconds(1024));
        audio.captureSamples();
        audio.stopCapture();
        EXPECT_EQ(audio.availableSamples, AudioDevice::kCaptureBufferFrames);
        std::vector<std::int16_t> left;
        for (int i = 0; i < AudioDevice::kCaptureBufferFrames; ++i) {
            std::int16_t sample;
            std::memcpy(&sample, audio.captureBuffer + 4 * i, 2);
            left.push_back(sample);
        }
        EXPECT_GT(test::toneLevel(left, 0, left.size(), 440), 1000);
        std::memset(audio.captureBuffer, 0, sizeof audio.captureBuffer);
    }
    audio.shutdown();
}

}  // namespace
}  // namespace quorv
