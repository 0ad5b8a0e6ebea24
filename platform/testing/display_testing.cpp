#include "platform/testing/display_testing.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xfixes.h>
#include <X11/extensions/Xrandr.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

#include "platform/testing/x_client.h"
#include "platform/x11_internal.h"
#include "platform/x11_window_manager.h"

namespace quorv::screen {

namespace {

using xclient::connect;
using xclient::Connection;

int roundedRate(const XRRModeInfo& mode) {
    double lines = mode.vTotal;
    if (mode.modeFlags & RR_DoubleScan) lines *= 2;
    if (mode.modeFlags & RR_Interlace) lines /= 2;
    double dots = double(mode.hTotal) * lines;
    return dots > 0 ? int(std::lround(double(mode.dotClock) / dots)) : 0;
}

ScreenMode describe(const XRRModeInfo& mode) {
    ScreenMode out;
    out.width = int(mode.width);
    out.height = int(mode.height);
    out.rate = roundedRate(mode);
    return out;
}

const XRRModeInfo* findMode(const XRRScreenResources* resources, RRMode id) {
    for (int i = 0; i < resources->nmode; ++i) {
        if (resources->modes[i].id == id) return &resources->modes[i];
    }
    return nullptr;
}

// Calls the visitor with the primary output (or the first connected one) and the resources.
template <typename Visit>
void withPrimaryOutput(Display* display, Visit visit) {
    Window root = DefaultRootWindow(display);
    XRRScreenResources* resources = XRRGetScreenResourcesCurrent(display, root);
    if (resources == nullptr) return;
    RROutput primary = XRRGetOutputPrimary(display, root);
    XRROutputInfo* chosen = nullptr;
    for (int i = 0; i < resources->noutput && chosen == nullptr; ++i) {
        XRROutputInfo* info = XRRGetOutputInfo(display, resources, resources->outputs[i]);
        bool fits = info != nullptr && info->connection == RR_Connected &&
                    (resources->outputs[i] == primary || primary == None);
        if (fits) {
            chosen = info;
        } else if (info != nullptr) {
            XRRFreeOutputInfo(info);
        }
    }
    if (chosen != nullptr) {
        visit(resources, chosen);
        XRRFreeOutputInfo(chosen);
    }
    XRRFreeScreenResources(resources);
}

std::string fetchName(Display* display, Window window) {
    char* name = nullptr;
    std::string out;
    if (XFetchName(display, window, &name) && name != nullptr) {
        out = name;
        XFree(name);
    }
    return out;
}

bool exists(Display* display, Window window, XWindowAttributes* attributes) {
    // A window that has gone answers with an error: keep it from ending the test.
    XErrorHandler previous = XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    Status status = XGetWindowAttributes(display, window, attributes);
    XSync(display, False);
    XSetErrorHandler(previous);
    return status != 0;
}

WindowPlace place(Display* display, Window window) {
    WindowPlace out;
    XWindowAttributes attributes;
    if (window == None || !exists(display, window, &attributes)) return out;
    Window child;
    XTranslateCoordinates(display, window, DefaultRootWindow(display), 0, 0, &out.x, &out.y,
                          &child);
    out.id = window;
    out.width = attributes.width;
    out.height = attributes.height;
    out.viewable = attributes.map_state == IsViewable;
    return out;
}

}  // namespace

ScreenMode readScreenMode() {
    ScreenMode out;
    Connection display = connect();
    if (!display) return out;
    withPrimaryOutput(display.get(), [&](XRRScreenResources* resources, XRROutputInfo* output) {
        if (output->crtc == None) return;
        XRRCrtcInfo* crtc = XRRGetCrtcInfo(display.get(), resources, output->crtc);
        if (crtc == nullptr) return;
        const XRRModeInfo* mode = findMode(resources, crtc->mode);
        if (mode != nullptr) out = describe(*mode);
        XRRFreeCrtcInfo(crtc);
    });
    Window root;
    int x, y;
    unsigned width, height, border, depth;
    XGetGeometry(display.get(), DefaultRootWindow(display.get()), &root, &x, &y, &width, &height,
                 &border, &depth);
    out.screenWidth = int(width);
    out.screenHeight = int(height);
    return out;
}

std::vector<ScreenMode> listOutputModes() {
    std::vector<ScreenMode> out;
    Connection display = connect();
    if (!display) return out;
    withPrimaryOutput(display.get(), [&](XRRScreenResources* resources, XRROutputInfo* output) {
        for (int i = 0; i < output->nmode; ++i) {
            const XRRModeInfo* mode = findMode(resources, output->modes[i]);
            if (mode != nullptr) out.push_back(describe(*mode));
        }
    });
    return out;
}

unsigned long nativeId(HWND window) {
    return platform::nativeWindow(window);
}

WindowPlace placeOf(unsigned long id) {
    Connection display = connect();
    if (!display) return {};
    return place(display.get(), Window(id));
}

namespace {

// The last viewable client window that `matches` accepts, looked for until one shows or
// the time is up.
template <typename Matches>
WindowPlace waitForClientWindow(int timeoutMilliseconds, Matches matches) {
    Connection display = connect();
    if (!display) return {};
    auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMilliseconds);
    do {
        WindowPlace found;
        for (Window window : xclient::clientWindows(display.get())) {
            if (!matches(display.get(), window)) continue;
            WindowPlace candidate = place(display.get(), window);
            if (candidate.viewable) found = candidate;
        }
        if (found.id != 0) return found;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    } while (std::chrono::steady_clock::now() < deadline);
    return {};
}

}  // namespace

