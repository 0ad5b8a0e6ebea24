// The test program run whole, as its user sees it: what it prints, the window it opens and
// what that window shows, what it plays, how it ends and the log it leaves, and how each
// start-up failure ends it. The program runs as a child process in a scratch folder of its
// own, under the test servers.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "platform/testing/display_testing.h"
#include "platform/testing/foreign_window.h"
#include "platform/win32.h"
#include "tests/app/child_process.h"
#include "tests/app/sound_matching.h"
#include "tests/app/udp_sockets.h"
#include "tests/audio/audio_test_support.h"
#include "util/random.h"

namespace {

namespace fs = std::filesystem;
namespace screen = quorv::screen;
using quorv::test::ChildProcess;
using quorv::test::ChildSetup;
using quorv::test::readFile;

const std::string kProgram = QUORV_TEST_PROGRAM;
const std::string kAssets = QUORV_ASSETS_DIR;
const std::string kScripts = QUORV_SCRIPTS_DIR;
const std::string kProgramLeakSuppressions = QUORV_PROGRAM_LSAN_SUPPRESSIONS;
const std::vector<std::string> kDataFiles = {"PlenxLogo.png", "rain.wav", "Thunder1.wav",
                                             "Thunder2.wav", "Thunder3.wav"};

const std::string kTitle = "Quorv Test 1";
// The style the engine's window is made with: its outer size counts this style's frame.
constexpr DWORD kWindowStyle = WS_OVERLAPPEDWINDOW;

// What a run prints after the mode listing, and the log it leaves, when it gets that far.
const std::string kAfterListing = "3D MODE IS A GO\n0:Woohoo\nAspect ratio is : 1.778646\n";
const std::string kFullLog =
    "This is a test\r\n\r"
    "So is this :)\r\n\r"
    "::Initialising graphics window....Complete\r\n\r"
    "Woohoo";
const std::string kLogBeforeWindow =
    "This is a test\r\n\r"
    "So is this :)\r\n\r"
    "::Initialising graphics window....";

// Bounds for the waits: generous for the sanitizer build, far above a normal run's times.
constexpr int kWindowTimeoutMs = 30000;
constexpr int kEndTimeoutMs = 15000;

// One start of the program in a scratch folder that holds copies of the data files (less
// those left out). Standard output and standard error go to files beside that folder.
class ProgramRun {
public:
    explicit ProgramRun(const std::vector<std::string>& leftOut = {})
        : workingDirectory_(scratch_.path() + "/run") {
        fs::create_directory(workingDirectory_);
        for (const std::string& name : kDataFiles) {
            if (std::find(leftOut.begin(), leftOut.end(), name) == leftOut.end()) {
                fs::copy_file(kAssets + "/" + name, workingDirectory_ + "/" + name);
            }
        }
    }
    ~ProgramRun() { stop(); }

    // The program itself, with these entries over the test's environment. Where the
    // machine allows it, the program gets a network of its own: its server host then has
    // UDP port 10248 to itself, whatever else on the machine runs the program meanwhile.
    // unshare becomes the program, keeping its process id.
    bool start(const std::map<std::string, std::string>& environment = {}) {
        if (ownNetworkPossible()) {
            return startCommand({"unshare", "--net", "--", kProgram}, environment);
        }
        return startCommand({kProgram}, environment);
    }

    // The program inside private test servers of its own, started with these options.
    bool startInOwnServers(const std::vector<std::string>& serverOptions) {
        std::vector<std::string> command = {"bash", kScripts + "/with-servers.sh"};
        command.insert(command.end(), serverOptions.begin(), serverOptions.end());
        command.push_back("--");
        command.push_back(kProgram);
        return startCommand(command, {});
    }

    // Waits for the end; false when it did not come within the time-out.
    bool waitForExit(int timeoutMilliseconds = kEndTimeoutMs) {
        return process_.waitForExit(timeoutMilliseconds);
    }
    int exitCode() const { return process_.exitCode(); }
    bool running() { return process_.running(); }
    pid_t pid() const { return process_.pid(); }
    // Whether the window was on the display before the run began.
    bool hadWindow(unsigned long window) const {
        return std::find(windowsBefore_.begin(), windowsBefore_.end(), window) !=
               windowsBefore_.end();
    }

