/*
 * Checks AudioDevice through OpenAL and from outside the process: the state of a fresh object,
 * where init places the listener, how the master volume reaches the listener gain, and that
 * startCapture clears an error left pending before it. Tests that talk to the sound server skip
 * without the test server. The tests without a server run the audio_child program through runChild
 * with PULSE_SERVER pointed at a dead socket, then read its exit code and output.
 */
#include "audio/audio_device.h"

#include "tests/audio/audio_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>

namespace quorv {
namespace {

using test::runChild;

// A socket nobody listens on: OpenAL finds no sound server, and no other one.
const char* const kNoServer = "PULSE_SERVER=unix:/nonexistent/quorv-no-sound-server";

TEST(AudioDevice, StartsWithCaptureSettingsAndASilentBuffer) {
    AudioDevice audio;
    EXPECT_EQ(audio.captureFrequency, 44100);
    EXPECT_EQ(audio.captureBufferFrames, 1024);
    // Before init the master volume reads 0; init raises it to 1, as the init test checks.
    EXPECT_EQ(audio.masterVolume, 0.0f);
    EXPECT_EQ(audio.availableSamples, 0);
    EXPECT_EQ(audio.device, nullptr);
    EXPECT_EQ(audio.context, nullptr);
    EXPECT_EQ(audio.captureDevice, nullptr);
    ASSERT_EQ(sizeof audio.captureBuffer, 22052u);
    const ALubyte* bytes = audio.getCaptureBuffer();
    EXPECT_EQ(bytes, audio.captureBuffer);
    EXPECT_TRUE(std::all_of(bytes, bytes + 22052, [](ALubyte b) { return b == 0; }));
}

TEST(AudioDevice, InitPlacesTheListenerAndSetsTheMasterVolume) {
    QUORV_REQUIRE_SOUND_SERVER();
    AudioDevice audio;
    ASSERT_TRUE(audio.init());
    ASSERT_NE(audio.device, nullptr);
    ASSERT_NE(audio.context, nullptr);
    EXPECT_EQ(alcGetCurrentContext(), audio.context);

    // Filled with 9 so that a query that writes nothing leaves values that fail the comparisons
    // below.
    std::array<ALfloat, 3> position{9, 9, 9}, velocity{9, 9, 9};
    std::array<ALfloat, 6> orientation{9, 9, 9, 9, 9, 9};
    alGetListenerfv(AL_POSITION, position.data());
    alGetListenerfv(AL_VELOCITY, velocity.data());
    alGetListenerfv(AL_ORIENTATION, orientation.data());
    EXPECT_EQ(position, (std::array<ALfloat, 3>{0, 0, 0}));
    EXPECT_EQ(velocity, (std::array<ALfloat, 3>{0, 0, 0}));
    EXPECT_EQ(orientation, (std::array<ALfloat, 6>{0, 0, -1, 0, 1, 0}));

    ALfloat gain = -1;
    alGetListenerf(AL_GAIN, &gain);
    EXPECT_EQ(gain, 1.0f);
    EXPECT_EQ(audio.getMasterVolume(), 1.0f);

    audio.setMasterVolume(0.25f);
    alGetListenerf(AL_GAIN, &gain);
    EXPECT_EQ(gain, 0.25f);
    EXPECT_EQ(audio.getMasterVolume(), 0.25f);
    EXPECT_EQ(alGetError(), AL_NO_ERROR);

    audio.shutdown();
    // shutdown must also release the current context, not only the device.
    EXPECT_EQ(alcGetCurrentContext(), nullptr);
}

// An error that an earlier call left pending is not the capture's: a negative master
// volume is refused by OpenAL, and the capture starts all the same.
TEST(AudioDevice, StartCaptureDiscardsAnErrorLeftPendingBeforeIt) {
    QUORV_REQUIRE_SOUND_SERVER();
    AudioDevice audio;
    ASSERT_TRUE(audio.init());
    audio.setMasterVolume(-1.0f);
    ASSERT_TRUE(audio.startCapture());
    EXPECT_NE(audio.captureDevice, nullptr);
    EXPECT_EQ(alGetError(), AL_NO_ERROR);
    audio.stopCapture();
    audio.shutdown();
}

// The child's init mode returns 0 as soon as init returns, so exit code 4 shows that init ended
// the process itself, writing nothing to standard output.
TEST(AudioDevice, WithoutASoundServerInitEndsWithCode4AndPrintsNothing) {
    const auto child = runChild({QUORV_AUDIO_CHILD, "init"}, {kNoServer});
    EXPECT_EQ(child.exitCode, 4);
    EXPECT_EQ(child.output, "");
}

// Unlike init, startCapture reports the missing server as false, and the child turns that into 11.
TEST(AudioDevice, WithoutASoundServerStartCaptureGivesFalse) {
    const auto child = runChild({QUORV_AUDIO_CHILD, "capture"}, {kNoServer});
    EXPECT_EQ(child.exitCode, 11);
    EXPECT_EQ(child.output, "");
}

}  // namespace
}  // namespace quorv
