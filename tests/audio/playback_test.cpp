// What plays is checked where a user would hear it: the null sink's monitor is
// recorded while the sounds play, and the recording is searched for the test's tone.
#include "audio/audio_device.h"
#include "audio/sound.h"

#include "tests/audio/audio_test_support.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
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

// Seconds since the clock was made; sleeps overshoot on a busy machine, so the
// recording is compared with the times that really passed.
class Stopwatch {
public:
    double seconds() const {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    }

private:
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

ALint sourceState(const Sound& sound) {
    ALint state = 0;
    alGetSourcei(sound.source, AL_SOURCE_STATE, &state);
    return state;
}

std::string describe(const std::vector<test::ToneRun>& runs) {
    std::string text;
    for (const auto& run : runs) {
        text += "[at " + std::to_string(run.start) + " s for " + std::to_string(run.length) +
                " s, " + std::to_string(run.onSeconds) + " s heard, level " +
                std::to_string(run.level) + "] ";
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
    const auto at1000 = test::toneRuns(heard, kTone, kHeard, 0.1);
    const auto at2000 = test::toneRuns(heard, 2 * kTone, kHeard, 0.1);
    ASSERT_EQ(at1000.size(), 1u) << describe(at1000);
    EXPECT_NEAR(at1000[0].onSeconds, 0.3, 0.05) << describe(at1000);
    ASSERT_EQ(at2000.size(), 1u) << describe(at2000);
    EXPECT_NEAR(at2000[0].onSeconds, 0.15, 0.05) << describe(at2000);
    EXPECT_GT(at2000[0].start, at1000[0].start + at1000[0].length);
}

TEST_F(Playback, VolumeAndMasterVolumeLowerTheLevel) {
    Sound sound;
    sound.loadWav(toneFile(kTone, 0.25));

    MonitorRecording recording;
    sound.play();
    sleepSeconds(0.5);
    sound.setVolume(0.5f);
    sound.play();
    sleepSeconds(0.5);
    sound.setVolume(1.0f);
    audio_.setMasterVolume(0.5f);
    sound.play();
    sleepSeconds(0.4);
    const auto heard = recording.stop();

    const auto runs = test::toneRuns(heard, kTone, kHeard, 0.1);
    ASSERT_EQ(runs.size(), 3u) << describe(runs);
    const double full = runs[0].level;
    EXPECT_GT(full, 5000) << describe(runs);
    EXPECT_NEAR(runs[1].level / full, 0.5, 0.08) << describe(runs);
    EXPECT_NEAR(runs[2].level / full, 0.5, 0.08) << describe(runs);
}

TEST_F(Playback, ALoopingSoundPlaysPastItsLengthUntilStopped) {
    Sound sound;
    sound.loadWav(toneFile(kTone, 0.2));
    sound.setLooping(true);

    MonitorRecording recording;
    sound.play();
    const Stopwatch played;
    sleepSeconds(1.0);
    EXPECT_EQ(sourceState(sound), AL_PLAYING);
    sound.stop();
    const double stoppedAfter = played.seconds();
    EXPECT_EQ(sourceState(sound), AL_STOPPED);
    sleepSeconds(0.4);
    const auto heard = recording.stop();

    const auto runs = test::toneRuns(heard, kTone, kHeard, 0.1);
    ASSERT_EQ(runs.size(), 1u) << describe(runs);
    EXPECT_NEAR(runs[0].length, stoppedAfter, 0.1) << describe(runs);
}

TEST_F(Playback, PauseAndResumeContinueWhereItStopped) {
    Sound sound;
    sound.loadWav(toneFile(kTone, 0.6));

    MonitorRecording recording;
    sound.play();
    const Stopwatch clock;
    sleepSeconds(0.2);
    sound.pause();
    const double pausedAt = clock.seconds();
    EXPECT_EQ(sourceState(sound), AL_PAUSED);
    sleepSeconds(0.4);
    sound.resume();
    const double resumedAt = clock.seconds();
    EXPECT_EQ(sourceState(sound), AL_PLAYING);
    sleepSeconds(0.7);
    EXPECT_EQ(sourceState(sound), AL_STOPPED);
    const auto heard = recording.stop();

    // Some 0.2 s, the pause, then what was left of the 0.6 s rather than all of it.
    const auto runs = test::toneRuns(heard, kTone, kHeard, 0.15);
    ASSERT_EQ(runs.size(), 2u) << describe(runs);
    EXPECT_NEAR(runs[0].length, pausedAt, 0.08) << describe(runs);
    EXPECT_NEAR(runs[1].start - (runs[0].start + runs[0].length), resumedAt - pausedAt, 0.1)
        << describe(runs);
    EXPECT_NEAR(runs[0].onSeconds + runs[1].onSeconds, 0.6, 0.1) << describe(runs);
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

    // A starved sound server may leave holes in the capture: what plays back is
    // compared with what the buffer holds.
    std::vector<std::int16_t> captured;
    for (int i = 0; i < audio_.availableSamples; ++i) {
        std::int16_t left;
        std::memcpy(&left, audio_.getCaptureBuffer() + 4 * i, 2);
        captured.push_back(left);
    }
    const auto inBuffer = test::toneRuns(captured, 440, kHeard, 0.1);
    ASSERT_FALSE(inBuffer.empty());
    EXPECT_GT(inBuffer[0].onSeconds, 0.05) << describe(inBuffer);

    Sound sound;
    sound.createFromMemory(audio_.getCaptureBuffer(), 44100, audio_.availableSamples);
    MonitorRecording recording;
    sound.play();
    sleepSeconds(0.4);
    const auto heard = recording.stop();

    const auto runs = test::toneRuns(heard, 440, kHeard, 0.1);
    ASSERT_EQ(runs.size(), 1u) << describe(runs);
    EXPECT_NEAR(runs[0].onSeconds, inBuffer[0].onSeconds, 0.03) << describe(runs);
}

}  // namespace
}  // namespace quorv
