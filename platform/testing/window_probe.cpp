/*
 * Inspects and drives the layer's windows from a second X connection of its own, the way a
 * separate client would. Most calls that take a handle go through target first, which round-trips
 * the layer's connection so that everything it has sent is on the server, then looks up the native
 * window; a missing display or a handle with no live window gives None and the call fails. Reads
 * and XTest input go over the probe connection, and calls that change something sync it before
 * they return. The pixel-format calls use the layer's own window records and connection instead.
 */
#include "platform/testing/window_probe.h"

#include <GL/glx.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <chrono>
#include <thread>

#include "platform/testing/x_client.h"
#include "platform/x11_internal.h"
#include "platform/x11_windows.h"

namespace quorv::screen {
namespace {

// The probe's own connection, as a separate client such as a window manager has.
Display* probe() {
    // Opened once, on the first call, by a thread-safe static initializer; null when no display
    // can be opened, which callers check directly or through target.
    static Display* const connection = [] {
        platform::display();  // the layer sets up Xlib's threading before any connection opens
        return XOpenDisplay(nullptr);
    }();
    return connection;
}

// The native window, once everything the layer has asked for has reached the server.
::Window target(HWND window) {
    Display* layer = platform::display();
    // Fails on either missing connection, so later requests on the probe connection can assume it
    // is open.
    if (layer == nullptr || probe() == nullptr) return None;
    // Waits until the server has handled the layer's requests, so the window's creation, mapping
    // and property changes are there before the probe asks about them.
    XSync(layer, False);
    return platform::nativeWindow(window);
}

std::string stringProperty(::Window xwindow, const char* name) {
    Display* connection = probe();
    Atom type;
    int format;
    unsigned long count, after;
    unsigned char* data = nullptr;
    std::string value;
    // Asks for up to 1 << 16 = 65536 32-bit units, 256 KiB, in one request; a longer value is cut
    // off and the rest is left unread.
    if (XGetWindowProperty(connection, xwindow, XInternAtom(connection, name, False), 0, 1 << 16,
                           False, AnyPropertyType, &type, &format, &count, &after,
                           &data) == Success &&
        data != nullptr) {
        // Only 8-bit data is kept, and for that format count is in bytes; a property of another
        // format, or an absent one, yields an empty string.
        if (format == 8) value.assign(reinterpret_cast<char*>(data), count);
        XFree(data);
    }
    return value;
}

}  // namespace

bool clientArea(HWND window, Area& area) {
    ::Window xwindow = target(window);
    if (xwindow == None) return false;
    Display* connection = probe();
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(connection, xwindow, &attributes)) return false;
    ::Window child;
    int x = 0, y = 0;
    // Translating the window's own origin to the root gives its place on the screen even when a
    // frame sits between it and the root; the attributes' x and y would be relative to that
    // parent.
    XTranslateCoordinates(connection, xwindow, DefaultRootWindow(connection), 0, 0, &x, &y, &child);
    area = {x, y, attributes.width, attributes.height};
    return true;
}

