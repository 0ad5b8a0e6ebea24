// The window table that the stand-in's window, message and context files share. Private to
// platform/.
#pragma once

#include <X11/Xlib.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/win32.h"
#include "platform/x11_window_manager.h"

namespace quorv::platform {

// The frame around a window's client area for a style: the X window is the client area, and
// the outer rectangle is the client area grown by these. Under a window manager it is the
// frame that the manager draws for the style's decorations; with none, the layer's own
// metrics, which then exist only in its bookkeeping.
FrameMetrics frameMetrics(DWORD style);

struct WindowRecord {
    HWND handle = nullptr;
    ::Window xwindow = 0;
    VisualID visual = 0;
    WNDPROC procedure = nullptr;
    DWORD style = 0;
    RECT outer{};  // screen coordinates, frame included
    std::thread::id owner;
    int pixelFormat = 0;                      // 0 until SetPixelFormat
    PIXELFORMATDESCRIPTOR requestedFormat{};  // as given to SetPixelFormat
    // Asked of a window manager: a frameless window over the whole screen is a fullscreen
    // window, which the manager shows with no frame at all.
    bool fullscreenState = false;
    // While above 0 (a modal box of the window shows) the window takes no input: keys and the
    // close request are dropped, as for a disabled Win32 window.
    int disabled = 0;
};

// The frame around this window's client area right now.
FrameMetrics frameOf(const WindowRecord& record);

// Guards the class table, the window table, the device contexts and the message queues.
// Never held while a window procedure runs, since the procedure may call back into the layer.
std::mutex& stateMutex();

// With stateMutex() held. Null when the handle or X window names no live window of ours.
WindowRecord* findWindow(HWND window);
WindowRecord* findWindowByNative(::Window xwindow);
// The X windows of every live window, with stateMutex() held.
std::vector<::Window> nativeWindows();

// Moves and sizes the X window to the client area of the record's outer rectangle under its
// style's frame (at least one pixel each way, as X has no empty windows), and tells a window
// manager the same.
void placeNativeWindow(Display* connection, WindowRecord& record);

// Disables input to a window, or enables it again, counting: for a modal box. Whatever the
// window system sent before the change is taken into the queues first, under the old state.
void disableInput(HWND window);
void enableInput(HWND window);

// Takes every event that the server has sent so far into the message queues. Without
// stateMutex() held.
void collectPendingEvents();

// With stateMutex() held.
WNDPROC classProcedure(const char* className);
HBRUSH classBackground(const char* className);
void forgetDeviceContext(HWND window);
void forgetQueuedMessages(HWND window);

// Sends a message straight to a window's procedure on the calling thread, as Win32 does for
// messages that the system sends rather than posts. Without stateMutex() held.
LRESULT sendMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

}  // namespace quorv::platform
