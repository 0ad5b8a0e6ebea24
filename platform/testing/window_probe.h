// What an outside client of the X server sees of the layer's windows, and the input it can
// give them: for tests, which must not include X headers themselves. Each call uses a
// connection of its own, after the layer's requests so far have reached the server.
#pragma once

#include <string>
#include <vector>

#include "platform/win32.h"

namespace quorv::screen {

struct Area {
    int x = 0;  // screen coordinates
    int y = 0;
    int width = 0;
    int height = 0;
};

// The X window behind a handle (the client area), in screen coordinates; false when the
// handle names no live window.
bool clientArea(HWND window, Area& area);

// True once the window is mapped and viewable; waits up to the time-out.
bool waitUntilViewable(HWND window, int timeoutMilliseconds = 5000);

// Gives the window the keyboard focus, as a window manager would on a click.
bool focusWindow(HWND window);

// Focuses the window, then presses and releases a key through the XTest extension while the
// held keys are down. Keys are X key-symbol names: "Escape", "F4", "Alt_L", "a".
bool pressKey(HWND window, const std::string& key, const std::vector<std::string>& held = {});

// Sends the window manager's close request (WM_PROTOCOLS with WM_DELETE_WINDOW).
bool requestClose(HWND window);

// WM_NAME and _NET_WM_NAME as stored on the window; empty when not set.
std::string windowName(HWND window);
std::string netWindowName(HWND window);

// WM_CLASS: the instance name and the class name.
bool windowClass(HWND window, std::string& instanceName, std::string& className);

// The decorations field of _MOTIF_WM_HINTS; -1 when the window has no such hints.
long motifDecorations(HWND window);

// The pointer in screen coordinates.
bool pointerPosition(int& x, int& y);

// The screen's current size.
Area screenArea();

// Puts the window into a frame window of the probe's own, as a reparenting window manager
// does, at the same place on the screen.
bool reparentIntoFrame(HWND window);

// The frame-buffer configuration of the calling thread's current OpenGL context, as GLX
// reports it.
struct PixelFormat {
    int redBits = 0;
    int greenBits = 0;
    int blueBits = 0;
    int depthBits = 0;
    bool doubleBuffered = false;
};
bool currentPixelFormat(PixelFormat& format);

// The descriptor that the program gave SetPixelFormat for the window, which the layer keeps as
// Win32 does; false when the window has no pixel format.
bool requestedPixelFormat(HWND window, PIXELFORMATDESCRIPTOR& descriptor);

}  // namespace quorv::screen
