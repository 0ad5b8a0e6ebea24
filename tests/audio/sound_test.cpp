/*
 * Tests how Sound loads WAV files and memory into OpenAL, and how the WAV reader handles a stream
 * of unknown size. A Sound left unloaded is checked without any sound server. Inputs that must end
 * the process run a child program, and only its exit code and standard output are checked. The
 * SoundLoad fixture opens an AudioDevice before each test and reads the OpenAL buffer and source
 * back with OpenAL's getters. Each loop case releases its Sound, and TearDown fails a test that
 * left an OpenAL error pending. The last test calls readWav directly on an in-memory stream, with
 * no device at all.
 */
#include "audio/sound.h"

#include "audio/audio_device.h"
#include "audio/wav_reader.h"
#include "tests/audio/audio_test_support.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <filesystem>

namespace quorv {
namespace {

using test::runChild;
using test::ScratchDir;
using test::wavBytes;
using test::WavSpec;

// Sample payload of `count` equal bytes: the checks here look only at how many bytes reach the
// buffer, never at what they hold.
std::vector<std::uint8_t> bytes(std::size_t count, std::uint8_t value = 0x40) {
    return std::vector<std::uint8_t>(count, value);
}

// Nothing here touches OpenAL, so unlike the tests below it needs no sound server.
TEST(Sound, StartsWithUnitVolumeAndPitchAndNoOpenAlObjects) {
    Sound sound;
    EXPECT_EQ(sound.getVolume(), 1.0f);
    EXPECT_EQ(sound.getPitch(), 1.0f);
    EXPECT_EQ(sound.source, 0u);
    EXPECT_EQ(sound.buffer, 0u);
    EXPECT_EQ(sound.frequency, 0);
    EXPECT_EQ(sound.format, 0);
}

// What the load is given in place of a WAV file.
enum class Path { kFile, kFolder, kMissing, kInMissingFolder };

// Each case runs in a child process, whose exit code and standard output are watched.
struct ExitCase {
    const char* name;
    WavSpec spec;
    int exitCode;
    std::vector<std::string> args = {"load"};  // the file name is appended
    // Selects what the test hands the child: a written file, a folder made at that path, a path
    // never created, or a path under a folder that does not exist.
    Path path = Path::kFile;
};

// Only a file that cannot be opened prints anything before the end.
const std::string kCannotOpen = "::Error loading sound file\n\n";

// The expected codes follow the first part of the file that goes wrong in each case: 64 at the
// RIFF tag, 65 at WAVE, 66 at the fmt tag, 67 at what follows fmt, 2 for bit depth and channel
// count, 3 for the sample block and rate.
std::vector<ExitCase> exitCases() {
    std::vector<ExitCase> cases;
    // Each case starts from a default spec with 64 sample bytes, and `edit` runs afterwards so it
    // can replace even those, as the 6-byte stereo case does.
    auto add = [&](const char* name, int code, auto edit) {
        ExitCase c{name, WavSpec{}, code};
        c.spec.samples = bytes(64);
        edit(c);
        cases.push_back(c);
    };
    add("valid", 0, [](ExitCase&) {});
    add("missing", 1, [](ExitCase& c) { c.path = Path::kMissing; });
    add("in-a-missing-folder", 1, [](ExitCase& c) { c.path = Path::kInMissingFolder; });
    add("a-folder", 1, [](ExitCase& c) { c.path = Path::kFolder; });
    add("not-riff", 64, [](ExitCase& c) { c.spec.riff = "RIFX"; });
    // `keep` cuts the written file to that many bytes, so 0 leaves an empty file; in a 16-byte-fmt
    // header, RIFF sits at bytes 0 to 3 and WAVE at 8 to 11, so 3 and 10 end inside those tags.
    add("empty", 64, [](ExitCase& c) { c.spec.keep = 0; });
    add("riff-cut-short", 64, [](ExitCase& c) { c.spec.keep = 3; });
    add("no-wave", 65, [](ExitCase& c) { c.spec.wave = "AVI "; });
    add("wave-cut-short", 65, [](ExitCase& c) { c.spec.keep = 10; });
    add("list-before-fmt", 66, [](ExitCase& c) { c.spec.fmt = "LIST"; });
    // Built from a literal, the string stops at the embedded NUL and holds "fmt", so the resize to
    // 4 appends the NUL as the fourth tag byte.
    add("fmt-without-blank", 66, [](ExitCase& c) {
        c.spec.fmt = "fmt\0";
        c.spec.fmt.resize(4);
    });
    // Two extra bytes follow the 16 usual ones, matching the announced 18.
    add("fmt-of-18-bytes", 67, [](ExitCase& c) {
        c.spec.fmtSize = 18;
        c.spec.afterFmt = {0, 0};
    });
    // A "fact" chunk: its tag, a little-endian size of 4, then four payload bytes.
    add("chunk-before-data", 67,
        [](ExitCase& c) { c.spec.afterFmt = {'f', 'a', 'c', 't', 4, 0, 0, 0, 1, 2, 3, 4}; });
    // With a 16-byte fmt chunk the data tag starts at byte 36, so 38 bytes end inside it.
    add("ends-before-data", 67, [](ExitCase& c) { c.spec.keep = 38; });
    add("24-bit", 2, [](ExitCase& c) { c.spec.bits = 24; });
    add("three-channels", 2, [](ExitCase& c) { c.spec.channels = 3; });
    add("no-channels", 2, [](ExitCase& c) { c.spec.channels = 0; });
    // A stereo 16-bit frame is 4 bytes, so a 6-byte block is one frame and half of another.
    add("stereo16-of-6-bytes", 3, [](ExitCase& c) {
        c.spec.channels = 2;
        c.spec.samples = bytes(6);
    });
    add("rate-0", 3, [](ExitCase& c) { c.spec.rate = 0; });
    // One past the largest 32-bit signed value, so the rate cannot be held as an ALsizei.
    add("rate-beyond-alsizei", 3, [](ExitCase& c) { c.spec.rate = 0x80000000u; });
    // The same valid file is loaded both times, so only the gain given decides the expected code.
    add("reload-after-negative-gain", 2, [](ExitCase& c) { c.args = {"reload-after-gain", "-1"}; });
    add("reload-after-half-gain", 0, [](ExitCase& c) { c.args = {"reload-after-gain", "0.5"}; });
    return cases;
}

TEST(SoundWav, BadFilesEndTheProcessWithTheirCodes) {
    QUORV_REQUIRE_SOUND_SERVER();
    ScratchDir dir;
    for (const ExitCase& c : exitCases()) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> argv{QUORV_AUDIO_CHILD};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        const std::string name = std::string(c.name) + ".wav";
        switch (c.path) {
            case Path::kFile:
                argv.push_back(dir.write(name, wavBytes(c.spec)));
                break;
            case Path::kFolder:
                argv.push_back(dir.path() + "/" + name);
                // The folder is made first, so the path exists but is not a file.
                ASSERT_TRUE(std::filesystem::create_directory(argv.back()));
                break;
            case Path::kMissing:
                argv.push_back(dir.path() + "/" + name);
                break;
            case Path::kInMissingFolder:
                argv.push_back(dir.path() + "/no-such-folder/" + name);
                break;
        }
        const auto child = runChild(argv);
        EXPECT_EQ(child.exitCode, c.exitCode);
        // Standard output is compared whole: only cases expecting code 1 print, and every other
        // case prints nothing.
        EXPECT_EQ(child.output, c.exitCode == 1 ? kCannotOpen : "");
    }
}

TEST(SoundMemory, FrameCountsOutsideWholeFramesEndWithCode3) {
    QUORV_REQUIRE_SOUND_SERVER();
    // A count of 5513 loads, while -1 ends the child with code 3.
    EXPECT_EQ(runChild({QUORV_AUDIO_CHILD, "memory", "5513"}).exitCode, 0);
    EXPECT_EQ(runChild({QUORV_AUDIO_CHILD, "memory", "-1"}).exitCode, 3);
}

class SoundLoad : public testing::Test {
protected:
    void SetUp() override {
        QUORV_REQUIRE_SOUND_SERVER();
        ASSERT_TRUE(audio_.init());
        opened_ = true;
    }
    void TearDown() override {
        if (opened_) {
            // Checked here so that an OpenAL error left by any call in the test fails it, and only
            // when init succeeded.
            EXPECT_EQ(alGetError(), AL_NO_ERROR);
            audio_.shutdown();
        }
    }