    std::string output() const { return readFile(scratch_.path() + "/stdout.txt"); }
    std::string log() const { return readFile(workingDirectory_ + "/DebugLog.txt"); }
    // For failure messages: what the program and the libraries under it said on standard error.
    std::string errors() const {
        std::string text = readFile(scratch_.path() + "/stderr.txt");
        if (text.size() > 4000) text = "..." + text.substr(text.size() - 4000);
        return "standard error of the run:\n" + text;
    }

private:
    static bool ownNetworkPossible() {
        static const bool possible = [] {
            ChildProcess probe;
            ChildSetup setup;
            setup.command = {"unshare", "--net", "--", "true"};
            return probe.start(setup) && probe.waitForExit(5000) && probe.exitCode() == 0;
        }();
        return possible;
    }

    bool startCommand(const std::vector<std::string>& command,
                      const std::map<std::string, std::string>& environment) {
        ChildSetup setup;
        setup.command = command;
        setup.workingDirectory = workingDirectory_;
        setup.environment = environment;
        // Under LeakSanitizer the program gets suppressions of its own: it leaves objects to
        // the end of the process on purpose. A later suppressions= entry wins over an earlier.
        if (const char* leakOptions = std::getenv("LSAN_OPTIONS")) {
            setup.environment.emplace("LSAN_OPTIONS", std::string(leakOptions) + ":suppressions=" +
                                                          kProgramLeakSuppressions);
        }
        setup.outputFile = scratch_.path() + "/stdout.txt";
        setup.errorFile = scratch_.path() + "/stderr.txt";
        windowsBefore_ = screen::windowsTitled(kTitle);
        bool started = process_.start(setup);
        EXPECT_TRUE(started) << process_.error();
        return started;
    }

    // A run left behind by a failed check, with whatever it started. SIGTERM first: the
    // server script then stops its servers itself.
    void stop() {
        if (!process_.running()) return;
        process_.signal(SIGTERM);
        if (!process_.waitForExit(8000)) process_.kill();
    }

