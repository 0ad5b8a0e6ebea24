// The window's display modes, styles, cursor and message box.
#include <GL/gl.h>

#include <cstring>
#include <iostream>

#include "engine/window.h"

namespace quorv {

namespace {

// The display-mode record without the driver's own data after it.
constexpr WORD kDevModeSize = 156;

}  // namespace

// Each call appends, so a second call lists every mode again. Each mode is printed and stored with
// the index it was enumerated under.
void Window::enumerateDisplayModes() {
    DEVMODEA mode;
    std::memset(&mode, 0, sizeof mode);
    mode.dmSize = kDevModeSize;
    // EnumDisplaySettingsA returns zero once the index passes the last mode, which ends the loop.
    for (std::int32_t i = 0; EnumDisplaySettingsA(nullptr, DWORD(i), &mode) != 0; ++i) {
        std::cout << "Mode #" << i << " = " << mode.dmPelsWidth << "x" << mode.dmPelsHeight
                  << " bpp:" << mode.dmBitsPerPel << " o:" << mode.dmDisplayOrientation
                  << " f:" << mode.dmDisplayFixedOutput << " df:" << mode.dmDisplayFlags
                  << " Freq:" << mode.dmDisplayFrequency << std::endl;
        displayModes.push_back(DisplayMode{
            i, mode.dmPelsWidth, mode.dmPelsHeight, mode.dmBitsPerPel, mode.dmDisplayFrequency,
            mode.dmDisplayOrientation, mode.dmDisplayFixedOutput, mode.dmDisplayFlags});
    }
}

// All four values must match exactly; orientation and flags are not compared. The ints are
// compared as unsigned, so -1 becomes 4294967295 and matches no mode.
bool Window::hasDisplayMode(int width, int height, int bitsPerPixel, int frequency) const {
    for (const DisplayMode& mode : displayModes) {
        if (mode.width == std::uint32_t(width) && mode.height == std::uint32_t(height) &&
            mode.bitsPerPixel == std::uint32_t(bitsPerPixel) &&
            mode.frequency == std::uint32_t(frequency)) {
            return true;
        }
    }
    return false;
}

void Window::addDisplayMode(DisplayMode mode) {
    displayModes.push_back(mode);
}

bool Window::applyDisplayMode(int width, int height, int bitsPerPixel) {
    // Outside fullscreen the arguments are ignored and the registry mode is restored, so
    // enterFullscreen must run first for a switch to happen.
    if (!fullscreen) {
        return ChangeDisplaySettingsA(nullptr, 0) == DISP_CHANGE_SUCCESSFUL;
    }
    DEVMODEA mode;
    std::memset(&mode, 0, sizeof mode);
    mode.dmSize = kDevModeSize;
    // No frequency field is set, so the driver picks the refresh rate.
    mode.dmFields = DM_BITSPERPEL | DM_PELSWIDTH | DM_PELSHEIGHT;
    mode.dmBitsPerPel = DWORD(bitsPerPixel);
    mode.dmPelsWidth = DWORD(width);
    mode.dmPelsHeight = DWORD(height);
    return ChangeDisplaySettingsA(&mode, 0) == DISP_CHANGE_SUCCESSFUL;
}

void Window::restoreDisplayMode() {
    ChangeDisplaySettingsA(nullptr, 0);
}

void Window::enterFullscreen() {
    fullscreen = true;
    // The popup style drops frame and caption, so the window's area is the whole desktop.
    SetWindowLongA(handle, GWL_STYLE,
                   LONG(WS_POPUP | WS_VISIBLE | WS_CLIPSIBLINGS | WS_CLIPCHILDREN));
    MoveWindow(handle, 0, 0, desktopWidth, desktopHeight, TRUE);
    // Needs the context that create made current on this thread.
    glViewport(0, 0, desktopWidth, desktopHeight);
}

void Window::enterWindowed(int width, int height, bool resizable) {
    RECT rect{0, 0, width, height};
    DWORD style =
        resizable ? DWORD(WS_OVERLAPPEDWINDOW) : DWORD(WS_POPUP | WS_CAPTION | WS_SYSMENU);
    SetWindowLongA(handle, GWL_STYLE, LONG(style | WS_VISIBLE));
    // Grows the client rectangle by this style's frame and caption, e.g. 800x600 becomes the outer
    // size that MoveWindow applies at the screen's top-left.
    AdjustWindowRect(&rect, style, FALSE);
    MoveWindow(handle, 0, 0, rect.right - rect.left, rect.bottom - rect.top, TRUE);
    fullscreen = false;
    // The outer size that create stored, which restyling leaves as it was.
    glViewport(0, 0, this->width, this->height);
}

void Window::hideCursor(bool hide) {
    if (hide) {
        // ShowCursor keeps a display count and hides at below zero. Hiding lowers it until
        // negative whatever it was; showing raises it once, so after a hide from 0 one show makes
        // the cursor visible again.
        while (ShowCursor(FALSE) >= 0) {
        }
    } else {
        ShowCursor(TRUE);
    }
}

void Window::setCursorPosition(int x, int y) {
    POINT point{x, y};
    // x and y are client coordinates; SetCursorPos wants screen ones.
    ClientToScreen(handle, &point);
    SetCursorPos(point.x, point.y);
}

void Window::showMessage(const std::string& caption, const std::string& text) {
    // Blocks until dismissed; the window is its owner.
    MessageBoxA(handle, text.c_str(), caption.c_str(), MB_OK);
}

}  // namespace quorv
