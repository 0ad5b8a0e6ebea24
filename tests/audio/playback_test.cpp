// What plays is checked where a user would hear it: the null sink's monitor is
// recorded while the sounds play, and the recording is searched for the test's tone.
#include "audio/audio_device.h"
#include "audio/sound.h"

#include "tests/audio/audio_test_support.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace quorv {
namespace {

using test::MonitorRecording;
using test::ScratchDir;
using test::WavSpec;

constexpr double kTone = 1000;
constexpr double kHeard = 1000;  // a tone level well above silence, well below the tone's

void sleepSeconds(double seconds) {
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

ALint sourceState(const Sound& sound) {
    ALint state = 0;
    alGetSourcei(sound.source, AL_SOURCE_STATE, &state);
    return state;
}

std::string describe(const std::vector<std::pair<double, double>>& runs) {
    std::string text;
    for (const auto& [start, length] : runs) {
        text += "[" + std::to_string(start) + " s, " + std::to_string(length) + " s] ";
    }
    return text;
}

class Playback : public testing::Test {
protected:
    void SetUp() override {
        QUORV_REQUIRE_SOUND_SERVER();
        ASSERT_TRUE(audio_.init());
        opened_ = true;
    }
    void TearDown() override {
        if (opened_) {
            audio_.shutdown();
        }
    }

    // A 16-bit mono WAV file of a sine at half of full scale.
    std::string toneFile(double frequency, double seconds) {
        WavSpec spec;
        spec.samples = test::toBytes(test::tone(frequency, seconds, 0.5, 1));
        return dir_.write("tone.wav", test::wavBytes(spec));
    }

    AudioDevice audio_;
    ScratchDir dir_;
    bool opened_ = false;
};

TEST_F(Playback, AWavPlaysItsToneForItsLengthAndPitchRaisesIt) {
    Sound plain, raised;
    plain.loadWav(toneFile(kTone, 0.3));
    raised.loadWav(toneFile(kTone, 0.3));
    raised.setPitch(2.0f);

    MonitorRecording recording;
    plain.play();
    sleepSeconds(0.5);
    raised.play();
    sleepSeconds(0.4);
    const auto heard = recording.stop();

    // The plain one: 0.3 s of 1000 Hz. The raised one: 2000 Hz for half as long.
    const auto at1000 = test::toneRuns(heard, kTone, kHeard);
    const auto at2000 = test::toneRuns(heard, 2 * kTone, kHeard);
    ASSERT_EQ(at1000.size(), 1u) << describe(at1000);
    EXPECT_NEAR(at1000[0].second, 0.3, 0.05);
    ASSERT_EQ(at2000.size(), 1u) << describe(at2000);
    EXPECT_NEAR(at2000[0].second, 0.15, 0.05);
    EXPECT_GT(at2000[0].first, at1000[0].first + at1000[0].second);
}

TEST_F(Playback, VolumeAndMasterVolumeLowerTheLevel) {
    Sound sound;
    sound.loadWav(toneFile(kTone, 0.25));

    MonitorRecording recording;
    sound.play();
    sleepSeconds(0.4);
    sound.setVolume(0.5f);
    sound.play();
    sleepSeconds(0.4);
    sound.setVolume(1.0f);
    audio_.setMasterVolume(0.5f);
    sound.play();
    sleepSeconds(0.4);
    const auto heard = recording.stop();

    const auto runs = test::toneRuns(heard, kTone, kHeard);
    ASSERT_EQ(runs.size(), 3u) << describe(runs);
    const double full = test::runLevel(heard, runs[0], kTone);
    EXPECT_GT(full, 5000);
    EXPECT_NEAR(test::runLevel(heard, runs[1], kTone) / full, 0.5, 0.08);
    EXPECT_NEAR(test::runLevel(heard, runs[2], kTone) / full, 0.5, 0.08);
}

TEST_F(Playback, ALoopingSoundPlaysPastItsLengthUntilStopped) {
    Sound sound;
    sound.loadWav(toneFile(kTone, 0.2));
    sound.setLooping(true);

    MonitorRecording recording;
    sound.play();
    sleepSeconds(1.0);
    EXPECT_EQ(sourceState(sound), AL_PLAYING);
    sound.stop();
    EXPECT_EQ(sourceState(sound), AL_STOPPED);
    sleepSeconds(0.4);
    const auto heard = recording.stop();

    const auto runs = test::toneRuns(heard, kTone, kHeard);
    ASSERT_EQ(runs.size(), 1u) << describe(runs);
    EXPECT_NEAR(runs[0].second, 1.0, 0.08);
}

TEST_F(Playback, PauseAndResumeContinueWhereItStopped) {
    Sound sound;
    sound.loadWav(toneFile(kTone, 0.6));

    MonitorRecording recording;
    sound.play();
    sleepSeconds(0.2);
    sound.pause();
    EXPECT_EQ(sourceState(sound), AL_PAUSED);
    sleepSeconds(0.4);
    sound.resume();
    EXPECT_EQ(sourceState(sound), AL_PLAYING);
    sleepSeconds(0.7);
    EXPECT_EQ(sourceState(sound), AL_STOPPED);
    const auto heard = recording.stop();

    // 0.2 s, a pause, then the remaining 0.4 s rather than the whole sound again.
    const auto runs = test::toneRuns(heard, kTone, kHeard);
    ASSERT_EQ(runs.size(), 2u) << describe(runs);
    EXPECT_NEAR(runs[0].second, 0.2, 0.05);
    EXPECT_NEAR(runs[1].first - (runs[0].first + runs[0].second), 0.4, 0.05);
    EXPECT_NEAR(runs[1].second, 0.4, 0.05);
}

// The way the test program plays back its capture: the sine source's samples, taken
// from the capture buffer, come out of the sink for as long as the frames handed over.
TEST_F(Playback, CapturedSamplesPlayBackFromMemory) {
    audio_.captureBufferFrames = 44100;
    ASSERT_TRUE(audio_.startCapture());
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    ALCint waiting = 0;
    while (waiting < AudioDevice::kCaptureBufferFrames &&
           std::chrono::steady_clock::now() < deadline) {
        sleepSeconds(0.02);
        alcGetIntegerv(audio_.captureDevice, ALC_CAPTURE_SAMPLES, 1, &waiting);
    }
    audio_.captureSamples();
    audio_.stopCapture();
    ASSERT_EQ(audio_.availableSamples, AudioDevice::kCaptureBufferFrames);

    Sound sound;
    sound.createFromMemory(audio_.getCaptureBuffer(), 44100, audio_.availableSamples);
    MonitorRecording recording;
    sound.play();
    sleepSeconds(0.4);
    const auto heard = recording.stop();

    const auto runs = test::toneRuns(heard, 440, kHeard);
    ASSERT_EQ(runs.size(), 1u) << describe(runs);
    EXPECT_NEAR(runs[0].second, 5513.0 / 44100, 0.04);
}

}  // namespace
}  // namespace quorv
