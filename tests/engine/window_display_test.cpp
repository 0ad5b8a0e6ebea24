// The window's display modes, styles, cursor and message box on the real X server, read back
// the way another client sees them: the screen's mode through XRandR, window places, the
// pointer, the cursor image, and the message box found by its title.
#include <GL/gl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <future>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "engine/window.h"
#include "platform/testing/display_testing.h"
#include "platform/testing/window_probe.h"
#include "tests/engine/engine_support.h"

namespace quorv {
namespace {

using screen::ScreenMode;

// The test server's modes as its configuration gives them: width, height, rounded rate.
const std::vector<std::array<int, 3>> kServerModes = {
    {1366, 768, 60}, {1366, 768, 59}, {800, 600, 60}, {1280, 720, 60}, {1920, 1080, 60}};

std::string line(int index, int width, int height, int rate) {
    return "Mode #" + std::to_string(index) + " = " + std::to_string(width) + "x" +
           std::to_string(height) + " bpp:32 o:0 f:0 df:0 Freq:" + std::to_string(rate) + "\n";
}

std::string listingOf(Window& window) {
    ::testing::internal::CaptureStdout();
    window.enumerateDisplayModes();
    return ::testing::internal::GetCapturedStdout();
}

void expectMode(const ScreenMode& mode, int width, int height, int rate) {
    EXPECT_EQ(width, mode.width);
    EXPECT_EQ(height, mode.height);
    EXPECT_EQ(rate, mode.rate);
    // The desktop follows the mode, as a Win32 desktop does.
    EXPECT_EQ(width, mode.screenWidth);
    EXPECT_EQ(height, mode.screenHeight);
}

TEST(DisplayModeListing, PrintsAndRecordsEveryModeOfTheOutputInItsOrder) {
    std::vector<ScreenMode> modes = screen::listOutputModes();
    ASSERT_EQ(kServerModes.size(), modes.size());
    std::vector<std::array<int, 3>> seen;
    std::string expected;
    for (std::size_t i = 0; i < modes.size(); ++i) {
        seen.push_back({modes[i].width, modes[i].height, modes[i].rate});
        expected += line(int(i), modes[i].width, modes[i].height, modes[i].rate);
    }
    std::sort(seen.begin(), seen.end());
    std::vector<std::array<int, 3>> configured = kServerModes;
    std::sort(configured.begin(), configured.end());
    EXPECT_EQ(configured, seen);

    Window window;
    EXPECT_EQ(expected, listingOf(window));
    ASSERT_EQ(modes.size(), window.displayModes.size());
    for (std::size_t i = 0; i < modes.size(); ++i) {
        const DisplayMode& mode = window.displayModes[i];
        EXPECT_EQ(std::int32_t(i), mode.index);
        EXPECT_EQ(std::uint32_t(modes[i].width), mode.width);
        EXPECT_EQ(std::uint32_t(modes[i].height), mode.height);
        EXPECT_EQ(32u, mode.bitsPerPixel);
        EXPECT_EQ(std::uint32_t(modes[i].rate), mode.frequency);
        EXPECT_EQ(0u, mode.orientation);
        EXPECT_EQ(0u, mode.fixedOutput);
        EXPECT_EQ(0u, mode.flags);
    }

    // A second listing prints the same lines and appends every record again.
    EXPECT_EQ(expected, listingOf(window));
    ASSERT_EQ(2 * modes.size(), window.displayModes.size());
    for (std::size_t i = 0; i < modes.size(); ++i) {
        const DisplayMode& first = window.displayModes[i];
        const DisplayMode& again = window.displayModes[i + modes.size()];
        EXPECT_EQ(std::tie(first.index, first.width, first.height, first.bitsPerPixel,
                           first.frequency, first.orientation, first.fixedOutput, first.flags),
                  std::tie(again.index, again.width, again.height, again.bitsPerPixel,
                           again.frequency, again.orientation, again.fixedOutput, again.flags));
    }
}

TEST(DisplayModeSearch, MatchesSizeDepthAndRateOfTheListedModes) {
    Window window;
    EXPECT_FALSE(window.hasDisplayMode(1366, 768, 32, 60)) << "an empty list has no mode";
    ::testing::internal::CaptureStdout();
    window.enumerateDisplayModes();
    window.enumerateDisplayModes();
    ::testing::internal::GetCapturedStdout();

    struct Case {
        int width, height, bits, rate;
        bool listed;
    };
    const Case cases[] = {
        {1366, 768, 32, 60, true},  {1366, 768, 32, 59, true},  {800, 600, 32, 60, true},
        {1280, 720, 32, 60, true},  {1920, 1080, 32, 60, true}, {800, 600, 32, 59, false},
        {1366, 768, 16, 60, false}, {1366, 768, 24, 60, false}, {1024, 768, 32, 60, false},
        {768, 1366, 32, 60, false}, {1366, 768, 32, 0, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.listed, window.hasDisplayMode(c.width, c.height, c.bits, c.rate))
            << c.width << "x" << c.height << " " << c.bits << " bpp " << c.rate << " Hz";
    }
}

TEST(DisplayModeSearch, AddedModesAreFoundAndTheOtherFieldsAreNotCompared) {
    Window window;
    window.addDisplayMode(DisplayMode{0, 1366, 768, 32, 59, 0, 0, 0});
    EXPECT_FALSE(window.hasDisplayMode(1366, 768, 32, 60)) << "only the 59 Hz mode is listed";
    EXPECT_TRUE(window.hasDisplayMode(1366, 768, 32, 59));

    window.addDisplayMode(DisplayMode{-7, 1024, 768, 16, 75, 3, 2, 1});
    window.addDisplayMode(DisplayMode{-7, 1024, 768, 16, 75, 3, 2, 1});
    ASSERT_EQ(3u, window.displayModes.size()) << "no duplicate test";
    const DisplayMode& added = window.displayModes[1];
    EXPECT_EQ(std::tie(added.index, added.width, added.height, added.bitsPerPixel, added.frequency,
                       added.orientation, added.fixedOutput, added.flags),
              std::make_tuple(-7, 1024u, 768u, 16u, 75u, 3u, 2u, 1u));
    EXPECT_TRUE(window.hasDisplayMode(1024, 768, 16, 75));
}

// The tests below work on the process's one window. Each puts the display back in the mode it
// had when the process first touched it, and the window back in the style and size that
// create gave it.
class WindowDisplayTest : public ::testing::Test {
protected:
    void SetUp() override {
        window_ = &test::sharedEngine().window;
        ASSERT_NE(nullptr, window_->handle);
        ASSERT_TRUE(screen::waitUntilViewable(window_->handle));
        start_ = screen::readScreenMode();
    }
    void TearDown() override {
        window_->restoreDisplayMode();
        SetWindowLongA(window_->handle, GWL_STYLE, LONG(WS_OVERLAPPEDWINDOW | WS_VISIBLE));
        MoveWindow(window_->handle, 0, 0, window_->width, window_->height, TRUE);
        glViewport(0, 0, window_->width, window_->height);
        window_->fullscreen = false;
        ScreenMode now = screen::readScreenMode();
        EXPECT_EQ(start_.width, now.width);
        EXPECT_EQ(start_.height, now.height);
        EXPECT_EQ(start_.rate, now.rate);
    }