WindowPlace waitForWindowTitled(const std::string& title, int timeoutMilliseconds) {
    return waitForClientWindow(timeoutMilliseconds, [&](Display* display, Window window) {
        return fetchName(display, window) == title;
    });
}

WindowPlace waitForBoxOf(unsigned long owner, int timeoutMilliseconds) {
    return waitForClientWindow(timeoutMilliseconds, [&](Display* display, Window window) {
        Window transientOf = None;
        return XGetTransientForHint(display, window, &transientOf) && transientOf == Window(owner);
    });
}

namespace {

// Which pixels of an image are darker than mid grey. An image of a pixmap has no colour masks
// of its own: it has the default visual's.
std::vector<bool> inkOf(Display* display, XImage* image) {
    if (image->red_mask == 0 || image->green_mask == 0 || image->blue_mask == 0) {
        const Visual* visual = DefaultVisual(display, DefaultScreen(display));
        image->red_mask = visual->red_mask;
        image->green_mask = visual->green_mask;
        image->blue_mask = visual->blue_mask;
    }
    std::vector<bool> ink(std::size_t(image->width) * image->height);
    for (int row = 0; row < image->height; ++row) {
        for (int column = 0; column < image->width; ++column) {
            unsigned long pixel = XGetPixel(image, column, row);
            unsigned long red = (pixel & image->red_mask) * 255 / image->red_mask;
            unsigned long green = (pixel & image->green_mask) * 255 / image->green_mask;
            unsigned long blue = (pixel & image->blue_mask) * 255 / image->blue_mask;
            ink[std::size_t(row) * image->width + column] = red + green + blue < 3 * 128;
        }
    }
    return ink;
}

// The ink cut to its bounding box, as rows of '#' and '.'.
std::vector<std::string> trimmed(const std::vector<bool>& ink, int width, int height) {
    int left = width, right = -1, top = height, bottom = -1;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            if (!ink[std::size_t(y) * width + x]) continue;
            left = std::min(left, x);
            right = std::max(right, x);
            top = std::min(top, y);
            bottom = std::max(bottom, y);
        }
    }
    std::vector<std::string> rows;
    for (int y = top; y <= bottom; ++y) {
        std::string row;
        for (int x = left; x <= right; ++x) row += ink[std::size_t(y) * width + x] ? '#' : '.';
        rows.push_back(row);
    }
    return rows;
}

}  // namespace