    quorv::test::ScratchDir scratch_;
    std::string workingDirectory_;
    std::vector<unsigned long> windowsBefore_;
    ChildProcess process_;
};

// ---- standard output -------------------------------------------------------------------

struct ListedMode {
    int width, height, frequency;
    bool operator<(const ListedMode& o) const {
        return std::tie(width, height, frequency) < std::tie(o.width, o.height, o.frequency);
    }
    bool operator==(const ListedMode& o) const {
        return std::tie(width, height, frequency) == std::tie(o.width, o.height, o.frequency);
    }
};

// Splits standard output into the mode listing at its head and what follows. Every listing
// line must be well formed and numbered from 0 on; the modes are given sorted.
void splitListing(const std::string& output, std::vector<ListedMode>& modes, std::string& rest) {
    modes.clear();
    std::size_t at = 0;
    while (output.compare(at, 6, "Mode #") == 0) {
        std::size_t end = output.find('\n', at);
        ASSERT_NE(end, std::string::npos) << "an unfinished listing line";
        std::string text = output.substr(at, end - at);
        int index = -1;
        ListedMode mode{};
        // Read leniently, then written back as the listing must write it.
        ASSERT_EQ(std::sscanf(text.c_str(), "Mode #%d = %dx%d bpp:32 o:0 f:0 df:0 Freq:%d", &index,
                              &mode.width, &mode.height, &mode.frequency),
                  4)
            << "listing line: " << text;
        EXPECT_EQ(text, "Mode #" + std::to_string(index) + " = " + std::to_string(mode.width) +
                            "x" + std::to_string(mode.height) +
                            " bpp:32 o:0 f:0 df:0 Freq:" + std::to_string(mode.frequency));
        EXPECT_EQ(index, static_cast<int>(modes.size())) << text;
        modes.push_back(mode);
        at = end + 1;
    }
    rest = output.substr(at);
    std::sort(modes.begin(), modes.end());
}

// The modes the test display offers, as another X client reads them through XRandR.
std::vector<ListedMode> displayModes() {
    std::vector<ListedMode> modes;
    for (const screen::ScreenMode& mode : screen::listOutputModes()) {
        modes.push_back({mode.width, mode.height, mode.rate});
    }
    std::sort(modes.begin(), modes.end());
    return modes;
}

// The whole standard output of a run that got past the 3D mode: this display's listing, then
// `after`.
void expectOutput(const std::string& output, const std::string& after) {
    std::vector<ListedMode> modes;
    std::string rest;
    splitListing(output, modes, rest);
    EXPECT_EQ(modes, displayModes()) << output;
    EXPECT_EQ(rest, after);
}

// ---- the window ------------------------------------------------------------------------

// What a screenshot of the window shows, judged by the logo's colours.
struct View {
    long area = 0;           // pixels in all
    long lit = 0;            // pixels that are not black
    long blue = 0;           // the logo's blue disc
    long white = 0;          // the letter, or the whole square when no texture is bound
    long orange = 0;         // the logo's dot
    double orangeAngle = 0;  // of the dot's centre about the window's centre, degrees
    long litAtSides = 0;     // lit pixels in the side strips, where the square never reaches
};

View look(const screen::Screenshot& shot) {
    View view;
    view.area = long{shot.width} * shot.height;
    const double cx = shot.width / 2.0, cy = shot.height / 2.0;
    // The square spans about 0.82 of the window's height; turned, its corners reach about 0.58
    // of it from the centre.
    const double sideStrip = 0.62 * shot.height;
    double orangeX = 0, orangeY = 0;
    for (int y = 0; y < shot.height; ++y) {
        for (int x = 0; x < shot.width; ++x) {
            const std::uint8_t* p = shot.at(x, y);
            int r = p[0], g = p[1], b = p[2];
            if (std::max({r, g, b}) <= 16) continue;
            ++view.lit;
            if (std::abs(x + 0.5 - cx) > sideStrip) ++view.litAtSides;
            if (r > 230 && g > 230 && b > 230) {
                ++view.white;
            } else if (r > 200 && g > 90 && g < 190 && b < 90) {
                ++view.orange;
                orangeX += x + 0.5 - cx;
                orangeY += y + 0.5 - cy;
            } else if (b > 120 && b > r + 30 && b > g + 20) {
                ++view.blue;
            }
        }
    }
    if (view.orange > 0) {
        // Screen rows grow downwards; the angle is counted as the square turns, anticlockwise.
        view.orangeAngle = std::atan2(-orangeY / view.orange, orangeX / view.orange) * 180 / M_PI;
    }
    return view;
}

std::string describe(const View& view) {
    std::ostringstream text;
    text << "lit " << view.lit << ", blue " << view.blue << ", white " << view.white << ", orange "
         << view.orange << " at " << view.orangeAngle << " degrees, lit at the sides "
         << view.litAtSides;
    return text.str();
}

// What the frame loop draws, on black: the logo (its blue disc, the white letter and the
// orange dot) or, with no texture bound, the plain white square.
bool showsLogo(const View& v) {
    return v.blue > v.area / 10 && v.white > v.area / 100 && v.orange > v.area / 1000 &&
           v.litAtSides == 0;
}
bool showsWhiteSquare(const View& v) {
    return v.white > v.area / 5 && v.white == v.lit && v.litAtSides == 0;
}

double turnBetween(double from, double to) {
    double turn = std::fmod(to - from, 360.0);
    if (turn > 180) turn -= 360;
    if (turn <= -180) turn += 360;
    return turn;
}

// ---- the sound -------------------------------------------------------------------------

// The samples of a 16-bit mono WAV file.
std::vector<float> wavSamples(const std::string& path) {
    std::string bytes = readFile(path);
    std::vector<float> samples;
    std::size_t at = 12;  // past "RIFF", the size and "WAVE"
    while (at + 8 <= bytes.size()) {
        std::uint32_t size = 0;
        for (int i = 3; i >= 0; --i)
            size = size << 8 | static_cast<std::uint8_t>(bytes[at + 4 + i]);
        if (bytes.compare(at, 4, "data") == 0) {
            std::size_t end = std::min<std::size_t>(bytes.size(), at + 8 + std::size_t{size});
            for (std::size_t i = at + 8; i + 1 < end; i += 2) {
                samples.push_back(
                    static_cast<std::int16_t>(static_cast<std::uint8_t>(bytes[i]) |
                                              static_cast<std::uint8_t>(bytes[i + 1]) << 8));
            }
            break;
        }
        at += 8 + std::size_t{size} + (size & 1);
    }
    return samples;
}

// The second difference of a sound, which keeps its highs and all but drops its lows: the
// rumble of a thunder clap over the rain then hides little of the rain's hiss. `loop`: the
// sound repeats, so its start follows its end.
std::vector<float> sharpened(const std::vector<float>& sound, bool loop) {
    std::vector<float> out(sound.size(), 0.0f);
    const std::size_t n = sound.size();
    for (std::size_t i = 0; i < n; ++i) {
        if (!loop && i < 2) continue;
        out[i] = sound[i] - 2 * sound[(i + n - 1) % n] + sound[(i + n - 2) % n];
    }
    return out;
}

// Whether a stretch of the recording is some stretch of the looping sound, at any volume:
// its normalised correlation with the loop at some offset reaches `enough` (1 for the loop
// itself, near 0 for unrelated sound). Gives the best correlation found.
double matchInLoop(const std::vector<float>& loop, const std::vector<float>& stretch,
                   double enough) {
    const std::size_t n = stretch.size() / 4 * 4;
    if (loop.empty() || n == 0) return 0;
    std::vector<float> wrapped(loop);
    for (std::size_t i = 0; i < n; ++i) wrapped.push_back(loop[i % loop.size()]);
    double stretchEnergy = 0;
    for (std::size_t i = 0; i < n; ++i) stretchEnergy += double{stretch[i]} * stretch[i];
    double windowEnergy = 0;
    for (std::size_t i = 0; i < n; ++i) windowEnergy += double{wrapped[i]} * wrapped[i];
    double best = 0;
    for (std::size_t offset = 0; offset < loop.size() && best < enough; ++offset) {
        const float* window = wrapped.data() + offset;
        // Four sums side by side keep the additions from waiting on one another.
        float sums[4] = {0, 0, 0, 0};
        for (std::size_t i = 0; i < n; i += 4) {
            for (int lane = 0; lane < 4; ++lane) sums[lane] += window[i + lane] * stretch[i + lane];
        }
        double sum = double{sums[0]} + sums[1] + sums[2] + sums[3];
        if (windowEnergy > 0 && stretchEnergy > 0) {
            best = std::max(best, sum / std::sqrt(windowEnergy * stretchEnergy));
        }
        windowEnergy += double{window[n]} * window[n] - double{window[0]} * window[0];
    }
    return best;
}

// The thunder claps of a run, as the frame loop draws them from the generator, which is
// reset and never seeded: one draw below 300 opens each pass, and when it gives 0 a draw
// below 3 picks the sound, 0 for the first.
const std::vector<std::string> kClapFiles = {"Thunder1.wav", "Thunder2.wav", "Thunder3.wav"};
struct ScheduledClap {
    int pass;
    std::size_t sound;
};
std::vector<ScheduledClap> clapSchedule(int passes) {
    quorv::Random random;
    random.reset();
    std::vector<ScheduledClap> claps;
    for (int pass = 1; pass <= passes; ++pass) {
        if (random.next(300) < 1) {
            claps.push_back({pass, static_cast<std::size_t>(random.next(3))});
        }
    }
    return claps;
}
// The claps a run is watched for: the passes of the first few are far apart and close
// together, as the generator gives them.
constexpr std::size_t kClapsHeard = 4;
// A clap's sound against the recording where it played: near 1 alone, lower over the
// rain and another clap; unrelated sound stays far below.
constexpr double kClapMatch = 0.5;

// What the capture test plays back: as many frames as the capture buffer holds, of the
// test sound server's capture source, a 440 Hz sine.
constexpr double kCaptureTone = 440;
constexpr double kCapturePlaybackSeconds = 5513.0 / 44100;

// ---- the runs --------------------------------------------------------------------------

// The program's window, once it shows what the frame loop draws (before the loop, during the
// capture test, it holds only what the mode set-up left): a window of the program's title that
// was not there when the run began. Other tests on the display may show windows of that title
// meanwhile, but not the program's drawing. 0 when none came.
template <typename Shown>
unsigned long awaitDrawing(ProgramRun& run, screen::Screenshot& shot, Shown shown) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWindowTimeoutMs);
    while (std::chrono::steady_clock::now() < deadline && run.running()) {
        for (unsigned long window : screen::windowsTitled(kTitle)) {
            if (run.hadWindow(window)) continue;
            if (screen::screenshotOfWindow(window, shot) && shown(look(shot))) return window;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ADD_FAILURE() << "no new window titled \"" << kTitle << "\" showed the drawing\n"
                  << run.errors();
    return 0;
}

bool underTestServers() {
    return std::getenv("DISPLAY") != nullptr && std::getenv("QUORV_SINK_MONITOR") != nullptr;
}

#define QUORV_REQUIRE_TEST_SERVERS()                                            \
    do {                                                                        \
        if (!underTestServers()) {                                              \
            GTEST_SKIP() << "needs the test servers (scripts/with-servers.sh)"; \
        }                                                                       \
    } while (0)

// One full run serves most checks: it is the run a user starts, and ends with Escape.
TEST(WholeRun, ShowsPlaysAndLogsWhatTheUserExpectsAndEndsOnEscape) {
    QUORV_REQUIRE_TEST_SERVERS();
    ProgramRun run;
    quorv::test::MonitorRecording recording;
    ASSERT_TRUE(run.start());
    screen::Screenshot first, second;
    unsigned long window = awaitDrawing(run, first, showsLogo);
    ASSERT_NE(window, 0u);
    auto firstDrawn = std::chrono::steady_clock::now();

    {
        SCOPED_TRACE("the window");
        EXPECT_EQ(screen::windowTitle(window), kTitle);
        std::string instanceName, className;
        ASSERT_TRUE(screen::classOfWindow(window, instanceName, className));
        EXPECT_EQ(className, "Quorv");
        int width = 0, height = 0;
        ASSERT_TRUE(screen::outerSizeOfWindow(window, kWindowStyle, width, height));
        EXPECT_EQ(width, 1366);
        EXPECT_EQ(height, 768);
    }

    {
        SCOPED_TRACE("the server host");
        // The frame loop services no network, so the host shows only as its socket: one
        // UDP socket on port 10248, bound on every local address.
        const std::vector<quorv::test::UdpSocket> sockets = quorv::test::udpSocketsOf(run.pid());
        std::vector<quorv::test::UdpSocket> server;
        for (const auto& socket : sockets) {
            if (socket.port == 10248) server.push_back(socket);
        }
        ASSERT_EQ(server.size(), 1u) << quorv::test::describe(sockets);
        EXPECT_TRUE(server[0].anyAddress) << quorv::test::describe(sockets);
    }

    {
        SCOPED_TRACE("two screenshots a second apart");
        // The loop turns the square a degree per frame, and a busy machine may draw few
        // frames in a second: a second shot that shows too small a turn is taken again, a
        // second later each time, for a few seconds.
        View a = look(first), b;
        for (int attempt = 1; attempt <= 5; ++attempt) {
            std::this_thread::sleep_until(firstDrawn + std::chrono::seconds(attempt));
            ASSERT_TRUE(screen::screenshotOfWindow(window, second));
            b = look(second);
            if (std::abs(turnBetween(a.orangeAngle, b.orangeAngle)) > 2.0) break;
        }
        EXPECT_TRUE(showsLogo(b)) << describe(b);
        // Turned, not moved or scaled: the same amount of logo, the dot elsewhere on its circle.
        EXPECT_NEAR(static_cast<double>(b.lit), static_cast<double>(a.lit), a.lit * 0.05);
        EXPECT_GT(std::abs(turnBetween(a.orangeAngle, b.orangeAngle)), 2.0) << describe(a) << "\n"
                                                                            << describe(b);
    }

    // The rain started a second before the loop; its file lasts 2.5 s. Let it come round: a
    // second of sound past the file's length, however long a busy machine takes to play it.
    // The run goes on until the first claps have been heard too.
    const std::vector<float> rain = wavSamples(kAssets + "/rain.wav");
    ASSERT_FALSE(rain.empty());
    std::vector<std::vector<float>> clapSounds;
    for (const std::string& name : kClapFiles) {
        clapSounds.push_back(wavSamples(kAssets + "/" + name));
        ASSERT_FALSE(clapSounds.back().empty()) << name;
    }
    // A clap counts once it has been heard to its end: the start of one that plays on
    // past the recording's end matches less well, and so may part of another one.
    const auto clapsHeardWhole = [&](const std::vector<std::int16_t>& heard) {
        std::size_t whole = 0;
        for (const auto& clap : quorv::test::findSounds(heard, clapSounds, kClapMatch)) {
            whole += clap.at * quorv::test::kRate + clapSounds[clap.sound].size() <= heard.size();
        }
        return whole;
    };
    std::this_thread::sleep_until(firstDrawn + std::chrono::seconds(3));
    for (auto deadline = firstDrawn + std::chrono::seconds(60);
         std::chrono::steady_clock::now() < deadline;) {
        const std::vector<std::int16_t> heard = quorv::test::withoutHoles(recording.peek());
        if (heard.size() >= rain.size() + quorv::test::kRate &&
            clapsHeardWhole(heard) >= kClapsHeard) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::seconds(1));
    }
    ASSERT_TRUE(screen::pressKeyInWindow(window, "Escape"));
    ASSERT_TRUE(run.waitForExit()) << "Escape did not end the run\n" << run.errors();
    EXPECT_EQ(run.exitCode(), 0) << run.errors();
    // A starved sound server plays silence until the program's next samples come: without
    // those holes the recording is what the program played, the rain's stretches unbroken.
    const std::vector<std::int16_t> recorded = quorv::test::withoutHoles(recording.stop());
    EXPECT_TRUE(recording.complete()) << "the sound server lost audio: " << recording.coverage();

    {
        SCOPED_TRACE("standard output");
        // With the sine source present the capture test runs, so no capture message.
        expectOutput(run.output(), kAfterListing);
    }
    EXPECT_EQ(run.log(), kFullLog);

    // The claps, each its own sound, in the order the generator gives them.
    const std::vector<quorv::test::Found> claps =
        quorv::test::findSounds(recorded, clapSounds, kClapMatch);
    {
        SCOPED_TRACE("the thunder: " + quorv::test::describe(claps, kClapFiles));
        // Far more passes than a run lasts: the claps heard are the first of these.
        const std::vector<ScheduledClap> schedule = clapSchedule(100000);
        ASSERT_GE(claps.size(), kClapsHeard);
        // Later claps may come close enough to start a sound again while it plays, which
        // OpenAL hears as one: the first ones are far enough apart to be told one by one.
        for (std::size_t i = 0; i < kClapsHeard; ++i) {
            SCOPED_TRACE("clap " + std::to_string(i + 1) + ", in pass " +
                         std::to_string(schedule[i].pass));
            EXPECT_EQ(kClapFiles[claps[i].sound], kClapFiles[schedule[i].sound]);
        }
        // The loop's pace varies, but not so much that a gap of many times the passes of
        // another is heard as the shorter one.
        for (std::size_t i = 1; i < kClapsHeard; ++i) {
            for (std::size_t j = 1; j < kClapsHeard; ++j) {
                const int passesI = schedule[i].pass - schedule[i - 1].pass;
                const int passesJ = schedule[j].pass - schedule[j - 1].pass;
                if (passesI > 5 * passesJ) {
                    EXPECT_GT(claps[i].at - claps[i - 1].at, claps[j].at - claps[j - 1].at)
                        << "gaps of " << passesI << " and " << passesJ << " passes";
                }
            }
        }
    }

    {
        SCOPED_TRACE("the capture's playback");
        // The capture sound starts right before the loop, so before the first clap.
        const quorv::test::ToneSpan tone = quorv::test::loudestToneSpan(recorded, kCaptureTone);
        // For the test's XML report: what was heard, also when every check held.
        RecordProperty("claps", quorv::test::describe(claps, kClapFiles));
        RecordProperty("capture_playback_seconds", std::to_string(tone.length));
        RecordProperty("capture_playback_level", std::to_string(tone.level));
        EXPECT_GT(tone.level, 8000);
        EXPECT_NEAR(tone.length, kCapturePlaybackSeconds, 0.004);
        if (!claps.empty()) {
            EXPECT_LT(tone.start, claps.front().at);
        }
    }

    {
        SCOPED_TRACE("the sink's monitor");
        // The sink is idle until the rain starts; from there on the rain plays until the end,
        // looping. Sound is told from silence in 50 ms windows.
        constexpr std::size_t kRate = quorv::test::kRate;
        constexpr std::size_t kWindow = kRate / 20;
        std::size_t firstSound = recorded.size(), lastSound = 0;
        for (std::size_t at = 0; at + kWindow <= recorded.size(); at += kWindow) {
            double energy = 0;
            for (std::size_t i = at; i < at + kWindow; ++i) {
                energy += static_cast<double>(recorded[i]) * recorded[i];
            }
            if (std::sqrt(energy / kWindow) > 300) {
                firstSound = std::min(firstSound, at);
                lastSound = at + kWindow;
            }
        }
        ASSERT_LT(firstSound, lastSound) << "the monitor held only silence";
        ASSERT_GT(lastSound - firstSound, rain.size() + kRate / 2)
            << "sound for only " << double(lastSound - firstSound) / kRate << " s";
        // Stretches every 0.4 s are looked for in the rain's file, where they must be found
        // unchanged but for the volume, the highs compared; a clap's crack or the capture's
        // playback may cover some of them. One found after the file's length shows the rain
        // looping.
        const std::vector<float> rainHighs = sharpened(rain, true);
        const std::vector<float> recordedHighs =
            sharpened(std::vector<float>(recorded.begin(), recorded.end()), false);
        constexpr std::size_t kStretch = 2048;
        int stretches = 0, matched = 0;
        bool matchedAfterOneLoop = false;
        std::ostringstream matches;
        for (std::size_t at = firstSound + kWindow; at + kStretch <= lastSound;
             at += kRate * 2 / 5) {
            std::vector<float> stretch(recordedHighs.begin() + at,
                                       recordedHighs.begin() + at + kStretch);
            double match = matchInLoop(rainHighs, stretch, 0.9);
            matches << " " << match;
            ++stretches;
            if (match >= 0.9) {
                ++matched;
                if (at > firstSound + rain.size() + kRate / 10) matchedAfterOneLoop = true;
            }
        }
        EXPECT_TRUE(matchedAfterOneLoop) << "best matches with the rain:" << matches.str();
        EXPECT_GE(matched, stretches / 2) << "best matches with the rain:" << matches.str();
    }
}