    // The value starts at -1, because OpenAL leaves the output untouched when it rejects a query,
    // and -1 then cannot pass for a real 0.
    static ALint bufferValue(ALuint buffer, ALenum what) {
        ALint value = -1;
        alGetBufferi(buffer, what, &value);
        return value;
    }
    static ALint sourceValue(ALuint source, ALenum what) {
        ALint value = -1;
        alGetSourcei(source, what, &value);
        return value;
    }
    static ALfloat sourceFloat(ALuint source, ALenum what) {
        ALfloat value = -1;
        alGetSourcef(source, what, &value);
        return value;
    }

    AudioDevice audio_;
    ScratchDir dir_;
    bool opened_ = false;
};

TEST_F(SoundLoad, FormatsFollowBitsAndChannels) {
    struct Case {
        std::uint16_t bits, channels, formatCode;
        std::uint32_t rate;
        ALenum format;
    };
    const Case cases[] = {
        {8, 1, 1, 11025, AL_FORMAT_MONO8},
        {8, 2, 1, 22050, AL_FORMAT_STEREO8},
        {16, 1, 1, 44100, AL_FORMAT_MONO16},
        {16, 2, 1, 48000, AL_FORMAT_STEREO16},
        // The format code is not looked at: a float code still loads 16-bit samples.
        {16, 1, 3, 8000, AL_FORMAT_MONO16},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.bits << "-bit, " << c.channels << " channels");
        WavSpec spec;
        spec.bits = c.bits;
        spec.channels = c.channels;
        spec.formatCode = c.formatCode;
        spec.rate = c.rate;
        // 240 bytes is a whole number of frames for 1-, 2- and 4-byte frames alike, so AL_SIZE
        // must come back as all 240.
        spec.samples = bytes(240);
        Sound sound;
        sound.loadWav(dir_.write("format.wav", wavBytes(spec)));
        EXPECT_EQ(sound.format, c.format);
        EXPECT_EQ(sound.frequency, static_cast<ALsizei>(c.rate));
        EXPECT_TRUE(alIsBuffer(sound.buffer));
        EXPECT_EQ(bufferValue(sound.buffer, AL_FREQUENCY), static_cast<ALint>(c.rate));
        EXPECT_EQ(bufferValue(sound.buffer, AL_BITS), c.bits);
        EXPECT_EQ(bufferValue(sound.buffer, AL_CHANNELS), c.channels);
        EXPECT_EQ(bufferValue(sound.buffer, AL_SIZE), 240);

        // The source holds the buffer, stands at the origin, does not loop and plays
        // at gain and pitch 1.
        EXPECT_EQ(sound.getSource(), sound.source);
        EXPECT_EQ(sourceValue(sound.source, AL_BUFFER), static_cast<ALint>(sound.buffer));
        EXPECT_EQ(sourceValue(sound.source, AL_LOOPING), AL_FALSE);
        EXPECT_EQ(sourceValue(sound.source, AL_SOURCE_STATE), AL_INITIAL);
        EXPECT_EQ(sourceFloat(sound.source, AL_GAIN), 1.0f);
        EXPECT_EQ(sourceFloat(sound.source, AL_PITCH), 1.0f);
        std::array<ALfloat, 3> position{9, 9, 9};
        alGetSourcefv(sound.source, AL_POSITION, position.data());
        EXPECT_EQ(position, (std::array<ALfloat, 3>{0, 0, 0}));
        // Released on each pass so sources and buffers do not pile up across the cases.
        sound.release();
    }
}

