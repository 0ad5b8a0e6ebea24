// What plays is checked where a user would hear it: the null sink's monitor is
// recorded while the sounds play, and the recording is searched for the test's tone.
#include "audio/audio_device.h"
#include "audio/sound.h"

#include "tests/audio/audio_test_support.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

namespace quorv {
namespace {

using test::MonitorRecording;
using test::ScratchDir;
using test::WavSpec;

constexpr double kTone = 1000;
constexpr double kHeard = 1000;  // a tone level well above silence, well below the tone's
// Times that do not hang on how busy the machine is: the longest wait for OpenAL to
// get through a sound, and a pause long enough for the sink to play out what OpenAL
// mixed ahead.
constexpr double kLongestWait = 10.0;
constexpr double kPlayOut = 0.3;

void sleepSeconds(double seconds) {
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

// Seconds since the clock was made.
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

// How many frames of its buffer the source has played through.
ALint sampleOffset(const Sound& sound) {
    ALint offset = 0;
    alGetSourcei(sound.source, AL_SAMPLE_OFFSET, &offset);
    return offset;
}

// Waits for OpenAL to finish the sound, however long a busy machine makes it take.
void waitUntilStopped(const Sound& sound) {
    const Stopwatch waited;
    while (sourceState(sound) != AL_STOPPED && waited.seconds() < kLongestWait) {
        sleepSeconds(0.01);
    }
    EXPECT_EQ(sourceState(sound), AL_STOPPED);
}

// The left channel of the sink's monitor while `play` plays. A recording in which
// the sound server lost audio says nothing about what the code played: it is made
// again, `play` playing anew, a few times at most.
template <typename Play>
std::vector<std::int16_t> recordWhile(Play play) {
    for (int attempt = 1;; ++attempt) {
        MonitorRecording recording;
        play();
        std::vector<std::int16_t> heard = recording.stop();
        if (recording.complete()) {
            return heard;
        }
        if (attempt == 3) {
            ADD_FAILURE() << "the sound server lost audio in every recording, the last: "
                          << recording.coverage();
            return heard;
        }
        std::printf("recording again: the sound server lost audio (%s)\n",
                    recording.coverage().c_str());
    }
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

// A starved sound server cuts what plays into pieces with silence between them, and
// drops what came too late: the checks count the sound heard, leaving the silence
// out, and compare it with what the code must have played (see playedFor).
TEST_F(Playback, AWavPlaysItsToneForItsLengthAndPitchRaisesIt) {
    Sound plain, raised;
    plain.loadWav(toneFile(kTone, 0.3));
    raised.loadWav(toneFile(kTone, 0.3));
    raised.setPitch(2.0f);

    const auto heard = recordWhile([&] {
        plain.play();
        waitUntilStopped(plain);
        sleepSeconds(kPlayOut);
        raised.play();
        waitUntilStopped(raised);
        sleepSeconds(kPlayOut);
    });

    // The plain one: 0.3 s of 1000 Hz. The raised one: 2000 Hz for half as long.
    const auto at1000 = test::toneRuns(heard, kTone, kHeard, 0.2);
    const auto at2000 = test::toneRuns(heard, 2 * kTone, kHeard, 0.2);
    ASSERT_FALSE(at1000.empty());
    ASSERT_FALSE(at2000.empty());
    EXPECT_TRUE(test::playedFor(at1000, 0.3, 0.02));
    EXPECT_TRUE(test::playedFor(at2000, 0.15, 0.02));
    EXPECT_GT(at2000.front().start, at1000.back().start + at1000.back().length);
}

TEST_F(Playback, VolumeAndMasterVolumeLowerTheLevel) {
    Sound sound;
    sound.loadWav(toneFile(kTone, 0.25));

    const auto heard = recordWhile([&] {
        sound.setVolume(1.0f);
        audio_.setMasterVolume(1.0f);
        sound.play();
        waitUntilStopped(sound);
        sleepSeconds(2 * kPlayOut);
        sound.setVolume(0.5f);
        sound.play();
        waitUntilStopped(sound);
        sleepSeconds(2 * kPlayOut);
        sound.setVolume(1.0f);
        audio_.setMasterVolume(0.5f);
        sound.play();
        waitUntilStopped(sound);
        sleepSeconds(kPlayOut);
    });

    // Three plays of the whole sound, each at its own level.
    const auto runs = test::toneRuns(heard, kTone, kHeard, 0.2);
    ASSERT_EQ(runs.size(), 3u) << test::describe(runs);
    const double full = runs[0].level;
    EXPECT_GT(full, 5000) << test::describe(runs);
    EXPECT_NEAR(runs[1].level / full, 0.5, 0.05) << test::describe(runs);
    EXPECT_NEAR(runs[2].level / full, 0.5, 0.05) << test::describe(runs);
    for (const auto& run : runs) {
        EXPECT_TRUE(test::playedFor({run}, 0.25, 0.02));
    }
}

TEST_F(Playback, ALoopingSoundPlaysPastItsLengthUntilStopped) {
    Sound sound;
    sound.loadWav(toneFile(kTone, 0.2));
    sound.setLooping(true);

    // OpenAL's offset into the buffer starts over on each round: three of them show
    // the sound going on past its end.
    constexpr int kRounds = 3;
    double stoppedAfter = 0;
    const auto heard = recordWhile([&] {
        sound.play();
        const Stopwatch played;
        int rounds = 0;
        for (ALint last = 0; rounds < kRounds && sourceState(sound) == AL_PLAYING &&
                             played.seconds() < kLongestWait;) {
            sleepSeconds(0.01);
            const ALint offset = sampleOffset(sound);
            rounds += offset < last;
            last = offset;
        }
        EXPECT_EQ(sourceState(sound), AL_PLAYING);
        EXPECT_EQ(rounds, kRounds);
        sound.stop();
        stoppedAfter = played.seconds();
        EXPECT_EQ(sourceState(sound), AL_STOPPED);
        sleepSeconds(2 * kPlayOut);
    });

    // At least the rounds OpenAL went through, and once stopped nothing more: no more
    // than the time it played for, and what OpenAL mixed ahead.
    const auto runs = test::toneRuns(heard, kTone, kHeard, 0.2);
    EXPECT_GE(test::heardSeconds(runs) + test::holeSeconds(runs), kRounds * 0.2 - 0.01)
        << test::describe(runs);
    EXPECT_LE(test::heardSeconds(runs), stoppedAfter + 0.15) << test::describe(runs);
}

TEST_F(Playback, PauseAndResumeContinueWhereItStopped) {
    Sound sound;
    sound.loadWav(toneFile(kTone, 0.6));

    double pausedAtSeconds = 0;  // into the sound, as OpenAL had played it
    const auto heard = recordWhile([&] {
        sound.play();
        const Stopwatch clock;
        while (sampleOffset(sound) < test::kRate / 5 && clock.seconds() < kLongestWait) {
            sleepSeconds(0.01);
        }
        sound.pause();
        pausedAtSeconds = static_cast<double>(sampleOffset(sound)) / test::kRate;
        EXPECT_EQ(sourceState(sound), AL_PAUSED);
        sleepSeconds(0.6);
        sound.resume();
        EXPECT_EQ(sourceState(sound), AL_PLAYING);
        waitUntilStopped(sound);
        sleepSeconds(kPlayOut);
    });

    // What was played before the pause, a silence, then what was left of the 0.6 s
    // rather than all of it.
    EXPECT_GT(pausedAtSeconds, 0.15);
    const auto runs = test::toneRuns(heard, kTone, kHeard, 0.2);
    ASSERT_GE(runs.size(), 2u) << test::describe(runs);
    std::size_t afterPause = 1;
    for (std::size_t i = 1; i < runs.size(); ++i) {
        const auto gap = [&](std::size_t k) {
            return runs[k].start - (runs[k - 1].start + runs[k - 1].length);
        };
        if (gap(i) > gap(afterPause)) afterPause = i;
    }
    const double pause =
        runs[afterPause].start - (runs[afterPause - 1].start + runs[afterPause - 1].length);
    EXPECT_GT(pause, 0.3) << test::describe(runs);
    const std::vector<test::ToneRun> before(runs.begin(), runs.begin() + afterPause);
    EXPECT_TRUE(test::playedFor(before, pausedAtSeconds, 0.03));
    EXPECT_TRUE(test::playedFor(runs, 0.6, 0.03));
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

    // What plays back is compared with what the buffer holds, measured alike.
    std::vector<std::int16_t> captured;
    for (int i = 0; i < audio_.availableSamples; ++i) {
        std::int16_t left;
        std::memcpy(&left, audio_.getCaptureBuffer() + 4 * i, 2);
        captured.push_back(left);
    }
    const auto inBuffer = test::toneRuns(captured, 440, kHeard, 0.1);
    ASSERT_FALSE(inBuffer.empty());
    EXPECT_GT(test::heardSeconds(inBuffer), 0.1) << test::describe(inBuffer);

    Sound sound;
    sound.createFromMemory(audio_.getCaptureBuffer(), 44100, audio_.availableSamples);
    const auto heard = recordWhile([&] {
        sound.play();
        waitUntilStopped(sound);
        sleepSeconds(kPlayOut);
    });

    const auto runs = test::toneRuns(heard, 440, kHeard, 0.2);
    ASSERT_FALSE(runs.empty());
    EXPECT_TRUE(test::playedFor(runs, test::heardSeconds(inBuffer), 0.005))
        << "in the buffer: " << test::describe(inBuffer);
    EXPECT_NEAR(runs[0].level / inBuffer[0].level, 1.0, 0.05)
        << test::describe(runs) << " against " << test::describe(inBuffer);
}

}  // namespace
}  // namespace quorv
