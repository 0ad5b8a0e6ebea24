/*
 * Implements the test helpers' shared X requests: key lookup, WM_CLASS reading, finding client
 * windows under window-manager frames, walking up to the root's child, and building a close
 * request. Each helper works on the Display and window the caller passes; only connect opens a
 * connection, wrapped so that it closes when the Connection goes. Client windows are found by a
 * depth-first search for the WM_STATE property below each child of the root, and queueCloseRequest
 * leaves flushing to the caller.
 */
#include "platform/testing/x_client.h"

#include <X11/Xutil.h>

namespace quorv::screen::xclient {

Connection connect() {
    return Connection(XOpenDisplay(nullptr));
}

// 0 both for a name Xlib does not know and for a known symbol that no key of the current keyboard
// produces.
KeyCode keyCode(Display* display, const std::string& keysymName) {
    KeySym keysym = XStringToKeysym(keysymName.c_str());
    return keysym == NoSymbol ? 0 : XKeysymToKeycode(display, keysym);
}

bool classHint(Display* display, ::Window window, std::string& instanceName,
               std::string& className) {
    // Zeroed so that, when XGetClassHint fails, both pointers stay null and the frees below are
    // skipped.
    XClassHint hint{};
    bool found = XGetClassHint(display, window, &hint) != 0;
    if (found) {
        instanceName = hint.res_name != nullptr ? hint.res_name : "";
        className = hint.res_class != nullptr ? hint.res_class : "";
    }
    // Freed whether or not the call reported success, since both strings were allocated by Xlib.
    if (hint.res_name != nullptr) XFree(hint.res_name);
    if (hint.res_class != nullptr) XFree(hint.res_class);
    return found;
}

namespace {

bool hasWmState(Display* display, ::Window window) {
    Atom type = None;
    int format;
    unsigned long count, after;
    unsigned char* data = nullptr;
    // A length of 0 fetches no data; only the returned type matters, and it stays None when the
    // window lacks WM_STATE.
    XGetWindowProperty(display, window, XInternAtom(display, "WM_STATE", False), 0, 0, False,
                       AnyPropertyType, &type, &format, &count, &after, &data);
    if (data != nullptr) XFree(data);
    return type != None;
}

// The first window at or below this one that carries WM_STATE; None when there is none.
::Window clientBelow(Display* display, ::Window window) {
    if (hasWmState(display, window)) return window;
    ::Window root, parent;
    ::Window* children = nullptr;
    unsigned count = 0;
    ::Window found = None;
    if (XQueryTree(display, window, &root, &parent, &children, &count)) {
        // Depth-first, children in stacking order; the loop stops at the first child whose subtree
        // holds a client.
        for (unsigned i = 0; i < count && found == None; ++i) {
            found = clientBelow(display, children[i]);
        }
        if (children != nullptr) XFree(children);
    }
    return found;
}

}  // namespace

std::vector<::Window> clientWindows(Display* display) {
    std::vector<::Window> found;
    ::Window root, parent;
    ::Window* children = nullptr;
    unsigned count = 0;
    // A failing query gives an empty list.
    if (!XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count)) {
        return found;
    }
    for (unsigned i = 0; i < count; ++i) {
        ::Window client = clientBelow(display, children[i]);
        // A child with no WM_STATE anywhere below it is listed itself, so each child of the root
        // gives exactly one entry.
        found.push_back(client != None ? client : children[i]);
    }
    if (children != nullptr) XFree(children);
    return found;
}

::Window topLevelOf(Display* display, ::Window window) {
    ::Window rootWindow = DefaultRootWindow(display);
    for (;;) {
        ::Window root, parent;
        ::Window* children = nullptr;
        unsigned count = 0;
        if (!XQueryTree(display, window, &root, &parent, &children, &count)) return None;
        if (children != nullptr) XFree(children);
        // Stops at the child of the root; for the root itself the parent is None, and the root is
        // returned.
        if (parent == rootWindow || parent == None) return window;
        window = parent;
    }
}

void queueCloseRequest(Display* display, ::Window window) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    // Format 32 makes data.l the five long fields; l[0] names the protocol and l[1] carries the
    // time stamp.
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    // An empty event mask sends the event to the client that created the window.
    XSendEvent(display, window, False, NoEventMask, &event);
}

}  // namespace quorv::screen::xclient