// The second way out, in a run whose capture device does not open: the sound server has no
// source of the name the client is told to use.
TEST(WholeRun, WithoutACaptureDeviceItSaysSoAndTheCloseRequestEndsTheRun) {
    QUORV_REQUIRE_TEST_SERVERS();
    ProgramRun run;
    ASSERT_TRUE(run.start({{"PULSE_SOURCE", "no-such-source"}}));
    screen::Screenshot shot;
    unsigned long window = awaitDrawing(run, shot, showsLogo);
    ASSERT_NE(window, 0u);
    ASSERT_TRUE(screen::requestCloseOfWindow(window));
    ASSERT_TRUE(run.waitForExit()) << "the close request did not end the run\n" << run.errors();
    EXPECT_EQ(run.exitCode(), 0) << run.errors();
    expectOutput(run.output(), kAfterListing + "AUDIO::NO RECORDING DEVICE FOUND\n\n");
    EXPECT_EQ(run.log(), kFullLog);
}

TEST(WholeRun, AMissingLogoChangesNothingElse) {
    QUORV_REQUIRE_TEST_SERVERS();
    ProgramRun run({"PlenxLogo.png"});
    ASSERT_TRUE(run.start());
    // The loop still draws the square; with no texture bound it is plain white.
    screen::Screenshot shot;
    unsigned long window = awaitDrawing(run, shot, showsWhiteSquare);
    ASSERT_NE(window, 0u);
    ASSERT_TRUE(screen::pressKeyInWindow(window, "Escape"));
    ASSERT_TRUE(run.waitForExit()) << run.errors();
    EXPECT_EQ(run.exitCode(), 0) << run.errors();
    expectOutput(run.output(), kAfterListing);
    EXPECT_EQ(run.log(), kFullLog);
}