    static std::array<GLint, 4> viewport() {
        std::array<GLint, 4> v{};
        glGetIntegerv(GL_VIEWPORT, v.data());
        return v;
    }

    Window* window_ = nullptr;
    ScreenMode start_;
};

TEST_F(WindowDisplayTest, TheServerStartsInItsFirstMode) {
    expectMode(start_, 1366, 768, 60);
}

TEST_F(WindowDisplayTest, FullscreenApplySwitchesTheScreenAndRestoreReturns) {
    window_->enterFullscreen();
    EXPECT_TRUE(window_->applyDisplayMode(800, 600, 32));
    expectMode(screen::readScreenMode(), 800, 600, 60);
    EXPECT_TRUE(window_->isFullscreen());
    RECT desktop{};
    ASSERT_TRUE(GetWindowRect(GetDesktopWindow(), &desktop));
    EXPECT_EQ(800, desktop.right);
    EXPECT_EQ(600, desktop.bottom);

    // Growing past the starting size works as well as shrinking.
    EXPECT_TRUE(window_->applyDisplayMode(1920, 1080, 32));
    expectMode(screen::readScreenMode(), 1920, 1080, 60);

    window_->restoreDisplayMode();
    expectMode(screen::readScreenMode(), 1366, 768, 60);
}

TEST_F(WindowDisplayTest, FullscreenApplyRefusesWhatTheOutputCannotShow) {
    window_->enterFullscreen();
    struct Case {
        int width, height, bits;
    };
    for (Case c : {Case{1024, 768, 32}, Case{800, 601, 32}, Case{800, 600, 16}, Case{0, 0, 32}}) {
        EXPECT_FALSE(window_->applyDisplayMode(c.width, c.height, c.bits))
            << c.width << "x" << c.height << " " << c.bits << " bpp";
        expectMode(screen::readScreenMode(), 1366, 768, 60);
        EXPECT_TRUE(window_->isFullscreen());
    }
}

TEST_F(WindowDisplayTest, WindowedApplyReturnsTheDisplayToItsFirstMode) {
    // Already in the first mode: nothing changes, and that is a success.
    EXPECT_TRUE(window_->applyDisplayMode(800, 600, 32));
    expectMode(screen::readScreenMode(), 1366, 768, 60);

    window_->enterFullscreen();
    ASSERT_TRUE(window_->applyDisplayMode(1280, 720, 32));
    expectMode(screen::readScreenMode(), 1280, 720, 60);
    window_->enterWindowed(800, 600, true);
    // The arguments are not used: the display goes back, not to 800 by 600.
    EXPECT_TRUE(window_->applyDisplayMode(800, 600, 32));
    expectMode(screen::readScreenMode(), 1366, 768, 60);
}

TEST_F(WindowDisplayTest, FullscreenIsABorderlessWindowOverTheDesktop) {
    window_->enterFullscreen();
    const int width = window_->desktopWidth, height = window_->desktopHeight;
    EXPECT_EQ(1366, width);
    EXPECT_EQ(768, height);

    screen::Area client;
    ASSERT_TRUE(screen::clientArea(window_->handle, client));
    EXPECT_EQ(0, client.x);
    EXPECT_EQ(0, client.y);
    EXPECT_EQ(width, client.width);
    EXPECT_EQ(height, client.height);
    RECT outer{};
    ASSERT_TRUE(GetWindowRect(window_->handle, &outer));
    EXPECT_EQ(0, outer.left);
    EXPECT_EQ(0, outer.top);
    EXPECT_EQ(width, outer.right) << "no frame around the client area";
    EXPECT_EQ(height, outer.bottom);
    EXPECT_EQ(LONG(0x96000000u), GetWindowLongA(window_->handle, GWL_STYLE));
    // A window manager is told, and draws no frame: nothing of it shows around the client.
    const unsigned long native = screen::nativeId(window_->handle);
    screen::WindowPlace frame = screen::frameOf(native);
    EXPECT_EQ((std::array<int, 4>{0, 0, width, height}),
              (std::array<int, 4>{frame.x, frame.y, frame.width, frame.height}));
    EXPECT_EQ(screen::underWindowManager(), screen::hasFullscreenState(native));

    EXPECT_EQ((std::array<GLint, 4>{0, 0, width, height}), viewport());
    EXPECT_TRUE(window_->isFullscreen());
    EXPECT_EQ(width, window_->getWidth());
    expectMode(screen::readScreenMode(), 1366, 768, 60);
}

// The window is made on a desktop larger than itself: fullscreen covers the desktop that create
// measured, not the window's own size.
TEST(WindowFullscreenTest, CoversADesktopLargerThanTheWindow) {
    if (test::sharedEngineMade()) GTEST_SKIP() << "the window was made already on another desktop";
    ScreenMode start = screen::readScreenMode();
    DEVMODEA large;
    std::memset(&large, 0, sizeof large);
    large.dmSize = sizeof large;
    large.dmFields = DM_PELSWIDTH | DM_PELSHEIGHT;
    large.dmPelsWidth = 1920;
    large.dmPelsHeight = 1080;
    ASSERT_EQ(DISP_CHANGE_SUCCESSFUL, ChangeDisplaySettingsA(&large, 0));
    Window& window = test::sharedEngine().window;
    ASSERT_NE(nullptr, window.handle);
    EXPECT_EQ(1920, window.desktopWidth);
    EXPECT_EQ(1080, window.desktopHeight);
    EXPECT_EQ(1366, window.width);

    window.enterFullscreen();
    screen::Area client;
    ASSERT_TRUE(screen::clientArea(window.handle, client));
    EXPECT_EQ(0, client.x);
    EXPECT_EQ(0, client.y);
    EXPECT_EQ(1920, client.width);
    EXPECT_EQ(1080, client.height);
    RECT outer{};
    ASSERT_TRUE(GetWindowRect(window.handle, &outer));
    EXPECT_EQ((std::array<LONG, 4>{0, 0, 1920, 1080}),
              (std::array<LONG, 4>{outer.left, outer.top, outer.right, outer.bottom}));
    std::array<GLint, 4> viewport{};
    glGetIntegerv(GL_VIEWPORT, viewport.data());
    EXPECT_EQ((std::array<GLint, 4>{0, 0, 1920, 1080}), viewport);
    EXPECT_EQ(1920, window.getWidth());
    expectMode(screen::readScreenMode(), 1920, 1080, 60);

    ChangeDisplaySettingsA(nullptr, 0);
    ScreenMode now = screen::readScreenMode();
    EXPECT_EQ(start.width, now.width);
    EXPECT_EQ(start.height, now.height);
}

TEST_F(WindowDisplayTest, WindowedGivesTheClientAreaAtTheOriginAndTheStoredViewport) {
    for (bool resizable : {true, false}) {
        SCOPED_TRACE(resizable ? "resizable" : "fixed size");
        window_->enterFullscreen();
        window_->enterWindowed(800, 600, resizable);

        RECT outer{}, inner{};
        ASSERT_TRUE(GetWindowRect(window_->handle, &outer));
        ASSERT_TRUE(GetClientRect(window_->handle, &inner));
        EXPECT_EQ(0, outer.left);
        EXPECT_EQ(0, outer.top);
        EXPECT_EQ(800, inner.right - inner.left);
        EXPECT_EQ(600, inner.bottom - inner.top);
        screen::Area client;
        ASSERT_TRUE(screen::clientArea(window_->handle, client));
        EXPECT_EQ(800, client.width);
        EXPECT_EQ(600, client.height);
        EXPECT_GT(client.y, 0) << "the caption lies above the client area";
        const unsigned long native = screen::nativeId(window_->handle);
        EXPECT_FALSE(screen::hasFullscreenState(native));
        screen::WindowPlace frame = screen::frameOf(native);
        if (screen::underWindowManager()) {
            // The manager's frame is the outer rectangle.
            EXPECT_EQ((std::array<int, 4>{outer.left, outer.top, outer.right - outer.left,
                                          outer.bottom - outer.top}),
                      (std::array<int, 4>{frame.x, frame.y, frame.width, frame.height}));
        }
        EXPECT_EQ(LONG(resizable ? 0x10CF0000u : 0x90C80000u),
                  GetWindowLongA(window_->handle, GWL_STYLE));

        // The outer size that create stored, not the arguments.
        EXPECT_EQ((std::array<GLint, 4>{0, 0, 1366, 768}), viewport());
        EXPECT_FALSE(window_->isFullscreen());
        EXPECT_EQ(1366, window_->getWidth());
    }
}

TEST_F(WindowDisplayTest, HideCursorHidesInOneCallHoweverOftenItWasShown) {
    screen::Area client;
    ASSERT_TRUE(screen::clientArea(window_->handle, client));
    window_->setCursorPosition(client.width / 2, client.height / 2);
    ASSERT_FALSE(screen::cursorIsEmpty()) << "the cursor shows at the start";

    EXPECT_EQ(1, ShowCursor(TRUE));
    EXPECT_EQ(2, ShowCursor(TRUE));
    window_->hideCursor(true);
    EXPECT_TRUE(screen::cursorIsEmpty());
    // Hiding again goes one step further down: the counter is below 0 already.
    window_->hideCursor(true);
    EXPECT_TRUE(screen::cursorIsEmpty());
    window_->hideCursor(false);
    EXPECT_TRUE(screen::cursorIsEmpty()) << "one show after two hides leaves it hidden";
    window_->hideCursor(false);
    EXPECT_FALSE(screen::cursorIsEmpty());
    EXPECT_EQ(-1, ShowCursor(FALSE));
    EXPECT_EQ(0, ShowCursor(TRUE));
    EXPECT_FALSE(screen::cursorIsEmpty());
}

TEST_F(WindowDisplayTest, SetCursorPositionTakesClientCoordinates) {
    window_->enterWindowed(800, 600, true);
    screen::Area client;
    ASSERT_TRUE(screen::clientArea(window_->handle, client));
    ASSERT_GT(client.y, 0);
    for (auto [x, y] : {std::pair{0, 0}, std::pair{25, 40}, std::pair{799, 599}}) {
        window_->setCursorPosition(x, y);
        int pointerX = -1, pointerY = -1;
        ASSERT_TRUE(screen::pointerPosition(pointerX, pointerY));
        EXPECT_EQ(client.x + x, pointerX);
        EXPECT_EQ(client.y + y, pointerY);
    }
}

enum class Dismissal { kEnter, kEscape, kClick, kCloseRequest };

struct BoxSeen {
    screen::WindowPlace box;
    std::string title;
    std::string textProblem;  // empty when the box shows the text
    std::vector<screen::WindowPlace> children;
    bool focused = false;
    bool aboveOwner = false;
    bool outlivedOtherKeys = false;
};

// From a second thread while showMessage waits: find the owner's box, whatever its title, look
// at it, dismiss it. A box with the wrong caption or text is dismissed all the same, so that
// the test fails on its checks and does not wait for a box that never closes.
BoxSeen findAndDismiss(unsigned long owner, const std::string& text, Dismissal how) {
    BoxSeen seen;
    seen.box = screen::waitForBoxOf(owner, 10000);
    if (seen.box.id == 0) return seen;
    seen.title = screen::windowTitle(seen.box.id);
    seen.children = screen::childrenOf(seen.box.id);
    seen.focused = screen::waitForFocus(seen.box.id, 5000);
    seen.aboveOwner = screen::stackedAbove(seen.box.id, owner);
    seen.textProblem = "the box has no button";
    if (!seen.children.empty()) {
        // The box draws its text once the server asks it to; give it a moment.
        int rows = seen.children.front().y - seen.box.y;
        std::string before;
        for (int i = 0; i < 300; ++i) {
            seen.textProblem = screen::textMismatch(seen.box.id, rows, text);
            if (seen.textProblem.empty()) break;
            // A box that has drawn something else shows the same a moment later.
            if (seen.textProblem == before && before.find(" 0x0 ") == std::string::npos) break;
            before = seen.textProblem;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    // Other keys leave it up.
    screen::typeKey("a");
    screen::typeKey("F4");
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    seen.outlivedOtherKeys = screen::windowExists(seen.box.id);
    switch (how) {
        case Dismissal::kEnter:
            screen::typeKey("Return");
            break;
        case Dismissal::kEscape:
            screen::typeKey("Escape");
            break;
        case Dismissal::kClick:
            if (!seen.children.empty()) {
                const screen::WindowPlace& button = seen.children.front();
                screen::clickAt(button.x + button.width / 2, button.y + button.height / 2);
            }
            break;
        case Dismissal::kCloseRequest:
            screen::sendCloseRequest(seen.box.id);
            break;
    }
    return seen;
}

// Work off whatever is queued for the window.
void drainQueue(Window& window) {
    MSG waiting;
    while (PeekMessageA(&waiting, nullptr, 0, 0, PM_NOREMOVE)) window.processMessage();
}

TEST_F(WindowDisplayTest, ShowMessageShowsAModalBoxThatAKeyOrAClickDismisses) {
    const std::pair<Dismissal, const char*> ways[] = {
        {Dismissal::kEnter, "Enter"},
        {Dismissal::kEscape, "Escape"},
        {Dismissal::kClick, "OK"},
        {Dismissal::kCloseRequest, "the close request"}};
    const std::string text = "The text of the box.\nA second line.";
    const unsigned long owner = screen::nativeId(window_->handle);
    for (auto [how, name] : ways) {
        SCOPED_TRACE(name);
        std::string caption = std::string("Quorv box, dismissed by ") + name;
        BoxSeen seen;
        std::thread helper([&] { seen = findAndDismiss(owner, text, how); });
        window_->showMessage(caption, text);
        helper.join();

        ASSERT_NE(0u, seen.box.id) << "no box of the window showed";
        EXPECT_EQ(caption, seen.title) << "the caption is the box's title";
        EXPECT_EQ("", seen.textProblem) << "the box shows the text";
        ASSERT_EQ(1u, seen.children.size()) << "one button";
        EXPECT_GT(seen.children[0].width, 0);
        EXPECT_TRUE(seen.focused) << "the box takes the keyboard";
        EXPECT_TRUE(seen.aboveOwner) << "the box shows above the window";
        EXPECT_TRUE(seen.outlivedOtherKeys);
        EXPECT_FALSE(screen::windowExists(seen.box.id)) << "the box is gone once dismissed";
    }
}

TEST_F(WindowDisplayTest, WhileTheBoxShowsTheOwnerTakesNoCloseAndOtherThreadsGoOn) {
    drainQueue(*window_);
    const unsigned long owner = screen::nativeId(window_->handle);
    bool roundTripDone = false;
    bool ownerClosed = false;
    BoxSeen seen;
    std::thread helper([&] {
        seen.box = screen::waitForBoxOf(owner, 10000);
        if (seen.box.id == 0) return;
        // The owner's close request, as its close button sends it.
        screen::sendCloseRequest(owner);
        // A call of the layer's that waits for the server's answer, from another thread.
        auto call = std::async(std::launch::async, [&] {
            POINT point{0, 0};
            return ClientToScreen(window_->handle, &point) != 0;
        });
        roundTripDone = call.wait_for(std::chrono::seconds(3)) == std::future_status::ready;
        screen::waitForFocus(seen.box.id, 5000);
        screen::typeKey("Return");
        call.wait();
        ownerClosed = !screen::windowExists(owner);
    });
    window_->showMessage("Quorv box over a closing window", "Close the window behind me.");
    helper.join();
    ASSERT_NE(0u, seen.box.id);
    EXPECT_TRUE(roundTripDone) << "another thread's call waited for the box";
    EXPECT_FALSE(ownerClosed);

    // The close request came to nothing: no WM_CLOSE and no quit afterwards.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
    while (std::chrono::steady_clock::now() < deadline) {
        window_->message.message = WM_NULL;
        ASSERT_FALSE(window_->processMessage()) << "a quit after the box";
        EXPECT_NE(static_cast<UINT>(WM_CLOSE), window_->message.message);
        Sleep(2);
    }
    // Once the box is gone the window takes its close request again.
    ASSERT_TRUE(screen::requestClose(window_->handle));
    bool quit = false;
    for (int i = 0; i < 1000 && !quit; ++i) {
        quit = window_->processMessage();
        if (!quit) Sleep(2);
    }
    EXPECT_TRUE(quit);
}

TEST_F(WindowDisplayTest, TheOwnersInputWaitsInTheQueueWhileTheBoxShows) {
    // Work off whatever is queued, then press Escape on the window before the box shows.
    drainQueue(*window_);
    ASSERT_TRUE(screen::pressKey(window_->handle, "Escape"));
    std::string caption = "Quorv box over queued input";
    const std::string text = "Escape was pressed before this box.";
    BoxSeen seen;
    std::thread helper(
        [&] { seen = findAndDismiss(screen::nativeId(window_->handle), text, Dismissal::kEnter); });
    window_->showMessage(caption, text);
    helper.join();
    ASSERT_NE(0u, seen.box.id);

    // The key reaches the window procedure after the box, and its quit message follows.
    bool quit = false;
    for (int i = 0; i < 200 && !quit; ++i) {
        quit = window_->processMessage();
        if (!quit) Sleep(5);
    }
    EXPECT_TRUE(quit);
    EXPECT_EQ(0u, window_->message.wParam);
}

}  // namespace
}  // namespace quorv
