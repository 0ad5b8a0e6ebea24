// A top-level window of another process, as a test that runs a whole program sees it: found
// by its title, its class and its size read back, its pixels read from the screen, and keys or
// the close request sent to it. Windows are named by their X id. Every call uses a connection
// of its own and survives the window going away.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/win32.h"

namespace quorv::screen {

// The viewable top-level windows with this title (WM_NAME) right now, in stacking order. Other
// programs on the display may show windows of the same title.
std::vector<unsigned long> windowsTitled(const std::string& title);

// WM_CLASS of the window: the instance name and the class name; false when it has none.
bool classOfWindow(unsigned long id, std::string& instanceName, std::string& className);

// The window's outer size as the layer keeps it for a window of this style: the X window is
// the client area, and the frame exists only in the layer's metrics. False when it is gone.
bool outerSizeOfWindow(unsigned long id, DWORD style, int& width, int& height);

// What the window shows on the screen, 8-bit red, green and blue per pixel, row by row.
struct Screenshot {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgb;

    const std::uint8_t* at(int x, int y) const {
        return &rgb[(static_cast<std::size_t>(y) * width + x) * 3];
    }
};
// False when the window is gone or not viewable.
bool screenshotOfWindow(unsigned long id, Screenshot& shot);

// Gives the window the keyboard focus (there is no window manager to do it on a click), then
// presses and releases the key (an X key-symbol name such as "Escape") through XTest.
bool pressKeyInWindow(unsigned long id, const std::string& key);

// Sends the window manager's close request (WM_PROTOCOLS with WM_DELETE_WINDOW).
bool requestCloseOfWindow(unsigned long id);

}  // namespace quorv::screen
