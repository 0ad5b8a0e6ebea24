#ifndef QUORV_TESTS_AUDIO_AUDIO_TEST_SUPPORT_H
#define QUORV_TESTS_AUDIO_AUDIO_TEST_SUPPORT_H

#include <gtest/gtest.h>

#include <sys/types.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace quorv::test {

constexpr int kRate = 44100;

// Fields of a WAV file to write; the defaults make a valid 16-bit mono file.
struct WavSpec {
    std::string riff = "RIFF";
    std::string wave = "WAVE";
    std::string fmt = "fmt ";
    std::uint32_t fmtSize = 16;
    std::uint16_t formatCode = 1;
    std::uint16_t channels = 1;
    std::uint32_t rate = kRate;
    std::uint16_t bits = 16;
    std::vector<std::uint8_t> afterFmt;  // bytes between the format body and "data"
    std::string data = "data";
    bool sizeGiven = false;
    std::uint32_t dataSize = 0;  // used when sizeGiven, else the samples' length
    std::vector<std::uint8_t> samples;
    std::size_t keep = SIZE_MAX;  // the file is cut after this many bytes
};

std::vector<std::uint8_t> wavBytes(const WavSpec& spec);
std::vector<std::uint8_t> toBytes(const std::vector<std::int16_t>& samples);

// A sine of `frequency` Hz, `channels` interleaved copies, amplitude in 0..1.
std::vector<std::int16_t> tone(double frequency, double seconds, double amplitude, int channels,
                               int rate = kRate);

// A folder of its own under the test temp folder, removed with the object.
class ScratchDir {
public:
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    std::string write(const std::string& name, const std::vector<std::uint8_t>& bytes) const;
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

struct ChildResult {
    int exitCode = -1;   // -1 when it did not exit normally
    std::string output;  // its standard output
};

// Runs a program with extra environment entries ("NAME=value"), collecting its
// standard output.
ChildResult runChild(const std::vector<std::string>& argv,
                     const std::vector<std::string>& extraEnv = {});

// Records the null sink's monitor with parec as 16-bit stereo at kRate.
class MonitorRecording {
public:
    MonitorRecording();
    ~MonitorRecording();
    MonitorRecording(const MonitorRecording&) = delete;
    MonitorRecording& operator=(const MonitorRecording&) = delete;
    // The left channel recorded so far, while parec goes on.
    std::vector<std::int16_t> peek() const;
    // Stops parec (SIGINT, which keeps what it has) and gives the left channel. A
    // starved sound server falls behind the clock and catches up later: first waits
    // (a few seconds at most) until the recording covers the time since it began.
    std::vector<std::int16_t> stop();
    // After stop: whether the recording holds the time it covered. A sound server
    // that was starved too long drops what it could not deliver, and a check of
    // what played cannot be made on what was lost.
    bool complete() const { return complete_; }
    // After stop: what was recorded and the time it covered, in seconds.
    std::string coverage() const;

private:
    ScratchDir dir_;
    std::string file_;
    pid_t pid_ = -1;
    double began_ = 0;  // steady clock seconds when the first bytes came
    double covered_ = 0;
    double recorded_ = 0;
    bool complete_ = false;
};

// A busy machine can starve the sound server, which then plays silence until the
// client's next samples come. Such holes are runs of at least this many zero
// samples, which tones and the test sounds never hold.
constexpr std::size_t kShortestHole = 16;

// The samples that are not in holes: the sound played, whole.
std::vector<std::int16_t> withoutHoles(const std::vector<std::int16_t>& mono);

// Amplitude (0..32767 scale) of `frequency` in samples[start, start + count).
double toneLevel(const std::vector<std::int16_t>& mono, std::size_t start, std::size_t count,
                 double frequency);

// One stretch of a tone in a recording, in seconds: where it starts, how long it
// spans, how much sound it holds and the sound's amplitude. `heardSeconds` and
// `level` leave out the holes of silence (see withoutHoles): they stay what was
// played however a starved sound server cut it up. A server that falls behind
// also drops samples that come too late, leaving a hole in their place: what the
// code played lies between `heardSeconds` and that plus `holeSeconds`.
struct ToneRun {
    double start = 0;
    double length = 0;
    double heardSeconds = 0;
    double holeSeconds = 0;  // holes between the run's first and last sound
    double level = 0;        // of a sine, 0..32767 scale, from the heard samples' power
};

// The stretches in which `frequency` stands above `threshold`, judged in 10 ms
// windows. Holes up to `longestHole` seconds join the stretches on either side.
std::vector<ToneRun> toneRuns(const std::vector<std::int16_t>& mono, double frequency,
                              double threshold, double longestHole);

// The totals of toneRuns' heardSeconds and holeSeconds.
double heardSeconds(const std::vector<ToneRun>& runs);
double holeSeconds(const std::vector<ToneRun>& runs);

// Whether the runs hold a sound of `seconds`, within `tolerance`: no more sound
// than that, and no less but for holes a starved server left inside.
testing::AssertionResult playedFor(const std::vector<ToneRun>& runs, double seconds,
                                   double tolerance);

std::string describe(const std::vector<ToneRun>& runs);

}  // namespace quorv::test

// The tests that talk to the sound server skip when run outside the test servers
// (scripts/with-servers.sh), where init would end the process.
#define QUORV_REQUIRE_SOUND_SERVER()                                                 \
    do {                                                                             \
        if (!std::getenv("QUORV_SINK_MONITOR")) {                                    \
            GTEST_SKIP() << "needs the test sound server (scripts/with-servers.sh)"; \
        }                                                                            \
    } while (0)

#endif
