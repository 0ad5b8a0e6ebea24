/*
 * Helpers for the audio tests: they build WAV bytes and sine tones, write files into a scratch
 * folder, and run programs as children with their own environment while collecting their output.
 * MonitorRecording records the null sink's monitor with parec into a file, and stop gives its left
 * channel. The analysis then works on that mono data: holes marks runs of zeros that a starved
 * server left, toneLevel measures one frequency with Goertzel, and toneRuns finds where a tone
 * stands above a threshold. heardSeconds, holeSeconds and playedFor judge those runs against the
 * expected length.
 */
#include "tests/audio/audio_test_support.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

// Needed both to copy the parent's environment in runChild and to pass it unchanged to parec.
extern char** environ;

namespace quorv::test {

namespace {

// Copies the tag as is, whatever its length, so a spec can carry a tag that is wrong in content or
// size.
void put(std::vector<std::uint8_t>& out, const std::string& tag) {
    out.insert(out.end(), tag.begin(), tag.end());
}

// Little-endian, low byte first: 0x0102 with 2 bytes gives 02 01, and any bits above the count are
// dropped.
void put(std::vector<std::uint8_t>& out, std::uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) {
        out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    }
}

// Monotonic seconds, so the recording's start and the waits are not moved by changes to the wall
// clock.
double steadySeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The pointers aim into the strings' own buffers, so the strings must outlive the result and stay
// unchanged; the trailing null ends the array, as posix_spawn needs.
std::vector<char*> pointers(std::vector<std::string>& strings) {
    std::vector<char*> result;
    for (auto& s : strings) {
        result.push_back(s.data());
    }
    result.push_back(nullptr);
    return result;
}

}  // namespace

// The header is built from the spec's fields in WAV order and is not checked against them, so a
// test can write broken files on purpose.
std::vector<std::uint8_t> wavBytes(const WavSpec& spec) {
    std::vector<std::uint8_t> out;
    const std::uint32_t dataSize =
        spec.sizeGiven ? spec.dataSize : static_cast<std::uint32_t>(spec.samples.size());
    put(out, spec.riff);
    // 36 is the size of the WAVE tag, the fmt chunk with a 16-byte body, and the data chunk
    // header. It stays fixed whatever fmtSize, the tag lengths or sizeGiven hold: 1000 sample
    // bytes give 1036.
    put(out, static_cast<std::uint32_t>(36 + spec.afterFmt.size() + spec.samples.size()), 4);
    put(out, spec.wave);
    put(out, spec.fmt);
    put(out, spec.fmtSize, 4);
    put(out, spec.formatCode, 2);
    put(out, spec.channels, 2);
    put(out, spec.rate, 4);
    // Frame size in bytes: stereo 16-bit gives 4, so the byte rate at 44100 is 176400. Bit counts
    // that are not multiples of 8 round down, so 12-bit mono gives 1.
    const std::uint32_t frame = spec.channels * spec.bits / 8u;
    put(out, spec.rate * frame, 4);
    put(out, frame, 2);
    put(out, spec.bits, 2);
    out.insert(out.end(), spec.afterFmt.begin(), spec.afterFmt.end());
    put(out, spec.data);
    put(out, dataSize, 4);
    out.insert(out.end(), spec.samples.begin(), spec.samples.end());
    // The default keep is SIZE_MAX, which never cuts.
    if (out.size() > spec.keep) {
        out.resize(spec.keep);
    }
    return out;
}

// The cast to uint16 keeps the two's complement bits, so -1 is written as FF FF.
std::vector<std::uint8_t> toBytes(const std::vector<std::int16_t>& samples) {
    std::vector<std::uint8_t> out;
    for (std::int16_t s : samples) {
        put(out, static_cast<std::uint16_t>(s), 2);
    }
    return out;
}

std::vector<std::int16_t> tone(double frequency, double seconds, double amplitude, int channels,
                               int rate) {
    // Frames round down: 0.5 s at 44100 gives 22050, and a span shorter than one frame gives no
    // samples.
    const auto frames = static_cast<std::size_t>(seconds * rate);
    std::vector<std::int16_t> out;
    out.reserve(frames * channels);
    for (std::size_t i = 0; i < frames; ++i) {
        const double v = amplitude * 32767.0 * std::sin(2.0 * M_PI * frequency * i / rate);
        for (int c = 0; c < channels; ++c) {
            out.push_back(static_cast<std::int16_t>(std::lround(v)));
        }
    }
    return out;
}

// mkdtemp replaces the X's in place. On failure the test is marked failed, but the object is still
// built.
ScratchDir::ScratchDir() {
    std::string pattern = testing::TempDir() + "quorv_audio_XXXXXX";
    if (!mkdtemp(pattern.data())) {
        ADD_FAILURE() << "mkdtemp: " << std::strerror(errno);
    }
    path_ = pattern;
}

