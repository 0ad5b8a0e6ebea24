// MessageBoxA: a modal box with the text, the caption as its title and one OK button, owned
// by (transient for) the window it is given. The box has an X connection of its own and runs
// its own event loop on it, so that other threads' calls on the layer's connection go on while
// it waits, and everything meant for the owner stays queued for the message queue. The owner
// takes no input while the box shows, as a Win32 owner is disabled then.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "platform/x11_cursor.h"
#include "platform/x11_internal.h"
#include "platform/x11_window_manager.h"
#include "platform/x11_windows.h"

namespace {

using quorv::platform::takeXError;

// Waits until the server has handled what the box asked for, and drops the errors of requests
// about windows that have gone meanwhile (the layer's handler keeps them for everyone).
void syncBox(Display* connection) {
    XSync(connection, False);
    takeXError();
}

struct CloseDisplay {
    void operator()(Display* connection) const { XCloseDisplay(connection); }
};

constexpr int kMargin = 16;
constexpr int kButtonWidth = 80;
constexpr int kButtonPadding = 6;

// Latin-1 text, as the A functions take it, in UTF-8 for the window manager's title.
std::string latin1ToUtf8(const std::string& text) {
    std::string out;
    for (unsigned char c : text) {
        if (c < 0x80) {
            out += char(c);
        } else {
            out += char(0xC0 | (c >> 6));
            out += char(0x80 | (c & 0x3F));
        }
    }
    return out;
}

int textWidth(XFontStruct* font, const std::string& text) {
    return XTextWidth(font, text.data(), int(text.size()));
}

// The text's lines, each broken at spaces (or, for a word longer than a line, anywhere) so
// that none is wider than the limit.
std::vector<std::string> layOutText(XFontStruct* font, const std::string& text, int limit) {
    std::vector<std::string> lines;
    std::string paragraph;
    auto flush = [&] {
        std::string line;
        std::size_t at = 0;
        while (at <= paragraph.size()) {
            std::size_t end = paragraph.find(' ', at);
            if (end == std::string::npos) end = paragraph.size();
            std::string word = paragraph.substr(at, end - at);
            std::string joined = line.empty() ? word : line + " " + word;
            if (line.empty() || textWidth(font, joined) <= limit) {
                line = joined;
            } else {
                lines.push_back(line);
                line = word;
            }
            while (textWidth(font, line) > limit && line.size() > 1) {
                std::size_t fits = 1;
                while (fits + 1 < line.size() &&
                       textWidth(font, line.substr(0, fits + 1)) <= limit) {
                    ++fits;
                }
                lines.push_back(line.substr(0, fits));
                line.erase(0, fits);
            }
            at = end + 1;
        }
        lines.push_back(line);
        paragraph.clear();
    };
    for (char c : text) {
        if (c == '\n') {
            flush();
        } else if (c == '\t') {
            paragraph += "    ";
        } else if (c != '\r') {
            paragraph += c;
        }
    }
    flush();
    return lines;
}

struct Box {
    explicit Box(Display* display) : connection(display) {}

    Display* connection;
    Window frame = None;
    Window button = None;
    XFontStruct* font = nullptr;
    GC gc = nullptr;
    std::vector<std::string> lines;
    int buttonHeight = 0;
    bool pressed = false;
    bool pointerInButton = false;
    bool destroyed = false;  // by someone else, before it was dismissed
    std::vector<unsigned long> allocatedColours;
    unsigned long face = 0, light = 0, shadow = 0, ink = 0;
    Atom deleteWindow = None;

    // A shade of grey from the default colour map, or the fallback when the map is full.
    unsigned long grey(unsigned short level, unsigned long fallback) {
        XColor wanted{};
        wanted.red = wanted.green = wanted.blue = level;
        Colormap map = DefaultColormap(connection, DefaultScreen(connection));
        if (!XAllocColor(connection, map, &wanted)) return fallback;
        allocatedColours.push_back(wanted.pixel);
        return wanted.pixel;
    }