TEST_F(SoundLoad, ShortFilesGiveOnlyTheWholeFramesTheyHold) {
    struct Case {
        const char* name;
        WavSpec spec;
        ALint bytesInBuffer;
    };
    // `sizeGiven` writes `announced` as the data size in place of the real length; `present` bytes
    // follow it, and `keep` can cut the file further.
    auto make = [](std::uint16_t channels, std::uint16_t bits, std::uint32_t announced,
                   std::size_t present, std::size_t keep = SIZE_MAX) {
        WavSpec spec;
        spec.channels = channels;
        spec.bits = bits;
        spec.sizeGiven = true;
        spec.dataSize = announced;
        spec.samples = bytes(present);
        spec.keep = keep;
        return spec;
    };
    // The buffer keeps the whole frames that are present: 102 bytes at 4 per frame give 25 frames,
    // or 100 bytes; 33 mono 16-bit bytes give 16 frames, or 32; mono 8-bit keeps all 33; a cut at
    // or inside the size field gives 0.
    const Case cases[] = {
        {"stereo16 cut inside a frame", make(2, 16, 400, 102), 100},
        {"mono16 cut inside a sample", make(1, 16, 400, 33), 32},
        {"mono8 cut", make(1, 8, 400, 33), 33},
        {"size far beyond the file", make(2, 16, 0xFFFFFFF0u, 8), 8},
        {"ends inside the size field", make(2, 16, 400, 0, 42), 0},
        {"ends right after the size field", make(2, 16, 400, 0), 0},
        // Whatever follows the announced block is left unread.
        {"bytes after the block", make(2, 16, 16, 40), 16},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Sound sound;
        sound.loadWav(dir_.write("short.wav", wavBytes(c.spec)));
        EXPECT_EQ(bufferValue(sound.buffer, AL_SIZE), c.bytesInBuffer);
        sound.release();
    }
}

