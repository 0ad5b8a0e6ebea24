// The message queues of the Win32 stand-in: the quit message, waiting, filters and threads.
#include <gtest/gtest.h>

#include <thread>

#include "platform/win32.h"

namespace {

// Queues last across tests on the same thread, so each test first removes whatever an earlier one
// left.
void drain() {
    MSG message;
    while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
    }
}

TEST(PlatformMessageTest, QuitCarriesItsCodeAndIsTakenOnce) {
    drain();
    MSG message{};
    EXPECT_FALSE(PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE));

    // PM_NOREMOVE looks without taking, so the following PM_REMOVE sees the same quit message.
    PostQuitMessage(7);
    ASSERT_TRUE(PeekMessageA(&message, nullptr, 0, 0, PM_NOREMOVE));
    EXPECT_EQ(static_cast<UINT>(WM_QUIT), message.message);
    ASSERT_TRUE(PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(static_cast<UINT>(WM_QUIT), message.message);
    EXPECT_EQ(7u, message.wParam);
    EXPECT_EQ(nullptr, message.hwnd);
    EXPECT_FALSE(PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE));

    // Two posts leave one quit with the last code; a negative code survives the round trip.
    PostQuitMessage(1);
    PostQuitMessage(-3);
    ASSERT_TRUE(PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE));
    // The code travels in wParam; casting it back to int recovers -3.
    EXPECT_EQ(-3, static_cast<int>(message.wParam));
    EXPECT_FALSE(PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE));
}

TEST(PlatformMessageTest, FiltersDecideWhetherTheQuitIsSeen) {
    drain();
    PostQuitMessage(0);
    MSG message{};
    // A filter range without WM_QUIT leaves the quit queued; one that names it takes it.
    EXPECT_FALSE(PeekMessageA(&message, nullptr, WM_KEYDOWN, WM_KEYUP, PM_REMOVE));
    EXPECT_TRUE(PeekMessageA(&message, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE));
    // A null MSG pointer is refused.
    EXPECT_FALSE(PeekMessageA(nullptr, nullptr, 0, 0, PM_REMOVE));
}

TEST(PlatformMessageTest, EachThreadHasItsOwnQueue) {
    drain();
    bool otherSawQuit = false;
    // The other thread's quit goes to that thread's own queue, so the main thread's queue is still
    // empty after the join.
    std::thread other([&otherSawQuit] {
        PostQuitMessage(5);
        MSG message{};
        otherSawQuit = PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE) &&
                       message.message == WM_QUIT && message.wParam == 5;
    });
    other.join();
    EXPECT_TRUE(otherSawQuit);
    MSG message{};
    EXPECT_FALSE(PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE));
}

TEST(PlatformMessageTest, DispatchAndTranslateTakeNoWindowlessMessage) {
    // Neither a windowless message nor a null pointer is dispatched, and both return 0.
    // TranslateMessage returns FALSE for WM_QUIT but TRUE for a key-down, even one without a
    // window.
    MSG message{nullptr, WM_QUIT, 0, 0, 0, {0, 0}};
    EXPECT_EQ(0, DispatchMessageA(&message));
    EXPECT_EQ(0, DispatchMessageA(nullptr));
    EXPECT_FALSE(TranslateMessage(&message));
    message.message = WM_KEYDOWN;
    EXPECT_TRUE(TranslateMessage(&message));
}

}  // namespace