    void drawText() {
        XSetForeground(connection, gc, ink);
        int lineHeight = font->ascent + font->descent;
        for (std::size_t i = 0; i < lines.size(); ++i) {
            XDrawString(connection, frame, gc, kMargin,
                        kMargin + font->ascent + int(i) * lineHeight, lines[i].data(),
                        int(lines[i].size()));
        }
    }

    void drawButton() {
        bool sunken = pressed && pointerInButton;
        XClearWindow(connection, button);
        int right = kButtonWidth - 1, bottom = buttonHeight - 1;
        // The default button's dark outline, then a raised or sunken bevel inside it.
        XSetForeground(connection, gc, ink);
        XDrawRectangle(connection, button, gc, 0, 0, right, bottom);
        XSetForeground(connection, gc, sunken ? shadow : light);
        XDrawLine(connection, button, gc, 1, 1, right - 1, 1);
        XDrawLine(connection, button, gc, 1, 1, 1, bottom - 1);
        XSetForeground(connection, gc, sunken ? light : shadow);
        XDrawLine(connection, button, gc, 1, bottom - 1, right - 1, bottom - 1);
        XDrawLine(connection, button, gc, right - 1, 1, right - 1, bottom - 1);
        XSetForeground(connection, gc, ink);
        const char label[] = "OK";
        int shift = sunken ? 1 : 0;
        int x = (kButtonWidth - XTextWidth(font, label, 2)) / 2 + shift;
        int y = (buttonHeight - font->ascent - font->descent) / 2 + font->ascent + shift;
        XDrawString(connection, button, gc, x, y, label, 2);
    }
};

Bool isForBox(Display*, XEvent* event, XPointer argument) {
    const Box* box = reinterpret_cast<const Box*>(argument);
    return event->xany.window == box->frame || event->xany.window == box->button;
}

// Runs until the box is dismissed: Enter, Escape or Space, a click on OK, or the window
// manager's close request.
void runBox(Box& box) {
    for (;;) {
        XEvent event;
        XIfEvent(box.connection, &event, isForBox, reinterpret_cast<XPointer>(&box));
        switch (event.type) {
            case MapNotify:
                if (event.xmap.window == box.frame) {
                    XSetInputFocus(box.connection, box.frame, RevertToParent, CurrentTime);
                    syncBox(box.connection);
                }
                break;
            case Expose:
                if (event.xexpose.count != 0) break;
                if (event.xexpose.window == box.frame) box.drawText();
                if (event.xexpose.window == box.button) box.drawButton();
                break;
            case KeyPress: {
                KeySym key = XLookupKeysym(&event.xkey, 0);
                if (key == XK_Return || key == XK_KP_Enter || key == XK_Escape || key == XK_space)
                    return;
                break;
            }
            case ButtonPress:
                if (event.xbutton.window == box.button && event.xbutton.button == Button1) {
                    box.pressed = true;
                    box.pointerInButton = true;
                    box.drawButton();
                }
                break;
            case EnterNotify:
            case LeaveNotify:
                if (event.xcrossing.window == box.button) {
                    box.pointerInButton = event.type == EnterNotify;
                    if (box.pressed) box.drawButton();
                }
                break;
            case ButtonRelease:
                if (event.xbutton.button == Button1 && box.pressed) {
                    box.pressed = false;
                    int x = event.xbutton.x, y = event.xbutton.y;
                    if (event.xbutton.window == box.button && x >= 0 && y >= 0 &&
                        x < kButtonWidth && y < box.buttonHeight) {
                        return;
                    }
                    box.drawButton();
                }
                break;
            case ClientMessage:
                if (event.xclient.format == 32 &&
                    Atom(event.xclient.data.l[0]) == box.deleteWindow) {
                    return;
                }
                break;
            case DestroyNotify:
                if (event.xdestroywindow.window == box.frame) {
                    box.destroyed = true;
                    return;
                }
                break;
            default:
                break;
        }
    }
}

}  // namespace

