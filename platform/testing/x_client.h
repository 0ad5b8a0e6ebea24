// What the test helpers share as X clients of their own: a connection that closes itself,
// and the requests that several of them make in the same way.
#pragma once

#include <X11/Xlib.h>

#include <memory>
#include <string>
#include <vector>

namespace quorv::screen::xclient {

struct CloseDisplay {
    void operator()(Display* display) const { XCloseDisplay(display); }
};
using Connection = std::unique_ptr<Display, CloseDisplay>;

// A new connection to the default display; empty when there is none.
Connection connect();

// The key code of an X key-symbol name such as "Escape"; 0 when there is no such key.
KeyCode keyCode(Display* display, const std::string& keysymName);

// WM_CLASS of the window: the instance name and the class name; false when it has none.
bool classHint(Display* display, ::Window window, std::string& instanceName,
               std::string& className);

// The top-level windows of the clients, bottom first. A reparenting window manager puts each
// into a frame of its own, a child of the root: the client window inside a frame is the one
// that carries WM_STATE. With no manager, the root's children themselves.
std::vector<::Window> clientWindows(Display* display);

// The child of the root that holds the window: its manager's frame, or the window itself.
::Window topLevelOf(Display* display, ::Window window);

// Queues the window manager's close request (WM_PROTOCOLS with WM_DELETE_WINDOW) for the
// window; the caller flushes it.
void queueCloseRequest(Display* display, ::Window window);

}  // namespace quorv::screen::xclient
