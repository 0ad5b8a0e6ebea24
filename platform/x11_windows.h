// The window table that the stand-in's window, message and context files share. Private to
// platform/.
#pragma once

#include <X11/Xlib.h>

#include <mutex>
#include <string>
#include <thread>

#include "platform/win32.h"

namespace quorv::platform {

// The frame that the layer draws around a window's client area in its own bookkeeping: the X
// window is the client area, and the outer rectangle is the client area grown by these.
struct FrameMetrics {
    int left;
    int top;
    int right;
    int bottom;
};
FrameMetrics frameMetrics(DWORD style);

struct WindowRecord {
    HWND handle = nullptr;
    ::Window xwindow = 0;
    VisualID visual = 0;
    WNDPROC procedure = nullptr;
    DWORD style = 0;
    RECT outer{};  // screen coordinates, frame included
    std::thread::id owner;
    int pixelFormat = 0;  // 0 until SetPixelFormat
};

// Guards the class table, the window table, the device contexts and the message queues.
// Never held while a window procedure runs, since the procedure may call back into the layer.
std::mutex& stateMutex();

// With stateMutex() held. Null when the handle or X window names no live window of ours.
WindowRecord* findWindow(HWND window);
WindowRecord* findWindowByNative(::Window xwindow);

// Moves and sizes the X window to the client area of the record's outer rectangle under its
// style's frame (at least one pixel each way, as X has no empty windows), and tells a window
// manager the same.
void placeNativeWindow(Display* connection, const WindowRecord& record);

// With stateMutex() held.
WNDPROC classProcedure(const char* className);
HBRUSH classBackground(const char* className);
void forgetDeviceContext(HWND window);
void forgetQueuedMessages(HWND window);

// Sends a message straight to a window's procedure on the calling thread, as Win32 does for
// messages that the system sends rather than posts. Without stateMutex() held.
LRESULT sendMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

}  // namespace quorv::platform