int WINAPI MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT) {
    if (quorv::platform::display() == nullptr) return 0;
    Window ownerWindow = None;
    if (owner != nullptr) {
        ownerWindow = quorv::platform::nativeWindow(owner);
        if (ownerWindow == None) return 0;
    }
    std::unique_ptr<Display, CloseDisplay> own(XOpenDisplay(nullptr));
    if (!own) return 0;
    Display* connection = own.get();
    std::string title = caption != nullptr ? caption : "Error";

    Box box(connection);
    // The server's own "fixed" font is nearly always there; any font will do otherwise.
    box.font = XLoadQueryFont(connection, "fixed");
    if (box.font == nullptr) box.font = XLoadQueryFont(connection, "*");
    if (box.font == nullptr) return 0;
    int screen = DefaultScreen(connection);
    Window root = RootWindow(connection, screen);
    int screenWidth, screenHeight;
    {
        Window unusedRoot;
        int x, y;
        unsigned w, h, border, depth;
        XGetGeometry(connection, root, &unusedRoot, &x, &y, &w, &h, &border, &depth);
        screenWidth = int(w);
        screenHeight = int(h);
    }

    // Lines are broken to keep the box within two thirds of the screen's width.
    int limit = std::max(kButtonWidth, screenWidth * 2 / 3 - 2 * kMargin);
    box.lines = layOutText(box.font, text != nullptr ? text : "", limit);
    int textWidest = 0;
    for (const std::string& line : box.lines)
        textWidest = std::max(textWidest, textWidth(box.font, line));
    int lineHeight = box.font->ascent + box.font->descent;
    box.buttonHeight = lineHeight + 2 * kButtonPadding;
    int width = std::max(textWidest, kButtonWidth) + 2 * kMargin;
    width = std::max(width, 2 * kMargin + 2 * kButtonWidth);
    int textHeight = int(box.lines.size()) * lineHeight;
    int height = kMargin + textHeight + kMargin + box.buttonHeight + kMargin;

    // Centred on the owner's client area, or on the screen; kept on the screen.
    int centreX = screenWidth / 2, centreY = screenHeight / 2;
    if (ownerWindow != None) {
        XWindowAttributes attributes;
        Window child;
        int x, y;
        if (XGetWindowAttributes(connection, ownerWindow, &attributes) &&
            XTranslateCoordinates(connection, ownerWindow, root, 0, 0, &x, &y, &child)) {
            centreX = x + attributes.width / 2;
            centreY = y + attributes.height / 2;
        }
    }
    int left = std::clamp(centreX - width / 2, 0, std::max(0, screenWidth - width));
    int top = std::clamp(centreY - height / 2, 0, std::max(0, screenHeight - height));
    auto placeFrame = [&](const quorv::platform::FrameMetrics& frame) {
        int outerWidth = width + frame.left + frame.right;
        int outerHeight = height + frame.top + frame.bottom;
        left = std::clamp(centreX - outerWidth / 2, 0, std::max(0, screenWidth - outerWidth)) +
               frame.left;
        top = std::clamp(centreY - outerHeight / 2, 0, std::max(0, screenHeight - outerHeight)) +
              frame.top;
    };

    box.face = box.grey(0xF000, WhitePixel(connection, screen));
    box.light = WhitePixel(connection, screen);
    box.shadow = box.grey(0xA000, BlackPixel(connection, screen));
    box.ink = BlackPixel(connection, screen);

    XSetWindowAttributes attributes{};
    attributes.background_pixel = box.face;
    attributes.event_mask = ExposureMask | KeyPressMask | StructureNotifyMask;
    box.frame = XCreateWindow(connection, root, left, top, unsigned(width), unsigned(height), 0,
                              CopyFromParent, InputOutput, CopyFromParent,
                              CWBackPixel | CWEventMask, &attributes);
    attributes.event_mask =
        ExposureMask | ButtonPressMask | ButtonReleaseMask | EnterWindowMask | LeaveWindowMask;
    box.button = XCreateWindow(connection, box.frame, (width - kButtonWidth) / 2,
                               height - kMargin - box.buttonHeight, unsigned(kButtonWidth),
                               unsigned(box.buttonHeight), 0, CopyFromParent, InputOutput,
                               CopyFromParent, CWBackPixel | CWEventMask, &attributes);

    // What a window manager needs to treat it as a fixed-size modal dialog of the owner.
    XStoreName(connection, box.frame, title.c_str());
    std::string utf8Title = latin1ToUtf8(title);
    XChangeProperty(connection, box.frame, XInternAtom(connection, "_NET_WM_NAME", False),
                    XInternAtom(connection, "UTF8_STRING", False), 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(utf8Title.data()),
                    int(utf8Title.size()));
    XClassHint classHint;
    char className[] = "Quorv", instanceName[] = "message";
    classHint.res_name = instanceName;
    classHint.res_class = className;
    XSetClassHint(connection, box.frame, &classHint);
    if (ownerWindow != None) XSetTransientForHint(connection, box.frame, ownerWindow);
    auto setSizeHints = [&] {
        XSizeHints* sizeHints = XAllocSizeHints();
        if (sizeHints == nullptr) return;
        // The position is the box's own (static gravity), with a manager's frame around it.
        sizeHints->flags = USPosition | PPosition | PMinSize | PMaxSize | PWinGravity;
        sizeHints->x = left;
        sizeHints->y = top;
        sizeHints->min_width = sizeHints->max_width = width;
        sizeHints->min_height = sizeHints->max_height = height;
        sizeHints->win_gravity = StaticGravity;
        XSetWMNormalHints(connection, box.frame, sizeHints);
        XFree(sizeHints);
    };
    setSizeHints();
    XWMHints* wmHints = XAllocWMHints();
    if (wmHints != nullptr) {
        wmHints->flags = InputHint;
        wmHints->input = True;
        XSetWMHints(connection, box.frame, wmHints);
        XFree(wmHints);
    }
    box.deleteWindow = XInternAtom(connection, "WM_DELETE_WINDOW", False);
    XSetWMProtocols(connection, box.frame, &box.deleteWindow, 1);
    Atom dialog = XInternAtom(connection, "_NET_WM_WINDOW_TYPE_DIALOG", False);
    XChangeProperty(connection, box.frame, XInternAtom(connection, "_NET_WM_WINDOW_TYPE", False),
                    XA_ATOM, 32, PropModeReplace, reinterpret_cast<unsigned char*>(&dialog), 1);
    Atom modal = XInternAtom(connection, "_NET_WM_STATE_MODAL", False);
    XChangeProperty(connection, box.frame, XInternAtom(connection, "_NET_WM_STATE", False), XA_ATOM,
                    32, PropModeReplace, reinterpret_cast<unsigned char*>(&modal), 1);
    quorv::platform::applyCursorVisibility(connection, box.frame);
    // Under a window manager the box and the frame it gets are centred together, as a Win32
    // box is centred with its frame.
    quorv::platform::FrameMetrics frame{};
    if (quorv::platform::windowManagerRunning() &&
        quorv::platform::requestFrameExtents(connection, box.frame, frame)) {
        placeFrame(frame);
        XMoveWindow(connection, box.frame, left, top);
        setSizeHints();
    }

    box.gc = XCreateGC(connection, box.frame, 0, nullptr);
    XSetFont(connection, box.gc, box.font->fid);

    // The box takes the keyboard once it shows (runBox), and gives it back to whoever had it.
    Window previousFocus;
    int previousRevert;
    XGetInputFocus(connection, &previousFocus, &previousRevert);
    if (owner != nullptr) quorv::platform::disableInput(owner);
    XMapWindow(connection, box.button);
    XMapRaised(connection, box.frame);
    runBox(box);

    if (!box.destroyed) XDestroyWindow(connection, box.frame);
    XFreeGC(connection, box.gc);
    XFreeFont(connection, box.font);
    if (!box.allocatedColours.empty()) {
        XFreeColors(connection, DefaultColormap(connection, screen), box.allocatedColours.data(),
                    int(box.allocatedColours.size()), 0);
    }
    XSetInputFocus(connection, previousFocus, previousRevert, CurrentTime);
    syncBox(connection);
    // Input that reached the owner while the box showed is dropped before it takes input again.
    if (owner != nullptr) quorv::platform::enableInput(owner);
    return IDOK;
}
