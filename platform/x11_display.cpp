// The process's one connection to the X server.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>

#include <atomic>
#include <cstdio>

#include "platform/x11_internal.h"

namespace quorv::platform {
namespace {

std::atomic<int> lastErrorCode{Success};

// Xlib's default handler ends the process on any protocol error, which would turn a refused
// mode change or a request on a window that a window manager has just destroyed into an
// exit. The layer keeps the code and lets the caller that cares look at it.
int recordError(Display*, XErrorEvent* error) {
    lastErrorCode.store(error->error_code);
    return 0;
}

Display* openDisplay() {
    // Windows may be made and pumped on more than one thread, each with its own queue.
    XInitThreads();
    Display* connection = XOpenDisplay(nullptr);
    if (connection == nullptr) {
        const char* name = XDisplayName(nullptr);
        std::fprintf(stderr,
                     "quorv: cannot open the X display \"%s\"; there are no windows and no display "
                     "modes\n",
                     name != nullptr ? name : "");
        std::fflush(stderr);
        return nullptr;
    }
    XSetErrorHandler(recordError);
    // A held key then repeats as presses alone, as Win32 repeats WM_KEYDOWN, instead of as
    // release and press pairs.
    XkbSetDetectableAutoRepeat(connection, True, nullptr);
    return connection;
}

}  // namespace

Display* display() {
    static Display* const connection = openDisplay();
    return connection;
}

int takeXError() {
    Display* connection = display();
    if (connection != nullptr) {
        XSync(connection, False);
    }
    return lastErrorCode.exchange(Success);
}

}  // namespace quorv::platform
