// The window's end: the quit message's code, and a teardown that posts nothing. One window per
// process, so the whole course is one test.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "engine/engine.h"
#include "platform/testing/window_probe.h"
#include "tests/engine/engine_support.h"

namespace quorv {
namespace {

TEST(WindowLifecycleTest, ShutdownAfterTheQuitReturnsItsCodeAndDestroyPostsNothing) {
    Engine& engine = test::sharedEngine();
    Window& window = engine.window;
    HWND handle = window.handle;
    ASSERT_NE(nullptr, handle);
    ASSERT_TRUE(screen::waitUntilViewable(handle));

    ASSERT_TRUE(screen::requestClose(handle));
    bool quit = false;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!quit && std::chrono::steady_clock::now() < deadline) quit = engine.pumpMessages();
    ASSERT_TRUE(quit);

    EXPECT_EQ(0, window.shutdown());
    screen::Area area;
    EXPECT_FALSE(screen::clientArea(handle, area));
    // The handles keep their values.
    EXPECT_EQ(handle, window.handle);
    EXPECT_NE(nullptr, window.glContext);

    // WM_DESTROY was swallowed: no quit comes.
    for (int i = 0; i < 50; ++i) {
        EXPECT_FALSE(engine.pumpMessages());
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // A second teardown of released handles is harmless.
    engine.closeWindow();
    EXPECT_FALSE(engine.pumpMessages());
}

// The quit message's code is what shutdown returns, whatever it is. A window record of its own
// with no window: its teardown has nothing to release.
TEST(WindowLifecycleTest, ShutdownReturnsTheCodeOfTheQuitMessage) {
    for (int code : {42, -3, 0}) {
        SCOPED_TRACE(code);
        Window window;
        PostQuitMessage(code);
        bool quit = false;
        for (int i = 0; i < 1000 && !quit; ++i) quit = window.processMessage();
        ASSERT_TRUE(quit);
        EXPECT_EQ(code, window.shutdown());
    }
}

}  // namespace
}  // namespace quorv