std::string textMismatch(unsigned long id, int rows, const std::string& text) {
    Connection display = connect();
    if (!display) return "no display";
    XWindowAttributes attributes;
    if (!exists(display.get(), Window(id), &attributes)) return "the window is gone";
    rows = std::min(rows, attributes.height);
    if (rows <= 0) return "no rows to look at";
    XImage* shown = XGetImage(display.get(), Window(id), 0, 0, unsigned(attributes.width),
                              unsigned(rows), AllPlanes, ZPixmap);
    if (shown == nullptr) return "the window's pixels cannot be read";
    std::vector<std::string> seen =
        trimmed(inkOf(display.get(), shown), shown->width, shown->height);
    XDestroyImage(shown);

    // The same lines drawn by this client in the same font, black on white.
    XFontStruct* font = XLoadQueryFont(display.get(), "fixed");
    if (font == nullptr) return "no \"fixed\" font";
    Window root = DefaultRootWindow(display.get());
    int screen = DefaultScreen(display.get());
    Pixmap canvas = XCreatePixmap(display.get(), root, unsigned(attributes.width), unsigned(rows),
                                  unsigned(DefaultDepth(display.get(), screen)));
    GC gc = XCreateGC(display.get(), canvas, 0, nullptr);
    XSetFont(display.get(), gc, font->fid);
    XSetForeground(display.get(), gc, WhitePixel(display.get(), screen));
    XFillRectangle(display.get(), canvas, gc, 0, 0, unsigned(attributes.width), unsigned(rows));
    XSetForeground(display.get(), gc, BlackPixel(display.get(), screen));
    int lineHeight = font->ascent + font->descent;
    std::size_t start = 0;
    for (int line = 0; start <= text.size(); ++line) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        XDrawString(display.get(), canvas, gc, 0, font->ascent + line * lineHeight,
                    text.data() + start, int(end - start));
        start = end + 1;
    }
    XImage* drawn = XGetImage(display.get(), canvas, 0, 0, unsigned(attributes.width),
                              unsigned(rows), AllPlanes, ZPixmap);
    XFreeGC(display.get(), gc);
    XFreePixmap(display.get(), canvas);
    XFreeFont(display.get(), font);
    if (drawn == nullptr) return "the text cannot be drawn for comparison";
    std::vector<std::string> expected =
        trimmed(inkOf(display.get(), drawn), drawn->width, drawn->height);
    XDestroyImage(drawn);
    if (seen == expected) return "";
    auto size = [](const std::vector<std::string>& ink) {
        return std::to_string(ink.empty() ? 0 : ink.front().size()) + "x" +
               std::to_string(ink.size());
    };
    return "the window shows ink of " + size(seen) + " pixels, the text \"" + text +
           "\" would be " + size(expected) +
           (size(seen) == size(expected) ? " but other pixels" : "");
}

bool underWindowManager() {
    return platform::windowManagerRunning();
}

WindowPlace frameOf(unsigned long id) {
    Connection display = connect();
    if (!display) return {};
    return place(display.get(), xclient::topLevelOf(display.get(), Window(id)));
}

bool stackedAbove(unsigned long upper, unsigned long lower) {
    Connection display = connect();
    if (!display) return false;
    Window upperFrame = xclient::topLevelOf(display.get(), Window(upper));
    Window lowerFrame = xclient::topLevelOf(display.get(), Window(lower));
    Window root, parent;
    Window* children = nullptr;
    unsigned count = 0;
    int upperAt = -1, lowerAt = -1;  // bottom first
    if (XQueryTree(display.get(), DefaultRootWindow(display.get()), &root, &parent, &children,
                   &count)) {
        for (unsigned i = 0; i < count; ++i) {
            if (children[i] == upperFrame) upperAt = int(i);
            if (children[i] == lowerFrame) lowerAt = int(i);
        }
        if (children != nullptr) XFree(children);
    }
    return upperAt >= 0 && lowerAt >= 0 && upperAt > lowerAt;
}

bool hasFullscreenState(unsigned long id) {
    Connection display = connect();
    if (!display) return false;
    Atom type;
    int format;
    unsigned long count, after;
    unsigned char* data = nullptr;
    bool found = false;
    Atom fullscreen = XInternAtom(display.get(), "_NET_WM_STATE_FULLSCREEN", False);
    if (XGetWindowProperty(display.get(), Window(id),
                           XInternAtom(display.get(), "_NET_WM_STATE", False), 0, 64, False,
                           XA_ATOM, &type, &format, &count, &after, &data) == Success &&
        data != nullptr) {
        const Atom* states = reinterpret_cast<const Atom*>(data);
        for (unsigned long i = 0; i < count; ++i) found = found || states[i] == fullscreen;
        XFree(data);
    }
    return found;
}

bool clickCloseButton(unsigned long id) {
    WindowPlace frame = frameOf(id);
    WindowPlace client = placeOf(id);
    if (frame.id == 0 || client.id == 0 || frame.id == client.id) return false;
    // The middle of the title bar's height, half a button from its right end.
    int titleHeight = client.y - frame.y;
    clickAt(frame.x + frame.width - 10, frame.y + titleHeight / 2);
    return true;
}

