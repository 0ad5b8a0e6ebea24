// The window half of the Win32 stand-in against the real X server: classes, the outer-size
// rule, captions, styles and placement, window procedures, device and rendering contexts.
#include <GL/gl.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "platform/testing/display_testing.h"
#include "platform/testing/window_probe.h"
#include "platform/win32.h"

namespace {

namespace screen = quorv::screen;

// One call to recordingProc, with its arguments as given.
struct Received {
    HWND window;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
};
// Shared by every test in the process; each test clears it before relying on its contents.
std::vector<Received> received;

// Records each call, then leaves it to DefWindowProcA, so the record also holds the messages that
// the default handling sends back through this procedure, such as WM_SYSCOMMAND, WM_CLOSE and
// WM_DESTROY.
LRESULT CALLBACK recordingProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    received.push_back({window, message, wParam, lParam});
    return DefWindowProcA(window, message, wParam, lParam);
}

// Registers the test's class once per process.
const char* testClass() {
    // The static lambda registers the class once; registering it again would fail. CS_OWNDC gives
    // each window a device context of its own, which the context test relies on when GetDC returns
    // the same handle twice.
    static const char* const name = [] {
        WNDCLASSEXA windowClass{};
        windowClass.cbSize = sizeof(windowClass);
        windowClass.style = CS_OWNDC;
        windowClass.lpfnWndProc = recordingProc;
        windowClass.hbrBackground = static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH));
        windowClass.lpszClassName = "QuorvPlatformTest";
        EXPECT_NE(0, RegisterClassExA(&windowClass));
        return "QuorvPlatformTest";
    }();
    return name;
}

// Passes this module's handle as the instance, and no parent, menu or creation data.
HWND makeWindow(DWORD style, int x, int y, int width, int height, const char* caption = "t") {
    return CreateWindowExA(0, testClass(), caption, style, x, y, width, height, nullptr, nullptr,
                           GetModuleHandleA(nullptr), nullptr);
}

// A failed GetWindowRect is recorded without stopping the test, and the zeroed rectangle is
// returned.
RECT outerRect(HWND window) {
    RECT rect{};
    EXPECT_TRUE(GetWindowRect(window, &rect));
    return rect;
}

TEST(PlatformClassTest, ANameRegistersOnce) {
    WNDCLASSEXA windowClass{};
    windowClass.cbSize = sizeof(windowClass);
    windowClass.lpfnWndProc = recordingProc;
    windowClass.lpszClassName = "QuorvOnce";
    ATOM first = RegisterClassExA(&windowClass);
    EXPECT_NE(0, first);
    // The same name a second time is refused with 0.
    EXPECT_EQ(0, RegisterClassExA(&windowClass));
    windowClass.lpszClassName = "quorvonce";  // class names ignore case
    EXPECT_EQ(0, RegisterClassExA(&windowClass));

    WNDCLASSEXA bad = windowClass;
    bad.lpszClassName = "QuorvBad";
    bad.cbSize = 48;  // not this platform's record size
    EXPECT_EQ(0, RegisterClassExA(&bad));
    bad.cbSize = sizeof(bad);
    // A class without a window procedure is refused, as is a null record.
    bad.lpfnWndProc = nullptr;
    EXPECT_EQ(0, RegisterClassExA(&bad));
    EXPECT_EQ(0, RegisterClassExA(nullptr));

    // A class name that was never registered gives no window.
    EXPECT_EQ(nullptr, CreateWindowExA(0, "NoSuchClass", "x", WS_POPUP, 0, 0, 10, 10, nullptr,
                                       nullptr, nullptr, nullptr));
}

TEST(PlatformClassTest, StockResourcesHaveHandles) {
    EXPECT_NE(nullptr, LoadIconA(nullptr, IDI_APPLICATION));
    EXPECT_NE(nullptr, LoadCursorA(nullptr, IDC_ARROW));
    EXPECT_NE(nullptr, GetStockObject(BLACK_BRUSH));
    // A stock object has the same handle on every call, and each index has a different one; an
    // index with no object gives null.
    EXPECT_EQ(GetStockObject(BLACK_BRUSH), GetStockObject(BLACK_BRUSH));
    EXPECT_NE(GetStockObject(0), GetStockObject(BLACK_BRUSH));
    EXPECT_EQ(nullptr, LoadIconA(nullptr, "NoSuchIcon"));
    EXPECT_EQ(nullptr, GetStockObject(9));
    EXPECT_NE(nullptr, GetModuleHandleA(nullptr));
    EXPECT_EQ(GetModuleHandleA(nullptr), GetModuleHandleA(nullptr));

    // Only the lower bound is checked, since scheduling can make Sleep last longer than asked.
    auto start = std::chrono::steady_clock::now();
    Sleep(30);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(30));
}