// Errors are dropped so that the destructor cannot throw.
ScratchDir::~ScratchDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

// Returns the full path for passing to the code under test; an existing file of that name is
// replaced.
std::string ScratchDir::write(const std::string& name,
                              const std::vector<std::uint8_t>& bytes) const {
    const std::string file = path_ + "/" + name;
    std::ofstream out(file, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    return file;
}

// The child gets the parent's environment minus every name that an extra entry sets, followed by
// the extras, so PULSE_SERVER is replaced rather than set twice. argv[0] must be a path, since
// posix_spawn does not search PATH. Only standard output is captured, and it is read to the end
// before waiting, so a child that fills the pipe is not left blocked.
ChildResult runChild(const std::vector<std::string>& argv,
                     const std::vector<std::string>& extraEnv) {
    std::vector<std::string> args = argv;
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        // An entry without '=' is taken whole as its name.
        const std::string name = entry.substr(0, entry.find('='));
        bool overridden = false;
        for (const auto& extra : extraEnv) {
            overridden |= extra.compare(0, name.size() + 1, name + "=") == 0;
        }
        if (!overridden) {
            env.push_back(entry);
        }
    }
    env.insert(env.end(), extraEnv.begin(), extraEnv.end());

    int pipeFds[2];
    if (pipe(pipeFds) != 0) {
        ADD_FAILURE() << "pipe: " << std::strerror(errno);
        return {};
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // In the child the pipe's write end becomes standard output, then both original descriptors
    // close. The dup2 has to come first.
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
    posix_spawn_file_actions_addclose(&actions, pipeFds[1]);
    pid_t pid = -1;
    auto argp = pointers(args);
    auto envp = pointers(env);
    const int spawned = posix_spawn(&pid, argp[0], &actions, nullptr, argp.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // The parent must close its write end, or read would never see end of file.
    close(pipeFds[1]);
    ChildResult result;
    if (spawned != 0) {
        close(pipeFds[0]);
        ADD_FAILURE() << "posix_spawn " << argv[0] << ": " << std::strerror(spawned);
        return result;
    }
    char chunk[4096];
    // A read of 0 is end of file. An interrupted read is retried, and any other error stops
    // collecting with what was read so far.
    for (ssize_t n; (n = read(pipeFds[0], chunk, sizeof chunk)) != 0;) {
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) break;
        result.output.append(chunk, static_cast<std::size_t>(n));
    }
    close(pipeFds[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A child killed by a signal reports -1.
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

// file_ is built from dir_, which works because dir_ is declared first and so is built first.
MonitorRecording::MonitorRecording() : file_(dir_.path() + "/monitor.raw") {
    const char* monitor = std::getenv("QUORV_SINK_MONITOR");
    std::vector<std::string> args = {
        "/usr/bin/parec",   "-d",           monitor ? monitor : "nullout.monitor",
        "--format=s16le",   "--rate=44100", "--channels=2",
        "--latency-msec=10"};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, file_.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    auto argp = pointers(args);
    const int spawned = posix_spawn(&pid_, argp[0], &actions, nullptr, argp.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        pid_ = -1;
        ADD_FAILURE() << "cannot start parec: " << std::strerror(spawned);
        return;
    }
    // An idle null sink renders in blocks of up to 2 s, and a new recording gets its
    // first bytes only when the block under way ends. Suspending and resuming the sink
    // once parec is connected restarts its clock at the latency parec asked for.
    const std::string sink = std::string(args[2]).substr(0, args[2].rfind(".monitor"));
    // parec counts as connected once pactl lists a source output carrying its process id; it is
    // tried up to 200 times, 10 ms apart.
    const std::string ownPid = "application.process.id = \"" + std::to_string(pid_) + "\"";
    bool connected = false;
    for (int i = 0; i < 200 && !connected; ++i) {
        connected = runChild({"/usr/bin/pactl", "list", "source-outputs"}).output.find(ownPid) !=
                    std::string::npos;
        if (!connected) {
            usleep(10 * 1000);
        }
    }
    if (!connected) {
        ADD_FAILURE() << "parec did not connect to " << args[2];
        return;
    }
    runChild({"/usr/bin/pactl", "suspend-sink", sink, "1"});
    runChild({"/usr/bin/pactl", "suspend-sink", sink, "0"});
    for (int i = 0; i < 300; ++i) {
        std::error_code ec;
        const auto bytes = std::filesystem::file_size(file_, ec);
        if (!ec && bytes > 0) {
            // Checked late on a busy machine: the recording began as long before as it holds.
            began_ = steadySeconds() - static_cast<double>(bytes / 4) / kRate;
            return;
        }
        usleep(10 * 1000);
    }
    // On this path and the early returns above, began_ stays 0.
    ADD_FAILURE() << "parec recorded nothing within 3 s";
}

// stop sets pid_ to -1, so an explicit stop leaves nothing for the destructor to do.
MonitorRecording::~MonitorRecording() {
    if (pid_ > 0) {
        stop();
    }
}

// Each 4-byte frame gives its first two bytes as the left sample, and a trailing partial frame is
// skipped. Bytes 34 FF give 0xFF34, which is -204.
std::vector<std::int16_t> MonitorRecording::peek() const {
    std::ifstream in(file_, std::ios::binary);
    const std::vector<char> bytes{std::istreambuf_iterator<char>(in),
                                  std::istreambuf_iterator<char>()};
    std::vector<std::int16_t> left;
    left.reserve(bytes.size() / 4);
    for (std::size_t i = 0; i + 4 <= bytes.size(); i += 4) {
        const auto lo = static_cast<std::uint8_t>(bytes[i]);
        const auto hi = static_cast<std::uint8_t>(bytes[i + 1]);
        left.push_back(static_cast<std::int16_t>(lo | hi << 8));
    }
    return left;
}

std::vector<std::int16_t> MonitorRecording::stop() {
    if (pid_ <= 0) {
        return {};
    }
    // The sink's clock runs with the wall clock; parec gets its blocks some 10 ms late.
    constexpr double kLate = 0.05;
    constexpr double kLongestWait = 5.0;
    // covered_ is fixed when stop is called, so the wait below only lets late data arrive for time
    // that had already passed: 2 s since began_ waits for at least 1.95 s in the file, and gives
    // up after 5 s.
    const double asked = steadySeconds();
    covered_ = asked - began_;
    auto recordedSeconds = [this] {
        std::error_code ec;
        const auto bytes = std::filesystem::file_size(file_, ec);
        return ec ? 0.0 : static_cast<double>(bytes / 4) / kRate;
    };
    while (recordedSeconds() < covered_ - kLate && steadySeconds() - asked < kLongestWait) {
        usleep(10 * 1000);
    }
    kill(pid_, SIGINT);
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    // Later calls to stop return an empty vector and leave covered_, recorded_ and complete_ as
    // they are.
    pid_ = -1;
    std::vector<std::int16_t> left = peek();
    recorded_ = static_cast<double>(left.size()) / kRate;
    // The same 0.05 s allowance as in the wait, so a recording that caught up counts as complete.
    complete_ = recorded_ >= covered_ - kLate;
    return left;
}

std::string MonitorRecording::coverage() const {
    return std::to_string(recorded_) + " s recorded over " + std::to_string(covered_) + " s";
}

namespace {

// Marks the samples that lie in holes.
std::vector<bool> holes(const std::vector<std::int16_t>& mono) {
    // Only zero runs of at least kShortestHole samples are marked: a sine's short zero crossings
    // stay sound, while 16 zeros in a row make a hole.
    std::vector<bool> inHole(mono.size(), false);
    std::size_t i = 0;
    while (i < mono.size()) {
        if (mono[i] != 0) {
            ++i;
            continue;
        }
        std::size_t end = i;
        while (end < mono.size() && mono[end] == 0) {
            ++end;
        }
        if (end - i >= kShortestHole) {
            std::fill(inHole.begin() + static_cast<std::ptrdiff_t>(i),
                      inHole.begin() + static_cast<std::ptrdiff_t>(end), true);
        }
        i = end;
    }
    return inHole;
}

}  // namespace

// The kept samples stay in order, with the holes closed up.
std::vector<std::int16_t> withoutHoles(const std::vector<std::int16_t>& mono) {
    const std::vector<bool> inHole = holes(mono);
    std::vector<std::int16_t> kept;
    kept.reserve(mono.size());
    for (std::size_t i = 0; i < mono.size(); ++i) {
        if (!inHole[i]) {
            kept.push_back(mono[i]);
        }
    }
    return kept;
}

double toneLevel(const std::vector<std::int16_t>& mono, std::size_t start, std::size_t count,
                 double frequency) {
    // Goertzel: the magnitude of one frequency bin, scaled to a sine's amplitude.
    if (start >= mono.size()) {
        return 0.0;
    }
    count = std::min(count, mono.size() - start);
    if (count == 0) {
        return 0.0;
    }
    const double w = 2.0 * M_PI * frequency / kRate;
    const double coeff = 2.0 * std::cos(w);
    double s1 = 0.0, s2 = 0.0;
    for (std::size_t i = 0; i < count; ++i) {
        const double s0 = mono[start + i] + coeff * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    // The squared magnitude of the bin. The max with 0 keeps rounding from giving a negative under
    // the root, and 2·|X|/N turns the magnitude into the amplitude: a sine of amplitude 1000 at
    // the frequency gives about 1000.
    const double power = s1 * s1 + s2 * s2 - coeff * s1 * s2;
    return 2.0 * std::sqrt(std::max(power, 0.0)) / static_cast<double>(count);
}

std::vector<ToneRun> toneRuns(const std::vector<std::int16_t>& mono, double frequency,
                              double threshold, double longestHole) {
    // 441-sample windows, and a trailing partial window is left out.
    constexpr std::size_t kWindow = kRate / 100;
    constexpr double kWindowSeconds = 0.01;
    std::vector<double> levels;
    for (std::size_t start = 0; start + kWindow <= mono.size(); start += kWindow) {
        levels.push_back(toneLevel(mono, start, kWindow, frequency));
    }

    std::vector<ToneRun> runs;
    for (std::size_t i = 0; i < levels.size(); ++i) {
        if (levels[i] <= threshold) {
            continue;
        }
        // A loud window joins the last run when the gap after that run is at most longestHole plus
        // half a window, the half window absorbing rounding in i·0.01. With longestHole 0.05 and a
        // run ending at 1.00, a window at 1.04 extends the run, while one at 1.07 starts a new
        // run.
        if (runs.empty() || i * kWindowSeconds - (runs.back().start + runs.back().length) >
                                longestHole + kWindowSeconds / 2) {
            runs.push_back(ToneRun{i * kWindowSeconds, 0, 0, 0, 0});
        }
        runs.back().length = (i + 1) * kWindowSeconds - runs.back().start;
    }
    const std::vector<bool> inHole = holes(mono);
    // The windows on either side may hold the tone's first or last few samples, too
    // few to stand above the threshold.
    for (ToneRun& run : runs) {
        const auto from = static_cast<std::size_t>(std::lround(run.start * kRate));
        // The range is widened by one window on each side, clamped at 0 and at the end of the
        // data.
        const std::size_t first = from > kWindow ? from - kWindow : 0;
        const auto end = std::min(
            mono.size(),
            static_cast<std::size_t>(std::lround((run.start + run.length) * kRate)) + kWindow);
        std::size_t heard = 0, holeSamples = 0, holeSinceSound = 0;
        double power = 0;
        for (std::size_t i = first; i < end; ++i) {
            if (!inHole[i]) {
                // A hole counts only once sound follows it after earlier sound. Holes before the
                // first sound or after the last one are never added: sound, 20 zeros, sound gives
                // 20.
                holeSamples += heard > 0 ? holeSinceSound : 0;
                holeSinceSound = 0;
                ++heard;
                power += static_cast<double>(mono[i]) * mono[i];
            } else {
                ++holeSinceSound;
            }
        }
        run.heardSeconds = static_cast<double>(heard) / kRate;
        run.holeSeconds = static_cast<double>(holeSamples) / kRate;
        // Twice the mean square under the root gives a sine's amplitude: amplitude 1000 has a mean
        // square of 500000. Every non-hole sample in the range counts, not only the tone.
        run.level = heard ? std::sqrt(2.0 * power / static_cast<double>(heard)) : 0.0;
    }
    return runs;
}

// Sums over every run, so separate stretches of the same tone add up.
double heardSeconds(const std::vector<ToneRun>& runs) {
    double total = 0;
    for (const ToneRun& run : runs) {
        total += run.heardSeconds;
    }
    return total;
}

double holeSeconds(const std::vector<ToneRun>& runs) {
    double total = 0;
    for (const ToneRun& run : runs) {
        total += run.holeSeconds;
    }
    return total;
}

// With 1 s and a tolerance of 0.05, heard 0.9 plus holes 0.08 passes, since 0.98 ≥ 0.95, while
// heard 1.1 fails whatever the holes are.
testing::AssertionResult playedFor(const std::vector<ToneRun>& runs, double seconds,
                                   double tolerance) {
    const double heard = heardSeconds(runs);
    const double holes = holeSeconds(runs);
    if (heard <= seconds + tolerance && heard + holes >= seconds - tolerance) {
        return testing::AssertionSuccess();
    }
    return testing::AssertionFailure()
           << heard << " s heard, " << holes << " s of holes inside, for a sound of " << seconds
           << " s: " << describe(runs);
}

// One bracketed entry per run, each followed by a space; no runs give an empty string.
std::string describe(const std::vector<ToneRun>& runs) {
    std::string text;
    for (const auto& run : runs) {
        text += "[at " + std::to_string(run.start) + " s for " + std::to_string(run.length) +
                " s, " + std::to_string(run.heardSeconds) + " s heard, " +
                std::to_string(run.holeSeconds) + " s of holes, level " +
                std::to_string(run.level) + "] ";
    }
    return text;
}

}  // namespace quorv::test