bool waitForFocus(unsigned long id, int timeoutMilliseconds) {
    Connection display = connect();
    if (!display) return false;
    auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMilliseconds);
    do {
        Window focus;
        int revert;
        XGetInputFocus(display.get(), &focus, &revert);
        if (focus == Window(id)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    } while (std::chrono::steady_clock::now() < deadline);
    return false;
}

bool windowExists(unsigned long id) {
    Connection display = connect();
    XWindowAttributes attributes;
    return display && exists(display.get(), Window(id), &attributes);
}

std::string windowTitle(unsigned long id) {
    Connection display = connect();
    return display ? fetchName(display.get(), Window(id)) : std::string();
}

unsigned long transientFor(unsigned long id) {
    Connection display = connect();
    Window owner = None;
    if (display && !XGetTransientForHint(display.get(), Window(id), &owner)) owner = None;
    return owner;
}

std::vector<WindowPlace> childrenOf(unsigned long id) {
    std::vector<WindowPlace> out;
    Connection display = connect();
    if (!display) return out;
    Window root, parent;
    Window* children = nullptr;
    unsigned count = 0;
    if (XQueryTree(display.get(), Window(id), &root, &parent, &children, &count)) {
        for (unsigned i = 0; i < count; ++i) out.push_back(place(display.get(), children[i]));
        if (children != nullptr) XFree(children);
    }
    return out;
}

int darkPixelsOnScreen(int x, int y, int width, int height) {
    Connection display = connect();
    if (!display || width <= 0 || height <= 0) return 0;
    XImage* image = XGetImage(display.get(), DefaultRootWindow(display.get()), x, y,
                              unsigned(width), unsigned(height), AllPlanes, ZPixmap);
    if (image == nullptr) return 0;
    int dark = 0;
    for (int row = 0; row < height; ++row) {
        for (int column = 0; column < width; ++column) {
            unsigned long pixel = XGetPixel(image, column, row);
            unsigned long red = (pixel & image->red_mask) * 255 / image->red_mask;
            unsigned long green = (pixel & image->green_mask) * 255 / image->green_mask;
            unsigned long blue = (pixel & image->blue_mask) * 255 / image->blue_mask;
            if (red + green + blue < 3 * 128) ++dark;
        }
    }
    XDestroyImage(image);
    return dark;
}

bool cursorIsEmpty() {
    Connection display = connect();
    if (!display) return false;
    // The extension answers nothing else before the client has said which version it speaks.
    int major = 6, minor = 0;
    if (!XFixesQueryVersion(display.get(), &major, &minor)) return false;
    XFixesCursorImage* image = XFixesGetCursorImage(display.get());
    if (image == nullptr) return false;
    bool empty = true;
    for (unsigned long i = 0; i < static_cast<unsigned long>(image->width) * image->height; ++i) {
        if ((image->pixels[i] >> 24) != 0) empty = false;
    }
    XFree(image);
    return empty;
}

void typeKey(const char* keysymName) {
    Connection display = connect();
    if (!display) return;
    KeyCode code = xclient::keyCode(display.get(), keysymName);
    XTestFakeKeyEvent(display.get(), code, True, CurrentTime);
    XTestFakeKeyEvent(display.get(), code, False, CurrentTime);
    XSync(display.get(), False);
}

void sendCloseRequest(unsigned long id) {
    Connection display = connect();
    if (!display) return;
    xclient::queueCloseRequest(display.get(), Window(id));
    XSync(display.get(), False);
}

void movePointer(int x, int y) {
    Connection display = connect();
    if (!display) return;
    XTestFakeMotionEvent(display.get(), DefaultScreen(display.get()), x, y, CurrentTime);
    XSync(display.get(), False);
}

void clickAt(int x, int y) {
    Connection display = connect();
    if (!display) return;
    XTestFakeMotionEvent(display.get(), DefaultScreen(display.get()), x, y, CurrentTime);
    XTestFakeButtonEvent(display.get(), Button1, True, CurrentTime);
    XTestFakeButtonEvent(display.get(), Button1, False, CurrentTime);
    XSync(display.get(), False);
}

}  // namespace quorv::screen
