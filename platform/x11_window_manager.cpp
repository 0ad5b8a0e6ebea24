// The window manager: whether one runs, and the frames it draws.
#include "platform/x11_window_manager.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>

#include <chrono>
#include <map>
#include <mutex>
#include <thread>
#include <tuple>

#include "platform/x11_internal.h"

namespace quorv::platform {
namespace {

Atom atom(Display* connection, const char* name) {
    return XInternAtom(connection, name, False);
}

// The window a 32-bit window property names; None when there is none.
::Window windowProperty(Display* connection, ::Window window, Atom property) {
    Atom type;
    int format;
    unsigned long count, after;
    unsigned char* data = nullptr;
    ::Window value = None;
    if (XGetWindowProperty(connection, window, property, 0, 1, False, XA_WINDOW, &type, &format,
                           &count, &after, &data) == Success &&
        data != nullptr) {
        // Xlib hands back 32-bit items as longs, so one item reads as a ::Window; any other format
        // or count leaves None.
        if (format == 32 && count == 1) value = *reinterpret_cast<::Window*>(data);
        XFree(data);
    }
    return value;
}

bool readFrameExtents(Display* connection, ::Window window, FrameMetrics& frame) {
    Atom type;
    int format;
    unsigned long count, after;
    unsigned char* data = nullptr;
    bool found = false;
    // _NET_FRAME_EXTENTS holds left, right, top, bottom, while FrameMetrics is left, top, right,
    // bottom, so the middle two are swapped: extents {2, 2, 30, 4} give a frame {2, 30, 2, 4}. The
    // frame is left untouched when this returns false.
    if (XGetWindowProperty(connection, window, atom(connection, "_NET_FRAME_EXTENTS"), 0, 4, False,
                           XA_CARDINAL, &type, &format, &count, &after, &data) == Success &&
        data != nullptr) {
        if (format == 32 && count == 4) {
            const long* values = reinterpret_cast<const long*>(data);
            frame = {int(values[0]), int(values[2]), int(values[1]), int(values[3])};
            found = true;
        }
        XFree(data);
    }
    return found;
}

// A connection of its own for learning frames, so that nothing waits on the layer's.
Display* probeConnection() {
    // Opened once, on the first call, and kept open for the life of the process; it may be null
    // when no display can be opened.
    static Display* const connection = [] {
        display();  // Xlib's threading is set up before any connection opens
        return XOpenDisplay(nullptr);
    }();
    return connection;
}

// Every use of the probe connection and the frame caches takes this lock, since several threads
// may ask for frames.
std::mutex& probeMutex() {
    static std::mutex mutex;
    return mutex;
}

}  // namespace

bool windowManagerRunning() {
    static const bool running = [] {
        std::lock_guard<std::mutex> lock(probeMutex());
        Display* connection = probeConnection();
        if (connection == nullptr) return false;
        // EWMH: the root names a window of the manager's, and that window names itself.
        Atom check = atom(connection, "_NET_SUPPORTING_WM_CHECK");
        ::Window supporting = windowProperty(connection, DefaultRootWindow(connection), check);
        bool found =
            supporting != None && windowProperty(connection, supporting, check) == supporting;
        // The sync makes the server report now any error from reading the property of a window
        // that has gone, before takeXError runs.
        XSync(connection, False);
        takeXError();  // a stale supporting window that is gone
        return found;
    }();
    return running;
}

void setMotifHints(Display* connection, ::Window window, const Decorations& decorations) {
    constexpr unsigned long functionsField = 1, decorationsField = 2;
    // The five items are flags, functions, decorations, input mode and status; the flags say only
    // the second and third are set.
    unsigned long hints[5] = {functionsField | decorationsField, decorations.functions,
                              decorations.decorations, 0, 0};
    Atom motif = atom(connection, "_MOTIF_WM_HINTS");
    XChangeProperty(connection, window, motif, motif, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(hints), 5);
}

bool requestFrameExtents(Display* connection, ::Window window, FrameMetrics& frame) {
    XEvent request{};
    request.xclient.type = ClientMessage;
    request.xclient.window = window;
    request.xclient.message_type = atom(connection, "_NET_REQUEST_FRAME_EXTENTS");
    request.xclient.format = 32;
    XSendEvent(connection, DefaultRootWindow(connection), False,
               SubstructureRedirectMask | SubstructureNotifyMask, &request);
    // The answer is a property on the window: looked for until it comes, a bounded time.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    // Runs at least once, polling every millisecond for about a second. Each property read is a
    // round trip, which also flushes the request sent above.
    do {
        if (readFrameExtents(connection, window, frame)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    } while (std::chrono::steady_clock::now() < deadline);
    return false;
}

bool managerFrame(const Decorations& decorations, FrameMetrics& frame) {
    // Asked before probeMutex is taken: windowManagerRunning takes that lock itself on first use,
    // and std::mutex is not recursive.
    if (!windowManagerRunning()) return false;
    using Key = std::tuple<unsigned long, unsigned long, bool>;
    // Both caches are keyed by the whole Decorations value. A set the manager did not answer for
    // is kept in refused, so the one-second wait is paid once per set.
    static std::map<Key, FrameMetrics> known;
    static std::map<Key, bool> refused;
    Key key{decorations.functions, decorations.decorations, decorations.fixedSize};
    std::lock_guard<std::mutex> lock(probeMutex());
    auto found = known.find(key);
    if (found != known.end()) {
        frame = found->second;
        return true;
    }
    if (refused.count(key) != 0) return false;
    Display* connection = probeConnection();
    ::Window window =
        XCreateSimpleWindow(connection, DefaultRootWindow(connection), 0, 0, 100, 100, 0, 0, 0);
    setMotifHints(connection, window, decorations);
    if (decorations.fixedSize) {
        XSizeHints* hints = XAllocSizeHints();
        if (hints != nullptr) {
            // Equal minimum and maximum sizes tell the manager the window cannot be resized, so it
            // draws the frame it would give a window without a sizing border.
            hints->flags = PMinSize | PMaxSize;
            hints->min_width = hints->max_width = 100;
            hints->min_height = hints->max_height = 100;
            XSetWMNormalHints(connection, window, hints);
            XFree(hints);
        }
    }
    bool answered = requestFrameExtents(connection, window, frame);
    XDestroyWindow(connection, window);
    // Waits until the server has destroyed the probe window before the lock is released.
    XSync(connection, False);
    if (answered) {
        known[key] = frame;
    } else {
        refused[key] = true;
    }
    return answered;
}

void setFullscreenState(Display* connection, ::Window window, bool mapped, bool fullscreen) {
    Atom state = atom(connection, "_NET_WM_STATE");
    Atom full = atom(connection, "_NET_WM_STATE_FULLSCREEN");
    if (mapped) {
        XEvent message{};
        message.xclient.type = ClientMessage;
        message.xclient.window = window;
        message.xclient.message_type = state;
        message.xclient.format = 32;
        message.xclient.data.l[0] = fullscreen ? 1 : 0;  // _NET_WM_STATE_ADD or _REMOVE
        message.xclient.data.l[1] = long(full);
        message.xclient.data.l[3] = 1;  // from an application
        XSendEvent(connection, DefaultRootWindow(connection), False,
                   SubstructureRedirectMask | SubstructureNotifyMask, &message);
    } else if (fullscreen) {
        // Replaces any states already in the property with the fullscreen atom alone; the delete
        // below clears every state.
        XChangeProperty(connection, window, state, XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<unsigned char*>(&full), 1);
    } else {
        XDeleteProperty(connection, window, state);
    }
}

}  // namespace quorv::platform
