#include "platform/testing/x_client.h"

#include <X11/Xutil.h>

namespace quorv::screen::xclient {

Connection connect() {
    return Connection(XOpenDisplay(nullptr));
}

KeyCode keyCode(Display* display, const std::string& keysymName) {
    KeySym keysym = XStringToKeysym(keysymName.c_str());
    return keysym == NoSymbol ? 0 : XKeysymToKeycode(display, keysym);
}

bool classHint(Display* display, ::Window window, std::string& instanceName,
               std::string& className) {
    XClassHint hint{};
    bool found = XGetClassHint(display, window, &hint) != 0;
    if (found) {
        instanceName = hint.res_name != nullptr ? hint.res_name : "";
        className = hint.res_class != nullptr ? hint.res_class : "";
    }
    if (hint.res_name != nullptr) XFree(hint.res_name);
    if (hint.res_class != nullptr) XFree(hint.res_class);
    return found;
}

void queueCloseRequest(Display* display, ::Window window) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display, window, False, NoEventMask, &event);
}

}  // namespace quorv::screen::xclient