TEST(WholeRun, ADisplayWithout1366x768At60HzEndsTheRunBeforeAnyWindow) {
    QUORV_REQUIRE_TEST_SERVERS();
    ProgramRun run;
    // A private display of its own, whose 1366 by 768 mode runs at 59 Hz. No sound server:
    // a run that wrongly went on would end at its audio start-up instead of playing.
    ASSERT_TRUE(run.startInOwnServers(
        {"--no-sound", "--xorg-config", kScripts + "/servers/xorg-dummy-no60.conf"}));
    ASSERT_TRUE(run.waitForExit(kWindowTimeoutMs)) << run.errors();
    EXPECT_EQ(run.exitCode(), 1) << run.errors();
    std::vector<ListedMode> modes;
    std::string rest;
    splitListing(run.output(), modes, rest);
    EXPECT_EQ(rest, "") << "only the listing is printed";
    std::vector<ListedMode> expected = {
        {800, 600, 60}, {1280, 720, 60}, {1366, 768, 59}, {1920, 1080, 60}};
    EXPECT_EQ(modes, expected) << run.output();
    EXPECT_EQ(run.log(), kLogBeforeWindow);
}

TEST(WholeRun, AMissingRainSoundEndsTheRunWithCode1) {
    QUORV_REQUIRE_TEST_SERVERS();
    ProgramRun run({"rain.wav"});
    ASSERT_TRUE(run.start());
    ASSERT_TRUE(run.waitForExit(kWindowTimeoutMs)) << run.errors();
    EXPECT_EQ(run.exitCode(), 1) << run.errors();
    expectOutput(run.output(), "3D MODE IS A GO\n0:Woohoo\n::Error loading sound file\n\n");
    EXPECT_EQ(run.log(), kFullLog);
}

TEST(WholeRun, NoSoundServerEndsTheRunWithCode4) {
    QUORV_REQUIRE_TEST_SERVERS();
    ProgramRun run;
    quorv::test::ScratchDir nowhere;
    ASSERT_TRUE(run.start({{"PULSE_SERVER", "unix:" + nowhere.path() + "/no-sound-server"}}));
    ASSERT_TRUE(run.waitForExit(kWindowTimeoutMs)) << run.errors();
    EXPECT_EQ(run.exitCode(), 4) << run.errors();
    expectOutput(run.output(), "3D MODE IS A GO\n0:Woohoo\n");
    EXPECT_EQ(run.log(), kFullLog);
}

}  // namespace
