// Keys, the close key and the close request, given to the window through the X server, and
// what the engine's message pump makes of them.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "engine/engine.h"
#include "platform/testing/display_testing.h"
#include "platform/testing/window_probe.h"
#include "tests/engine/engine_support.h"

namespace quorv {
namespace {

using test::sharedEngine;

// Pumps until a message with the code arrives and is handled; false after the time-out. A
// quit message on the way fails the test.
bool pumpUntil(Engine& engine, UINT code, WPARAM wParam) {
    // All tests pump the one shared window, so messages left over from an earlier test are drained
    // here on the way to the awaited one.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < deadline) {
        // Cleared before each pump so that a pump which handled nothing leaves WM_NULL; otherwise
        // the previous message would match again.
        engine.window.message.message = WM_NULL;
        if (engine.pumpMessages()) {
            ADD_FAILURE() << "quit message before the awaited message";
            return false;
        }
        const MSG& message = engine.window.message;
        if (message.message == code && message.wParam == wParam) return true;
        // Sleeps only after an empty pump, so queued messages drain back to back.
        if (message.message == WM_NULL) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
}

// Pumps for a while and says whether a quit message came.
bool quitWithin(Engine& engine, int milliseconds) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    while (std::chrono::steady_clock::now() < deadline) {
        // pumpMessages returns true when it met the quit message.
        if (engine.pumpMessages()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

TEST(WindowInputTest, EscapeQuitsOnTheFollowingPump) {
    Engine& engine = sharedEngine();
    ASSERT_TRUE(screen::pressKey(engine.window.handle, "Escape"));
    // The key press is handled on this pump, and the quit it posts is seen on the next one.
    ASSERT_TRUE(pumpUntil(engine, WM_KEYDOWN, VK_ESCAPE));
    EXPECT_EQ(engine.window.handle, engine.window.message.hwnd);
    // The key's release is still to come, but the quit comes first.
    ASSERT_TRUE(engine.pumpMessages());
    EXPECT_EQ(static_cast<UINT>(WM_QUIT), engine.window.message.message);
    EXPECT_EQ(0u, engine.window.message.wParam);
    // The Escape release and anything after it must not quit a second time.
    EXPECT_FALSE(quitWithin(engine, 100));
}

TEST(WindowInputTest, CloseRequestQuitsOnTheFollowingPumpAndLeavesTheWindow) {
    Engine& engine = sharedEngine();
    ASSERT_TRUE(screen::requestClose(engine.window.handle));
    ASSERT_TRUE(pumpUntil(engine, WM_CLOSE, 0));
    ASSERT_TRUE(engine.pumpMessages());
    EXPECT_EQ(static_cast<UINT>(WM_QUIT), engine.window.message.message);
    EXPECT_EQ(0u, engine.window.message.wParam);
    screen::Area area;
    // After the quit, the window still has a client area and stays viewable, so the close request
    // did not destroy it.
    EXPECT_TRUE(screen::clientArea(engine.window.handle, area));
    EXPECT_TRUE(screen::waitUntilViewable(engine.window.handle));
}

TEST(WindowInputTest, AltF4IsASystemKeyThatClosesAndQuits) {
    Engine& engine = sharedEngine();
    ASSERT_TRUE(screen::pressKey(engine.window.handle, "F4", {"Alt_L"}));
    ASSERT_TRUE(pumpUntil(engine, WM_SYSKEYDOWN, VK_F4));
    // In the keystroke flags, bit 29 is set when Alt is held.
    EXPECT_NE(0, engine.window.message.lParam & (1 << 29));  // Alt was down
    ASSERT_TRUE(engine.pumpMessages());
    EXPECT_EQ(static_cast<UINT>(WM_QUIT), engine.window.message.message);
    EXPECT_EQ(0u, engine.window.message.wParam);
    screen::Area area;
    EXPECT_TRUE(screen::clientArea(engine.window.handle, area));
}

// Skips the test when no window manager runs; do-while(0) makes the macro a single statement.
#define QUORV_REQUIRE_WINDOW_MANAGER()                                                           \
    do {                                                                                         \
        if (!screen::underWindowManager()) {                                                     \
            GTEST_SKIP() << "needs a window manager (scripts/with-servers.sh --window-manager)"; \
        }                                                                                        \
    } while (0)

TEST(WindowInputTest, TheManagersCloseButtonQuitsOnTheFollowingPump) {
    QUORV_REQUIRE_WINDOW_MANAGER();
    Engine& engine = sharedEngine();
    ASSERT_TRUE(screen::waitUntilViewable(engine.window.handle));
    ASSERT_TRUE(screen::clickCloseButton(screen::nativeId(engine.window.handle)));
    ASSERT_TRUE(pumpUntil(engine, WM_CLOSE, 0));
    ASSERT_TRUE(engine.pumpMessages());
    EXPECT_EQ(static_cast<UINT>(WM_QUIT), engine.window.message.message);
    EXPECT_EQ(0u, engine.window.message.wParam);
    EXPECT_TRUE(screen::waitUntilViewable(engine.window.handle)) << "the window stays";
}

TEST(WindowInputTest, TheManagerGivesTheShownWindowTheKeyboard) {
    QUORV_REQUIRE_WINDOW_MANAGER();
    Engine& engine = sharedEngine();
    // Waits up to 5000 ms for the manager to give the window the keyboard focus.
    EXPECT_TRUE(screen::waitForFocus(screen::nativeId(engine.window.handle), 5000));
    // A key typed with nobody moving the focus reaches the window.
    screen::typeKey("a");
    EXPECT_TRUE(pumpUntil(engine, WM_KEYDOWN, 'A'));
}

TEST(WindowInputTest, OtherKeysAreSwallowed) {
    Engine& engine = sharedEngine();
    for (const char* key : {"a", "Return", "F4", "space"}) {
        SCOPED_TRACE(key);
        ASSERT_TRUE(screen::pressKey(engine.window.handle, key));
        // Maps each X key name to the virtual-key code it should arrive as: the letter as its
        // upper-case character, the others as VK_ constants.
        UINT code = std::string(key) == "a"        ? 'A'
                    : std::string(key) == "Return" ? VK_RETURN
                    : std::string(key) == "F4"     ? VK_F4
                                                   : VK_SPACE;
        ASSERT_TRUE(pumpUntil(engine, WM_KEYDOWN, code));
        ASSERT_TRUE(pumpUntil(engine, WM_KEYUP, code));
    }
    // None of the four keys quits; F4 without Alt arrives as a plain WM_KEYDOWN, unlike the Alt+F4
    // case.
    EXPECT_FALSE(quitWithin(engine, 200));
}

}  // namespace
}  // namespace quorv