TEST_F(SoundLoad, ReloadResetsTheSourceButKeepsTheFields) {
    WavSpec spec;
    spec.samples = bytes(100);
    const std::string file = dir_.write("tone.wav", wavBytes(spec));
    Sound sound;
    sound.loadWav(file);
    sound.setVolume(0.5f);
    sound.setPitch(1.5f);
    sound.setLooping(true);
    EXPECT_EQ(sound.getVolume(), 0.5f);
    EXPECT_EQ(sound.getPitch(), 1.5f);
    EXPECT_EQ(sourceFloat(sound.source, AL_GAIN), 0.5f);
    EXPECT_EQ(sourceFloat(sound.source, AL_PITCH), 1.5f);
    EXPECT_EQ(sourceValue(sound.source, AL_LOOPING), AL_TRUE);

    const ALuint oldSource = sound.source, oldBuffer = sound.buffer;
    // The second load makes a new source and buffer at gain 1, pitch 1 and no looping, while
    // getVolume and getPitch still report the values set before.
    sound.loadWav(file);
    EXPECT_NE(sound.source, oldSource);
    EXPECT_NE(sound.buffer, oldBuffer);
    EXPECT_TRUE(alIsSource(oldSource));  // left behind, as a reload does
    EXPECT_EQ(sourceFloat(sound.source, AL_GAIN), 1.0f);
    EXPECT_EQ(sourceFloat(sound.source, AL_PITCH), 1.0f);
    EXPECT_EQ(sourceValue(sound.source, AL_LOOPING), AL_FALSE);
    EXPECT_EQ(sound.getVolume(), 0.5f);
    EXPECT_EQ(sound.getPitch(), 1.5f);
}

TEST_F(SoundLoad, ReleaseDeletesTheSourceAndTheBuffer) {
    Sound sound;
    // The capture buffer is read before any capture: only the 16 frames' count matters here.
    sound.createFromMemory(audio_.getCaptureBuffer(), 44100, 16);
    const ALuint source = sound.source, buffer = sound.buffer;
    ASSERT_TRUE(alIsSource(source));
    ASSERT_TRUE(alIsBuffer(buffer));
    sound.release();
    EXPECT_FALSE(alIsSource(source));
    EXPECT_FALSE(alIsBuffer(buffer));
    // Release deletes the OpenAL objects but leaves the ids in the fields.
    EXPECT_EQ(sound.source, source);
    EXPECT_EQ(sound.buffer, buffer);
}

TEST_F(SoundLoad, CreateFromMemoryTakesTheCallersFrames) {
    for (std::int32_t frames : {0, 1, 1000, AudioDevice::kCaptureBufferFrames}) {
        SCOPED_TRACE(frames);
        Sound sound;
        sound.createFromMemory(audio_.getCaptureBuffer(), 22050, frames);
        EXPECT_EQ(sound.format, AL_FORMAT_STEREO16);
        EXPECT_EQ(sound.frequency, 22050);
        // Memory is taken as stereo 16-bit, 4 bytes a frame: 1000 frames give 4000 bytes, and 0
        // frames give an empty buffer.
        EXPECT_EQ(bufferValue(sound.buffer, AL_SIZE), frames * 4);
        EXPECT_EQ(bufferValue(sound.buffer, AL_CHANNELS), 2);
        EXPECT_EQ(bufferValue(sound.buffer, AL_BITS), 16);
        EXPECT_EQ(sourceValue(sound.source, AL_BUFFER), static_cast<ALint>(sound.buffer));
        sound.release();
    }
}

// A stream that is not a regular file: its size is unknown, so the block grows as
// bytes arrive instead of trusting the size field.
TEST(WavReader, StreamsOfUnknownSizeReadWhatIsThere) {
    WavSpec spec;
    spec.channels = 2;
    spec.sizeGiven = true;
    // The largest size the field can hold, over 200003 bytes: whole 4-byte frames give 50000
    // frames, or 200000 bytes, with `truncated` set and the announced size kept in `dataSize`.
    spec.dataSize = 0xFFFFFFFFu;
    spec.samples = bytes(200'003);
    std::vector<std::uint8_t> file = wavBytes(spec);
    // fmemopen, from POSIX, gives a FILE over the vector's bytes, so the stream is not a regular
    // file.
    std::FILE* stream = fmemopen(file.data(), file.size(), "rb");
    ASSERT_NE(stream, nullptr);
    WavFile wav;
    EXPECT_EQ(readWav(stream, wav), 0);
    std::fclose(stream);
    EXPECT_TRUE(wav.truncated);
    EXPECT_EQ(wav.channels, 2);
    EXPECT_EQ(wav.bitsPerSample, 16);
    EXPECT_EQ(wav.sampleRate, 44100u);
    EXPECT_EQ(wav.dataSize, 0xFFFFFFFFu);
    EXPECT_EQ(wav.samples.size(), 200'000u);
    // The bound shows the reader grew its storage from what arrived rather than reserving the
    // announced size.
    EXPECT_LE(wav.samples.capacity(), 2 * 200'003u);
}

}  // namespace
}  // namespace quorv