bool waitUntilViewable(HWND window, int timeoutMilliseconds) {
    ::Window xwindow = target(window);
    if (xwindow == None) return false;
    // The deadline is fixed before the first poll, so the wait lasts about the time-out however
    // long each query takes; a time-out of 0 still polls once.
    auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMilliseconds);
    for (;;) {
        XWindowAttributes attributes;
        if (XGetWindowAttributes(probe(), xwindow, &attributes) &&
            attributes.map_state == IsViewable) {
            return true;
        }
        if (std::chrono::steady_clock::now() > deadline) return false;
        // Polls every 5 milliseconds; each poll is a round trip on the probe connection.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

bool focusWindow(HWND window) {
    // Uses the default wait of 5000 milliseconds; an X server refuses the focus to a window that
    // is not viewable.
    if (!waitUntilViewable(window)) return false;
    Display* connection = probe();
    XSetInputFocus(connection, target(window), RevertToParent, CurrentTime);
    // Syncs so that the focus change is done before it is read back.
    XSync(connection, False);
    ::Window focus;
    int revert;
    XGetInputFocus(connection, &focus, &revert);
    // Succeeds only when the server reports this window itself as focused, not a child or an
    // ancestor of it.
    return focus == target(window);
}

bool pressKey(HWND window, const std::string& key, const std::vector<std::string>& held) {
    Display* connection = probe();
    int event, error, major, minor;
    // XTest must be present, since every key event below is faked through it.
    if (connection == nullptr || !XTestQueryExtension(connection, &event, &error, &major, &minor)) {
        return false;
    }
    if (!focusWindow(window)) return false;
    std::vector<KeyCode> heldCodes;
    for (const std::string& name : held) {
        KeyCode heldCode = xclient::keyCode(connection, name);
        // All names are resolved before any key goes down, so an unknown name returns with no key
        // left pressed.
        if (heldCode == 0) return false;
        heldCodes.push_back(heldCode);
    }
    KeyCode keyCode = xclient::keyCode(connection, key);
    if (keyCode == 0) return false;
    // Held keys go down in the given order, the key is pressed and released, then the held keys
    // come up in reverse: for held {"Alt_L"} and key "F4", Alt_L down, F4 down, F4 up, Alt_L up.
    for (KeyCode heldCode : heldCodes) XTestFakeKeyEvent(connection, heldCode, True, CurrentTime);
    XTestFakeKeyEvent(connection, keyCode, True, CurrentTime);
    XTestFakeKeyEvent(connection, keyCode, False, CurrentTime);
    for (auto it = heldCodes.rbegin(); it != heldCodes.rend(); ++it) {
        XTestFakeKeyEvent(connection, *it, False, CurrentTime);
    }
    // Syncs so that the events have reached the server before returning; whether the layer has
    // handled them yet is for the caller to wait for.
    XSync(connection, False);
    return true;
}

bool requestClose(HWND window) {
    ::Window xwindow = target(window);
    if (xwindow == None) return false;
    Display* connection = probe();
    // queueCloseRequest only queues the event on the probe connection, so the sync is what sends
    // it.
    xclient::queueCloseRequest(connection, xwindow);
    XSync(connection, False);
    return true;
}

std::string windowName(HWND window) {
    ::Window xwindow = target(window);
    return xwindow == None ? std::string() : stringProperty(xwindow, "WM_NAME");
}

std::string netWindowName(HWND window) {
    ::Window xwindow = target(window);
    return xwindow == None ? std::string() : stringProperty(xwindow, "_NET_WM_NAME");
}

bool windowClass(HWND window, std::string& instanceName, std::string& className) {
    ::Window xwindow = target(window);
    if (xwindow == None) return false;
    return xclient::classHint(probe(), xwindow, instanceName, className);
}

long motifDecorations(HWND window) {
    ::Window xwindow = target(window);
    if (xwindow == None) return -1;
    Display* connection = probe();
    Atom motif = XInternAtom(connection, "_MOTIF_WM_HINTS", False);
    Atom type;
    int format;
    unsigned long count, after;
    unsigned char* data = nullptr;
    long decorations = -1;
    // Reads at most 5 longs, and only when the property's type is the _MOTIF_WM_HINTS atom itself.
    if (XGetWindowProperty(connection, xwindow, motif, 0, 5, False, motif, &type, &format, &count,
                           &after, &data) == Success &&
        data != nullptr) {
        // With format 32 Xlib hands each item back as a C long, so the items are read as longs;
        // fewer than 3 items cannot hold the decorations field.
        if (format == 32 && count >= 3) {
            const long* fields = reinterpret_cast<const long*>(data);
            // fields[2] is taken only when the first field has the bit of value 2 set; otherwise
            // decorations stays -1, as for a window without the property.
            if (fields[0] & 2) decorations = fields[2];
        }
        XFree(data);
    }
    return decorations;
}

// x and y receive root coordinates; false when there is no connection or the pointer is on another
// screen.
bool pointerPosition(int& x, int& y) {
    Display* connection = probe();
    if (connection == nullptr) return false;
    ::Window root, child;
    int windowX, windowY;
    unsigned int mask;
    return XQueryPointer(connection, DefaultRootWindow(connection), &root, &child, &x, &y, &windowX,
                         &windowY, &mask) != 0;
}

Area screenArea() {
    Display* connection = probe();
    if (connection == nullptr) return {};
    ::Window root;
    int x, y;
    unsigned int width, height, border, depth;
    // The root window's geometry gives the screen's size; the returned origin is always 0, 0.
    XGetGeometry(connection, DefaultRootWindow(connection), &root, &x, &y, &width, &height, &border,
                 &depth);
    return {0, 0, static_cast<int>(width), static_cast<int>(height)};
}

bool reparentIntoFrame(HWND window) {
    Area client;
    if (!clientArea(window, client)) return false;
    // The frame reaches 4 pixels beyond each side and below and 20 above: a client at (100, 50),
    // 640 by 480, gets a frame at (96, 30), 648 by 504, and sits at (4, 20) inside it, still at
    // (100, 50) on the screen.
    Display* connection = probe();
    ::Window xwindow = target(window);
    ::Window frame =
        XCreateSimpleWindow(connection, DefaultRootWindow(connection), client.x - 4, client.y - 20,
                            unsigned(client.width + 8), unsigned(client.height + 24), 0, 0, 0);
    // Mapped before the reparent, so the window stays viewable once inside it.
    XMapWindow(connection, frame);
    XReparentWindow(connection, xwindow, frame, 4, 20);
    XSync(connection, False);
    ::Window root, parent;
    ::Window* children = nullptr;
    unsigned count = 0;
    // Reads the window's parent back from the server to confirm the reparent; the sync above makes
    // the answer reflect it.
    if (!XQueryTree(connection, xwindow, &root, &parent, &children, &count)) return false;
    if (children != nullptr) XFree(children);
    return parent == frame;
}

bool requestedPixelFormat(HWND window, PIXELFORMATDESCRIPTOR& descriptor) {
    // Holds the layer's state mutex while the record is looked up and its descriptor copied out.
    std::lock_guard<std::mutex> lock(platform::stateMutex());
    const platform::WindowRecord* record = platform::findWindow(window);
    // A pixelFormat of 0 marks a window that was never given a format.
    if (record == nullptr || record->pixelFormat == 0) return false;
    descriptor = record->requestedFormat;
    return true;
}

bool currentPixelFormat(PixelFormat& format) {
    // Uses the layer's connection rather than the probe's; a thread with no current context
    // returns false.
    Display* connection = platform::display();
    GLXContext context = glXGetCurrentContext();
    if (connection == nullptr || context == nullptr) return false;
    int id = 0;
    if (glXQueryContext(connection, context, GLX_FBCONFIG_ID, &id) != Success) return false;
    // Looks the ID up again as a one-entry attribute list, ended by None, to get a GLXFBConfig
    // whose attributes can be read.
    const int wanted[] = {GLX_FBCONFIG_ID, id, None};
    int count = 0;
    GLXFBConfig* configs = glXChooseFBConfig(connection, DefaultScreen(connection), wanted, &count);
    if (configs == nullptr) return false;
    // Only an exact single match is accepted; the list is freed either way.
    bool found = count == 1;
    if (found) {
        auto value = [&](int name) {
            int v = 0;
            // An attribute the query cannot read stays 0.
            glXGetFBConfigAttrib(connection, configs[0], name, &v);
            return v;
        };
        format.redBits = value(GLX_RED_SIZE);
        format.greenBits = value(GLX_GREEN_SIZE);
        format.blueBits = value(GLX_BLUE_SIZE);
        format.depthBits = value(GLX_DEPTH_SIZE);
        format.doubleBuffered = value(GLX_DOUBLEBUFFER) != 0;
    }
    XFree(configs);
    return found;
}

}  // namespace quorv::screen
