// Key and close events given through the X server, as the stand-in's queue delivers them.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "platform/testing/window_probe.h"
#include "platform/win32.h"

namespace {

namespace screen = quorv::screen;

// Leaves every message to the default handling, so dispatching a system key tests DefWindowProcA's
// own behaviour.
LRESULT CALLBACK plainProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    return DefWindowProcA(window, message, wParam, lParam);
}

// The static lambda registers the class on the first call only, since registering the same name
// again fails; the window is created visible so that key presses can be delivered to it.
HWND makeWindow() {
    static const bool registered = [] {
        WNDCLASSEXA windowClass{};
        windowClass.cbSize = sizeof(windowClass);
        windowClass.lpfnWndProc = plainProc;
        windowClass.lpszClassName = "QuorvInputTest";
        return RegisterClassExA(&windowClass) != 0;
    }();
    EXPECT_TRUE(registered);
    return CreateWindowExA(0, "QuorvInputTest", "input", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0,
                           300, 200, nullptr, nullptr, nullptr, nullptr);
}

// The messages that arrive within a short while, taken without being dispatched.
std::vector<MSG> collect(size_t wanted, int milliseconds = 5000) {
    std::vector<MSG> messages;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    // Stops as soon as `wanted` messages are in, leaving any later ones queued for the next call;
    // if the deadline passes first, fewer come back and the caller's size check reports it. The 2
    // ms sleep keeps the empty-queue loop from spinning.
    while (messages.size() < wanted && std::chrono::steady_clock::now() < deadline) {
        MSG message;
        if (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
            messages.push_back(message);
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
    return messages;
}

// Bits of a key message's lParam: 29 is set while Alt is held, 30 when the key was already down,
// and 31 on release.
constexpr std::uint32_t altBit = 1u << 29, previousBit = 1u << 30, releaseBit = 1u << 31;

// Cast to 32 unsigned bits, so the masks above, including bit 31, compare as unsigned values.
std::uint32_t bits(const MSG& message) {
    return static_cast<std::uint32_t>(message.lParam);
}

TEST(PlatformInputTest, KeysArriveAsKeyMessagesWithVirtualKeyCodes) {
    HWND window = makeWindow();
    ASSERT_NE(nullptr, window);
    // pressKey gives a press and a release, so exactly two messages are expected: the key-down,
    // then the key-up.
    ASSERT_TRUE(screen::pressKey(window, "Escape"));
    std::vector<MSG> messages = collect(2);
    ASSERT_EQ(2u, messages.size());
    EXPECT_EQ(window, messages[0].hwnd);
    EXPECT_EQ(static_cast<UINT>(WM_KEYDOWN), messages[0].message);
    EXPECT_EQ(static_cast<WPARAM>(VK_ESCAPE), messages[0].wParam);
    EXPECT_EQ(1u, bits(messages[0]) & 0xFFFF);        // repeat count
    EXPECT_EQ(1u, (bits(messages[0]) >> 16) & 0xFF);  // the Escape key's scan code
    // The first press is neither a repeat nor a release, so bits 30 and 31 are clear; on the
    // key-up, both must be set.
    EXPECT_EQ(0u, bits(messages[0]) & (previousBit | releaseBit));
    EXPECT_EQ(static_cast<UINT>(WM_KEYUP), messages[1].message);
    EXPECT_EQ(static_cast<WPARAM>(VK_ESCAPE), messages[1].wParam);
    EXPECT_EQ(previousBit | releaseBit, bits(messages[1]) & (previousBit | releaseBit));

    struct Case {
        const char* key;
        WPARAM virtualKey;
    };
    // Letters and digits give their uppercase character codes as virtual keys; with Num Lock off,
    // the keypad 3 acts as Page Down, VK_NEXT.
    for (Case c : {Case{"q", 'Q'}, Case{"7", '7'}, Case{"F12", VK_F12}, Case{"Left", VK_LEFT},
                   Case{"KP_3", VK_NEXT}}) {  // Num Lock is off
        SCOPED_TRACE(c.key);
        ASSERT_TRUE(screen::pressKey(window, c.key));
        messages = collect(2);
        ASSERT_EQ(2u, messages.size());
        EXPECT_EQ(static_cast<UINT>(WM_KEYDOWN), messages[0].message);
        EXPECT_EQ(c.virtualKey, messages[0].wParam);
        EXPECT_EQ(static_cast<UINT>(WM_KEYUP), messages[1].message);
    }

    // With Num Lock on, the keypad gives its digits.
    ASSERT_TRUE(screen::pressKey(window, "Num_Lock"));
    // Num Lock's own down and up must be taken from the queue first, so that the next collect sees
    // only KP_3's pair.
    ASSERT_EQ(2u, collect(2).size());
    ASSERT_TRUE(screen::pressKey(window, "KP_3"));
    messages = collect(2);
    // Num Lock is turned off again before the checks below, so a failed assertion cannot leave it
    // on for later tests.
    ASSERT_TRUE(screen::pressKey(window, "Num_Lock"));
    collect(2);
    ASSERT_EQ(2u, messages.size());
    // With Num Lock on, the same key now gives VK_NUMPAD3.
    EXPECT_EQ(static_cast<WPARAM>(VK_NUMPAD0 + 3), messages[0].wParam);
    DestroyWindow(window);
}

TEST(PlatformInputTest, AltMakesSystemKeys) {
    HWND window = makeWindow();
    ASSERT_NE(nullptr, window);
    // Alt_L is held around F4, so four messages come: Alt down, F4 down, F4 up, Alt up.
    ASSERT_TRUE(screen::pressKey(window, "F4", {"Alt_L"}));
    std::vector<MSG> messages = collect(4);
    ASSERT_EQ(4u, messages.size());
    // While Alt is down, the key-downs arrive as WM_SYSKEYDOWN, the Alt key's own included.
    EXPECT_EQ(static_cast<UINT>(WM_SYSKEYDOWN), messages[0].message);
    EXPECT_EQ(static_cast<WPARAM>(VK_MENU), messages[0].wParam);
    EXPECT_EQ(static_cast<UINT>(WM_SYSKEYDOWN), messages[1].message);
    EXPECT_EQ(static_cast<WPARAM>(VK_F4), messages[1].wParam);
    EXPECT_EQ(altBit, bits(messages[1]) & altBit);
    EXPECT_EQ(static_cast<UINT>(WM_SYSKEYUP), messages[2].message);
    EXPECT_EQ(static_cast<WPARAM>(VK_F4), messages[2].wParam);
    // The last message is Alt's release; only its key and its cleared Alt bit are checked.
    EXPECT_EQ(static_cast<WPARAM>(VK_MENU), messages[3].wParam);
    EXPECT_EQ(0u, bits(messages[3]) & altBit);  // Alt is up once released

    // Dispatched, the system key goes to the default handling, which closes the window.
    DispatchMessageA(&messages[1]);
    // clientArea failing shows that the window no longer exists on the X server.
    screen::Area area;
    EXPECT_FALSE(screen::clientArea(window, area));
}

TEST(PlatformInputTest, CloseRequestBecomesWmClose) {
    HWND window = makeWindow();
    ASSERT_NE(nullptr, window);
    // The close request arrives as WM_CLOSE but does not destroy the window, as the second request
    // below still reaches it.
    ASSERT_TRUE(screen::requestClose(window));
    std::vector<MSG> messages = collect(1);
    ASSERT_EQ(1u, messages.size());
    EXPECT_EQ(window, messages[0].hwnd);
    EXPECT_EQ(static_cast<UINT>(WM_CLOSE), messages[0].message);

    // Messages for a window that is gone are dropped with it.
    ASSERT_TRUE(screen::requestClose(window));
    screen::Area area;
    ASSERT_TRUE(screen::clientArea(window, area));  // the request has reached the layer's socket
    DestroyWindow(window);
    // A short 200 ms wait is enough, since nothing should arrive: the pending WM_CLOSE must have
    // been dropped with the window.
    EXPECT_TRUE(collect(1, 200).empty());
}

}  // namespace