// For every style, the outer rectangle is exactly the size given (500 by 400 at 40, 30 gives right
// 540 and bottom 430), and the client area is what the frame leaves.
TEST(PlatformWindowTest, OuterSizeIsTheSizeGivenAndTheClientAreaTheRest) {
    struct Case {
        const char* what;
        DWORD style;
        bool framed;
    };
    const Case cases[] = {
        {"overlapped", WS_OVERLAPPEDWINDOW, true},
        {"caption, no sizing border", WS_POPUP | WS_CAPTION | WS_SYSMENU, true},
        {"thin border", WS_POPUP | WS_BORDER, true},
        {"popup", WS_POPUP, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        HWND window = makeWindow(c.style | WS_VISIBLE, 40, 30, 500, 400);
        ASSERT_NE(nullptr, window);
        RECT outer = outerRect(window);
        EXPECT_EQ(40, outer.left);
        EXPECT_EQ(30, outer.top);
        EXPECT_EQ(540, outer.right);
        EXPECT_EQ(430, outer.bottom);

        screen::Area client;
        ASSERT_TRUE(screen::clientArea(window, client));
        RECT clientRect{};
        ASSERT_TRUE(GetClientRect(window, &clientRect));
        EXPECT_EQ(client.width, clientRect.right);
        EXPECT_EQ(client.height, clientRect.bottom);
        // Expanding the client area with AdjustWindowRect for the same style must give back the
        // outer rectangle, so the frame used to place the window and the frame used to report it
        // agree.
        RECT adjusted{client.x, client.y, client.x + client.width, client.y + client.height};
        ASSERT_TRUE(AdjustWindowRect(&adjusted, c.style, FALSE));
        EXPECT_EQ(outer.left, adjusted.left);
        EXPECT_EQ(outer.top, adjusted.top);
        EXPECT_EQ(outer.right, adjusted.right);
        EXPECT_EQ(outer.bottom, adjusted.bottom);
        // Framed styles lose width and height to the frame; the plain popup keeps the full 500 by
        // 400.
        EXPECT_EQ(c.framed, client.width < 500);
        EXPECT_EQ(c.framed, client.height < 400);
        // The style reads back exactly as given, WS_VISIBLE included.
        EXPECT_EQ(c.style | WS_VISIBLE, static_cast<DWORD>(GetWindowLongA(window, GWL_STYLE)));
        EXPECT_TRUE(DestroyWindow(window));
    }
}

TEST(PlatformWindowTest, DefaultPlacementKeepsTheWindowOnTheScreen) {
    screen::Area screenArea = screen::screenArea();
    RECT desktop{};
    // The desktop window's rectangle is the screen's size as the X server reports it, starting at
    // 0, 0.
    ASSERT_TRUE(GetWindowRect(GetDesktopWindow(), &desktop));
    EXPECT_EQ(0, desktop.left);
    EXPECT_EQ(0, desktop.top);
    EXPECT_EQ(screenArea.width, desktop.right);
    EXPECT_EQ(screenArea.height, desktop.bottom);

    // Sizes of 300 and of the full screen width: a default position must keep even a screen-wide
    // window inside the desktop, which forces its left edge to 0.
    for (int size : {300, desktop.right}) {
        HWND window = makeWindow(WS_OVERLAPPEDWINDOW, CW_USEDEFAULT, CW_USEDEFAULT, size, 200);
        ASSERT_NE(nullptr, window);
        RECT outer = outerRect(window);
        EXPECT_EQ(size, outer.right - outer.left);
        EXPECT_EQ(200, outer.bottom - outer.top);
        EXPECT_GE(outer.left, 0);
        EXPECT_GE(outer.top, 0);
        EXPECT_LE(outer.right, desktop.right);
        EXPECT_LE(outer.bottom, desktop.bottom);
        DestroyWindow(window);
    }
}

TEST(PlatformWindowTest, CaptionAndClassAreWhatTheWindowSystemShows) {
    struct Case {
        std::string caption;
        std::string utf8;
    };
    // windowName gets the caption's bytes unchanged in every case, while netWindowName must hold
    // UTF-8, so only the last case differs between them; an empty caption gives empty names.
    for (const Case& c : {Case{"Quorv Test 1", "Quorv Test 1"}, Case{"", ""},
                          Case{"caf\xC3\xA9", "caf\xC3\xA9"},  // UTF-8 stays as it is
                          Case{"caf\xE9", "caf\xC3\xA9"}}) {   // Latin-1 is converted
        SCOPED_TRACE(c.caption);
        HWND window = makeWindow(WS_OVERLAPPEDWINDOW, 0, 0, 200, 100, c.caption.c_str());
        ASSERT_NE(nullptr, window);
        EXPECT_EQ(c.caption, screen::windowName(window));
        EXPECT_EQ(c.utf8, screen::netWindowName(window));
        std::string instanceName, className;
        ASSERT_TRUE(screen::windowClass(window, instanceName, className));
        // The class name shown by the X server is the registered Win32 class name.
        EXPECT_EQ(testClass(), className);
        DestroyWindow(window);
    }
}

TEST(PlatformWindowTest, StyleChangeRedecoratesAndMoveWindowPlacesTheOuterRectangle) {
    HWND window = makeWindow(WS_OVERLAPPEDWINDOW | WS_VISIBLE, 10, 10, 800, 600);
    ASSERT_NE(nullptr, window);
    // A positive value shows that the framed style asks for decorations; it is kept so it can be
    // compared when the style is restored.
    long framed = screen::motifDecorations(window);
    EXPECT_GT(framed, 0);

    // Fullscreen style: no frame, no decorations, then the whole screen.
    DWORD popup = WS_POPUP | WS_VISIBLE | WS_CLIPSIBLINGS | WS_CLIPCHILDREN;
    // SetWindowLongA returns the previous style.
    EXPECT_EQ(static_cast<LONG>(WS_OVERLAPPEDWINDOW | WS_VISIBLE),
              SetWindowLongA(window, GWL_STYLE, static_cast<LONG>(popup)));
    EXPECT_EQ(0, screen::motifDecorations(window));
    screen::Area desktop = screen::screenArea();
    // With the popup style and no frame, a window moved to cover the screen has its client area
    // cover the whole screen too.
    ASSERT_TRUE(MoveWindow(window, 0, 0, desktop.width, desktop.height, TRUE));
    screen::Area client;
    ASSERT_TRUE(screen::clientArea(window, client));
    EXPECT_EQ(0, client.x);
    EXPECT_EQ(0, client.y);
    EXPECT_EQ(desktop.width, client.width);
    EXPECT_EQ(desktop.height, client.height);

    // Windowed again: a client area of 640 by 480 at the origin's frame offset.
    DWORD overlapped = WS_OVERLAPPEDWINDOW | WS_VISIBLE;
    SetWindowLongA(window, GWL_STYLE, static_cast<LONG>(overlapped));
    EXPECT_EQ(framed, screen::motifDecorations(window));
    RECT wanted{0, 0, 640, 480};
    // Growing {0, 0, 640, 480} outward makes left and top the negative frame offsets; if the frame
    // were 4 wide on the left, wanted.left would be -4, and the client area would start at x 4.
    AdjustWindowRect(&wanted, WS_OVERLAPPEDWINDOW, FALSE);
    ASSERT_TRUE(
        MoveWindow(window, 0, 0, wanted.right - wanted.left, wanted.bottom - wanted.top, TRUE));
    ASSERT_TRUE(screen::clientArea(window, client));
    EXPECT_EQ(640, client.width);
    EXPECT_EQ(480, client.height);
    EXPECT_EQ(-wanted.left, client.x);
    EXPECT_EQ(-wanted.top, client.y);
    RECT outer = outerRect(window);
    EXPECT_EQ(0, outer.left);
    // With the left edge at 0, the right edge equals the outer width.
    EXPECT_EQ(wanted.right - wanted.left, outer.right);

    // A frame larger than the window leaves an empty client area.
    ASSERT_TRUE(MoveWindow(window, 0, 0, 1, 1, TRUE));
    RECT clientRect{};
    ASSERT_TRUE(GetClientRect(window, &clientRect));
    EXPECT_EQ(0, clientRect.right);
    EXPECT_EQ(0, clientRect.bottom);

    // Dropping WS_VISIBLE hides the window; restoring it shows it.
    SetWindowLongA(window, GWL_STYLE, WS_POPUP);
    // ShowWindow returns whether the window was visible before: FALSE here, since setting a style
    // without WS_VISIBLE hid it.
    EXPECT_FALSE(ShowWindow(window, SW_SHOWDEFAULT));
    EXPECT_TRUE(screen::waitUntilViewable(window));
    // The window is visible now, so SW_HIDE returns TRUE and clears WS_VISIBLE from the style.
    EXPECT_TRUE(ShowWindow(window, SW_HIDE));
    EXPECT_EQ(0, GetWindowLongA(window, GWL_STYLE) & WS_VISIBLE);
    DestroyWindow(window);
}

// ShowCursor finds the windows of the layer wherever they are in the window tree: a window
// manager puts each into a frame of its own, which is the root's child instead.
TEST(PlatformWindowTest, ShowCursorReachesAWindowInsideAFrame) {
    HWND window = makeWindow(WS_POPUP | WS_VISIBLE, 100, 100, 300, 200);
    ASSERT_NE(nullptr, window);
    // The window must be mapped before it can be reparented or have its client area read.
    ASSERT_TRUE(screen::waitUntilViewable(window));
    // With no manager, the test puts it into a frame as one would.
    if (!screen::underWindowManager()) {
        ASSERT_TRUE(screen::reparentIntoFrame(window));
    }
    screen::Area client;
    ASSERT_TRUE(screen::clientArea(window, client));
    // Puts the pointer in the middle of the client area, where the hidden cursor must apply.
    screen::movePointer(client.x + client.width / 2, client.y + client.height / 2);
    ASSERT_FALSE(screen::cursorIsEmpty());
    // ShowCursor returns its display count: starting at 0, FALSE takes it to -1 and TRUE back to
    // 0; the cursor is hidden while the count is below 0.
    EXPECT_EQ(-1, ShowCursor(FALSE));
    EXPECT_TRUE(screen::cursorIsEmpty()) << "hidden over the client area";
    EXPECT_EQ(0, ShowCursor(TRUE));
    EXPECT_FALSE(screen::cursorIsEmpty());
    EXPECT_TRUE(DestroyWindow(window));
}

// The manager's frame must take the exact outer rectangle given: 500 by 400 at 40, 30, then 640 by
// 480 at 200, 100, which is right 840 and bottom 580.
TEST(PlatformWindowTest, AShownWindowHasTheManagersFrameAsItsOuterRectangle) {
    if (!screen::underWindowManager()) GTEST_SKIP() << "needs a window manager";
    for (DWORD style : {DWORD(WS_OVERLAPPEDWINDOW), DWORD(WS_POPUP | WS_CAPTION | WS_SYSMENU)}) {
        SCOPED_TRACE(style);
        HWND window = makeWindow(style | WS_VISIBLE, 40, 30, 500, 400);
        ASSERT_NE(nullptr, window);
        screen::WindowPlace frame = screen::frameOf(screen::nativeId(window));
        EXPECT_EQ((std::vector<int>{40, 30, 500, 400}),
                  (std::vector<int>{frame.x, frame.y, frame.width, frame.height}));
        // And keeps it when moved.
        ASSERT_TRUE(MoveWindow(window, 200, 100, 640, 480, TRUE));
        frame = screen::frameOf(screen::nativeId(window));
        EXPECT_EQ((std::vector<int>{200, 100, 640, 480}),
                  (std::vector<int>{frame.x, frame.y, frame.width, frame.height}));
        RECT outer = outerRect(window);
        EXPECT_EQ((std::vector<int>{200, 100, 840, 580}),
                  (std::vector<int>{outer.left, outer.top, outer.right, outer.bottom}));
        DestroyWindow(window);
    }
}

TEST(PlatformWindowTest, DispatchAndDestroyReachTheWindowProcedure) {
    HWND window = makeWindow(WS_OVERLAPPEDWINDOW, 0, 0, 100, 100);
    ASSERT_NE(nullptr, window);
    received.clear();
    MSG message{window, WM_KEYDOWN, 'Q', 0x10001, 0, {0, 0}};
    // Dispatch passes the window, message and both parameters to the class's procedure unchanged.
    DispatchMessageA(&message);
    ASSERT_EQ(1u, received.size());
    EXPECT_EQ(window, received[0].window);
    EXPECT_EQ(static_cast<UINT>(WM_KEYDOWN), received[0].message);
    EXPECT_EQ(static_cast<WPARAM>('Q'), received[0].wParam);
    EXPECT_EQ(0x10001, received[0].lParam);

    // Alt+F4 as a system key: the default handling sends the close command, then WM_CLOSE,
    // whose own default handling destroys the window.
    received.clear();
    // Bit 29 of lParam marks Alt as held, which is what makes F4 close the window.
    DefWindowProcA(window, WM_SYSKEYDOWN, VK_F4, LPARAM{1} << 29);
    std::vector<UINT> codes;
    for (const Received& r : received) codes.push_back(r.message);
    EXPECT_EQ((std::vector<UINT>{WM_SYSCOMMAND, WM_CLOSE, WM_DESTROY}), codes);
    EXPECT_EQ(static_cast<WPARAM>(SC_CLOSE), received[0].wParam);
    screen::Area area;
    EXPECT_FALSE(screen::clientArea(window, area));
    // Once the window is destroyed, DestroyWindow and GetWindowRect on its handle both fail.
    EXPECT_FALSE(DestroyWindow(window));
    RECT rect;
    EXPECT_FALSE(GetWindowRect(window, &rect));

    // F4 alone, and Alt without F4, close nothing.
    window = makeWindow(WS_OVERLAPPEDWINDOW, 0, 0, 100, 100);
    received.clear();
    // F4 without the Alt bit, and Alt alone, send nothing back through the procedure.
    DefWindowProcA(window, WM_SYSKEYDOWN, VK_F4, 0);
    DefWindowProcA(window, WM_SYSKEYDOWN, VK_MENU, LPARAM{1} << 29);
    EXPECT_TRUE(received.empty());
    // A direct DestroyWindow sends only WM_DESTROY, with no WM_CLOSE before it.
    EXPECT_TRUE(DestroyWindow(window));
    ASSERT_EQ(1u, received.size());
    EXPECT_EQ(static_cast<UINT>(WM_DESTROY), received[0].message);
}

TEST(PlatformContextTest, PixelFormatAndContextFollowTheWin32Rules) {
    HWND window = makeWindow(WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 300, 200);
    ASSERT_NE(nullptr, window);
    HDC deviceContext = GetDC(window);
    ASSERT_NE(nullptr, deviceContext);
    EXPECT_EQ(deviceContext, GetDC(window));  // the window's own
    // A null window gives no device context.
    EXPECT_EQ(nullptr, GetDC(nullptr));

    PIXELFORMATDESCRIPTOR descriptor{};
    descriptor.nSize = sizeof(descriptor);
    descriptor.nVersion = 1;
    descriptor.dwFlags = PFD_DRAW_TO_WINDOW | PFD_SUPPORT_OPENGL | PFD_DOUBLEBUFFER;
    descriptor.iPixelType = PFD_TYPE_RGBA;
    descriptor.cColorBits = 24;
    descriptor.cDepthBits = 16;
    EXPECT_EQ(nullptr, wglCreateContext(deviceContext));  // no pixel format yet
    // Without a pixel format, there is nothing to swap.
    EXPECT_FALSE(SwapBuffers(deviceContext));
    // A chosen format is a positive index; 0 is never a valid format, as the next call shows.
    int format = ChoosePixelFormat(deviceContext, &descriptor);
    ASSERT_GT(format, 0);
    EXPECT_FALSE(SetPixelFormat(deviceContext, 0, &descriptor));
    ASSERT_TRUE(SetPixelFormat(deviceContext, format, &descriptor));
    // Setting the same format again succeeds; a different one is refused once a format is set.
    EXPECT_TRUE(SetPixelFormat(deviceContext, format, &descriptor));
    EXPECT_FALSE(SetPixelFormat(deviceContext, format + 1, &descriptor));

    HGLRC context = wglCreateContext(deviceContext);
    ASSERT_NE(nullptr, context);
    // The context must be current for the GL queries below to read its buffers.
    ASSERT_TRUE(wglMakeCurrent(deviceContext, context));
    GLint bits[3] = {};
    glGetIntegerv(GL_RED_BITS, &bits[0]);
    glGetIntegerv(GL_DEPTH_BITS, &bits[1]);
    GLboolean doubleBuffered = GL_FALSE;
    glGetBooleanv(GL_DOUBLEBUFFER, &doubleBuffered);
    // 24 color bits give 8 bits of red; the depth buffer may be deeper than the 16 bits asked for.
    EXPECT_EQ(8, bits[0]);
    EXPECT_GE(bits[1], 16);
    EXPECT_EQ(GL_TRUE, doubleBuffered);
    EXPECT_TRUE(SwapBuffers(deviceContext));

    // The context is released from the thread before it is deleted; a second delete of the same
    // handle fails.
    ASSERT_TRUE(wglMakeCurrent(nullptr, nullptr));
    EXPECT_TRUE(wglDeleteContext(context));
    EXPECT_FALSE(wglDeleteContext(context));
    // Releasing the window's own DC returns 1; with a null window, it returns 0.
    EXPECT_EQ(1, ReleaseDC(window, deviceContext));
    EXPECT_EQ(0, ReleaseDC(nullptr, deviceContext));
    EXPECT_TRUE(DestroyWindow(window));
    // After the window is destroyed, its old device context can no longer swap.
    EXPECT_FALSE(SwapBuffers(deviceContext));
}

}  // namespace
