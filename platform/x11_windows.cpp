// Windows: creation, placement, styles and destruction over plain X windows. The X window is
// the client area; the frame around it exists only in the layer's own metrics (and, where a
// window manager runs, in the decorations it is asked for).
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <map>
#include <string>

#include "platform/x11_cursor.h"
#include "platform/x11_internal.h"
#include "platform/x11_windows.h"

namespace quorv::platform {
namespace {

// Frame sizes of the layer's own, close to those of a current Win32 desktop.
constexpr int captionHeight = 23;
constexpr int sizingBorder = 8;
constexpr int fixedBorder = 3;
constexpr int thinBorder = 1;

// The desktop window has a handle of its own that is never a window of the table.
HWND const desktop = reinterpret_cast<HWND>(std::uintptr_t{0x10010});
std::uintptr_t nextHandle = 0x10020;

// Where the X window of the client area goes, in root coordinates.
struct ClientPlace {
    int x;
    int y;
    int width;
    int height;
};

std::map<HWND, WindowRecord>& windows() {
    static std::map<HWND, WindowRecord> table;
    return table;
}

Atom atom(Display* connection, const char* name) {
    return XInternAtom(connection, name, False);
}

// _MOTIF_WM_HINTS: which decorations and functions a window manager gives the window.
constexpr unsigned long functionResize = 2, functionMove = 4, functionMinimize = 8,
                        functionMaximize = 16, functionClose = 32;
constexpr unsigned long decorBorder = 2, decorResize = 4, decorTitle = 8, decorMenu = 16,
                        decorMinimize = 32, decorMaximize = 64;

bool hasCaption(DWORD style) {
    return (style & WS_CAPTION) == WS_CAPTION;
}

Decorations decorationsFor(DWORD style) {
    Decorations hints{functionMove | functionClose, 0, (style & WS_THICKFRAME) == 0};
    if (style & (WS_BORDER | WS_DLGFRAME | WS_THICKFRAME)) hints.decorations |= decorBorder;
    if (hasCaption(style)) hints.decorations |= decorTitle;
    if (hasCaption(style) && (style & WS_SYSMENU)) hints.decorations |= decorMenu;
    if (style & WS_THICKFRAME) {
        hints.decorations |= decorResize;
        hints.functions |= functionResize;
    }
    if (style & WS_MINIMIZEBOX) {
        hints.decorations |= decorMinimize;
        hints.functions |= functionMinimize;
    }
    if (style & WS_MAXIMIZEBOX) {
        hints.decorations |= decorMaximize;
        hints.functions |= functionMaximize;
    }
    return hints;
}

void setDecorations(Display* connection, ::Window xwindow, DWORD style) {
    setMotifHints(connection, xwindow, decorationsFor(style));
}

// The layer's own frame, for when no window manager draws one.
FrameMetrics ownFrameMetrics(DWORD style) {
    int border = 0;
    if (style & WS_THICKFRAME) {
        border = sizingBorder;
    } else if (style & WS_DLGFRAME) {  // also part of WS_CAPTION
        border = fixedBorder;
    } else if (style & WS_BORDER) {
        border = thinBorder;
    }
    int caption = hasCaption(style) ? captionHeight : 0;
    return {border, border + caption, border, border};
}

int clientWidth(const WindowRecord& record) {
    FrameMetrics frame = frameOf(record);
    return std::max<long>(0,
                          long{record.outer.right} - record.outer.left - frame.left - frame.right);
}

int clientHeight(const WindowRecord& record) {
    FrameMetrics frame = frameOf(record);
    return std::max<long>(0,
                          long{record.outer.bottom} - record.outer.top - frame.top - frame.bottom);
}

// Position and size as asked for, so that a window manager places the window where the
// program says; a window without a sizing border keeps its size. The position is the client
// area's own (static gravity): the manager puts its frame around it, where the layer's
// frame metrics say the frame is.
void setSizeHints(Display* connection, const WindowRecord& record) {
    XSizeHints* hints = XAllocSizeHints();
    if (hints == nullptr) return;
    FrameMetrics frame = frameOf(record);
    hints->flags = USPosition | USSize | PWinGravity;
    hints->win_gravity = StaticGravity;
    hints->x = record.outer.left + frame.left;
    hints->y = record.outer.top + frame.top;
    hints->width = std::max(1, clientWidth(record));
    hints->height = std::max(1, clientHeight(record));
    if (!(record.style & WS_THICKFRAME)) {
        hints->flags |= PMinSize | PMaxSize;
        hints->min_width = hints->max_width = hints->width;
        hints->min_height = hints->max_height = hints->height;
    }
    XSetWMNormalHints(connection, record.xwindow, hints);
    XFree(hints);
}

bool validUtf8(const std::string& text) {
    std::size_t i = 0;
    while (i < text.size()) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        std::size_t length = c < 0x80           ? 1
                             : (c >> 5) == 0x06 ? 2
                             : (c >> 4) == 0x0E ? 3
                             : (c >> 3) == 0x1E ? 4
                                                : 0;
        if (length == 0 || i + length > text.size()) return false;
        for (std::size_t k = 1; k < length; ++k) {
            if ((static_cast<unsigned char>(text[i + k]) >> 6) != 2) return false;
        }
        i += length;
    }
    return true;
}

// The narrow caption is taken as UTF-8 when it is valid UTF-8, else as Latin-1.
std::string captionAsUtf8(const std::string& caption) {
    if (validUtf8(caption)) return caption;
    std::string converted;
    for (unsigned char c : caption) {
        if (c < 0x80) {
            converted += static_cast<char>(c);
        } else {
            converted += static_cast<char>(0xC0 | (c >> 6));
            converted += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return converted;
}

void setCaption(Display* connection, ::Window xwindow, const std::string& caption) {
    XStoreName(connection, xwindow, caption.c_str());
    std::string utf8 = captionAsUtf8(caption);
    XChangeProperty(connection, xwindow, atom(connection, "_NET_WM_NAME"),
                    atom(connection, "UTF8_STRING"), 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(utf8.data()),
                    static_cast<int>(utf8.size()));
}

void setClass(Display* connection, ::Window xwindow, const char* className) {
    XClassHint hint;
    hint.res_name = const_cast<char*>(className);
    hint.res_class = const_cast<char*>(className);
    XSetClassHint(connection, xwindow, &hint);
    // A window manager gives the window the keyboard focus, as Win32 activates a window shown.
    XWMHints* wmHints = XAllocWMHints();
    if (wmHints != nullptr) {
        wmHints->flags = InputHint | StateHint;
        wmHints->input = True;
        wmHints->initial_state = NormalState;
        XSetWMHints(connection, xwindow, wmHints);
        XFree(wmHints);
    }
    Atom deleteWindow = atom(connection, "WM_DELETE_WINDOW");
    XSetWMProtocols(connection, xwindow, &deleteWindow, 1);
}

void screenSize(Display* connection, int& width, int& height) {
    // Asked of the server each time: a mode change resizes the screen under a cached value.
    ::Window root;
    int x, y;
    unsigned int w, h, border, depth;
    XGetGeometry(connection, DefaultRootWindow(connection), &root, &x, &y, &w, &h, &border, &depth);
    width = static_cast<int>(w);
    height = static_cast<int>(h);
}

void setVisible(Display* connection, WindowRecord& record, bool visible) {
    if (visible) {
        XMapRaised(connection, record.xwindow);
        record.style |= WS_VISIBLE;
    } else {
        XUnmapWindow(connection, record.xwindow);
        record.style &= ~static_cast<DWORD>(WS_VISIBLE);
    }
}

ClientPlace clientPlace(const WindowRecord& record) {
    FrameMetrics frame = frameOf(record);
    // X has no empty windows: a client area squeezed to nothing keeps one pixel.
    return {record.outer.left + frame.left, record.outer.top + frame.top,
            std::max(1, clientWidth(record)), std::max(1, clientHeight(record))};
}

// Under a window manager a request to show, move or size a window goes to the manager, which
// carries it out a moment later; a Win32 caller finds the window shown and where it put it
// once the call returns. This waits, a bounded time, until the server shows the window so.
void awaitWindowManager(Display* connection, ::Window xwindow, const ClientPlace* place) {
    if (!windowManagerRunning()) return;
    XFlush(connection);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    do {
        XWindowAttributes attributes;
        ::Window child;
        int x = 0, y = 0;
        if (!XGetWindowAttributes(connection, xwindow, &attributes) ||
            !XTranslateCoordinates(connection, xwindow, DefaultRootWindow(connection), 0, 0, &x, &y,
                                   &child)) {
            break;  // gone
        }
        bool done = attributes.map_state == IsViewable;
        if (place != nullptr) {
            done = done && x == place->x && y == place->y && attributes.width == place->width &&
                   attributes.height == place->height;
        }
        if (done) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    } while (std::chrono::steady_clock::now() < deadline);
    takeXError();
}

}  // namespace

std::mutex& stateMutex() {
    static std::mutex mutex;
    return mutex;
}

FrameMetrics frameMetrics(DWORD style) {
    FrameMetrics frame;
    if (managerFrame(decorationsFor(style), frame)) return frame;
    return ownFrameMetrics(style);
}

FrameMetrics frameOf(const WindowRecord& record) {
    if (record.fullscreenState) return {0, 0, 0, 0};
    return frameMetrics(record.style);
}

WindowRecord* findWindow(HWND window) {
    auto found = windows().find(window);
    return found == windows().end() ? nullptr : &found->second;
}

WindowRecord* findWindowByNative(::Window xwindow) {
    for (auto& [handle, record] : windows()) {
        if (record.xwindow == xwindow) return &record;
    }
    return nullptr;
}

std::vector<::Window> nativeWindows() {
    std::vector<::Window> list;
    for (const auto& [handle, record] : windows()) list.push_back(record.xwindow);
    return list;
}

void placeNativeWindow(Display* connection, WindowRecord& record) {
    // A window manager draws a frame around every window it has not been told is fullscreen;
    // on Win32 a frameless window over the whole screen shows as nothing but its client area.
    if (windowManagerRunning()) {
        FrameMetrics own = ownFrameMetrics(record.style);
        int screenWidth, screenHeight;
        screenSize(connection, screenWidth, screenHeight);
        bool fullscreen = own.left == 0 && own.top == 0 && own.right == 0 && own.bottom == 0 &&
                          record.outer.left == 0 && record.outer.top == 0 &&
                          record.outer.right == screenWidth && record.outer.bottom == screenHeight;
        if (fullscreen != record.fullscreenState) {
            record.fullscreenState = fullscreen;
            setFullscreenState(connection, record.xwindow, (record.style & WS_VISIBLE) != 0,
                               fullscreen);
        }
    }
    ClientPlace place = clientPlace(record);
    XMoveResizeWindow(connection, record.xwindow, place.x, place.y,
                      static_cast<unsigned int>(place.width),
                      static_cast<unsigned int>(place.height));
    setSizeHints(connection, record);
}

void disableInput(HWND window) {
    collectPendingEvents();
    std::lock_guard<std::mutex> lock(stateMutex());
    WindowRecord* record = findWindow(window);
    if (record != nullptr) ++record->disabled;
}

void enableInput(HWND window) {
    collectPendingEvents();
    std::lock_guard<std::mutex> lock(stateMutex());
    WindowRecord* record = findWindow(window);
    if (record != nullptr && record->disabled > 0) --record->disabled;
}

::Window nativeWindow(HWND window) {
    Display* connection = display();
    if (connection == nullptr) return None;
    if (window == desktop) return DefaultRootWindow(connection);
    std::lock_guard<std::mutex> lock(stateMutex());
    WindowRecord* record = findWindow(window);
    return record == nullptr ? None : record->xwindow;
}

}  // namespace quorv::platform

using namespace quorv::platform;

HWND WINAPI CreateWindowExA(DWORD, LPCSTR className, LPCSTR windowName, DWORD style, int x, int y,
                            int width, int height, HWND, HMENU, HINSTANCE, LPVOID) {
    Display* connection = display();
    if (connection == nullptr || className == nullptr) return nullptr;
    std::unique_lock<std::mutex> lock(stateMutex());
    WNDPROC procedure = classProcedure(className);
    if (procedure == nullptr) return nullptr;

    int screenWidth, screenHeight;
    screenSize(connection, screenWidth, screenHeight);
    // CW_USEDEFAULT: a size of three quarters of the screen, and a place that centres the
    // window on the screen, or the screen's origin when it does not fit.
    if (width == CW_USEDEFAULT) {
        width = screenWidth * 3 / 4;
        height = screenHeight * 3 / 4;
    }
    width = std::max(0, width);
    height = std::max(0, height);
    if (x == CW_USEDEFAULT) {
        x = std::max(0, (screenWidth - width) / 2);
        y = std::max(0, (screenHeight - height) / 2);
    }

    WindowRecord record;
    record.handle = reinterpret_cast<HWND>(nextHandle);
    record.procedure = procedure;
    record.style = style & ~static_cast<DWORD>(WS_VISIBLE);
    record.outer = {x, y, static_cast<LONG>(long{x} + width), static_cast<LONG>(long{y} + height)};
    record.owner = std::this_thread::get_id();

    XSetWindowAttributes attributes{};
    unsigned long mask = CWEventMask;
    attributes.event_mask = KeyPressMask | KeyReleaseMask | StructureNotifyMask;
    HBRUSH background = classBackground(className);
    if (background == static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH))) {
        attributes.background_pixel = BlackPixel(connection, DefaultScreen(connection));
        mask |= CWBackPixel;
    }
    ClientPlace place = clientPlace(record);
    record.xwindow = XCreateWindow(connection, DefaultRootWindow(connection), place.x, place.y,
                                   static_cast<unsigned int>(place.width),
                                   static_cast<unsigned int>(place.height), 0, CopyFromParent,
                                   InputOutput, CopyFromParent, mask, &attributes);
    if (record.xwindow == None) return nullptr;
    record.visual = XVisualIDFromVisual(DefaultVisual(connection, DefaultScreen(connection)));
    nextHandle += 4;

    setCaption(connection, record.xwindow, windowName != nullptr ? windowName : "");
    setClass(connection, record.xwindow, className);
    setDecorations(connection, record.xwindow, record.style);
    placeNativeWindow(connection, record);
    // A window made while ShowCursor holds the cursor hidden hides it too.
    applyCursorVisibility(connection, record.xwindow);
    if (style & WS_VISIBLE) setVisible(connection, record, true);
    XFlush(connection);
    windows()[record.handle] = record;
    lock.unlock();
    if (style & WS_VISIBLE) awaitWindowManager(connection, record.xwindow, nullptr);
    return record.handle;
}

BOOL WINAPI ShowWindow(HWND window, int command) {
    Display* connection = display();
    if (connection == nullptr) return FALSE;
    std::unique_lock<std::mutex> lock(stateMutex());
    WindowRecord* record = findWindow(window);
    if (record == nullptr) return FALSE;
    bool wasVisible = (record->style & WS_VISIBLE) != 0;
    setVisible(connection, *record, command != SW_HIDE);
    XFlush(connection);
    ::Window xwindow = record->xwindow;
    lock.unlock();
    if (command != SW_HIDE && !wasVisible) awaitWindowManager(connection, xwindow, nullptr);
    return wasVisible ? TRUE : FALSE;
}

BOOL WINAPI DestroyWindow(HWND window) {
    Display* connection = display();
    if (connection == nullptr) return FALSE;
    {
        std::lock_guard<std::mutex> lock(stateMutex());
        if (findWindow(window) == nullptr) return FALSE;
    }
    sendMessage(window, WM_DESTROY, 0, 0);
    std::lock_guard<std::mutex> lock(stateMutex());
    WindowRecord* record = findWindow(window);
    if (record == nullptr) return TRUE;  // the procedure destroyed it already
    XDestroyWindow(connection, record->xwindow);
    XFlush(connection);
    forgetDeviceContext(window);
    forgetQueuedMessages(window);
    windows().erase(window);
    return TRUE;
}

HWND WINAPI GetDesktopWindow() {
    return desktop;
}

BOOL WINAPI GetWindowRect(HWND window, LPRECT rect) {
    Display* connection = display();
    if (connection == nullptr || rect == nullptr) return FALSE;
    if (window == desktop) {
        int width, height;
        screenSize(connection, width, height);
        *rect = {0, 0, width, height};
        return TRUE;
    }
    std::lock_guard<std::mutex> lock(stateMutex());
    WindowRecord* record = findWindow(window);
    if (record == nullptr) return FALSE;
    *rect = record->outer;
    return TRUE;
}

BOOL WINAPI GetClientRect(HWND window, LPRECT rect) {
    Display* connection = display();
    if (connection == nullptr || rect == nullptr) return FALSE;
    if (window == desktop) return GetWindowRect(window, rect);
    std::lock_guard<std::mutex> lock(stateMutex());
    WindowRecord* record = findWindow(window);
    if (record == nullptr) return FALSE;
    *rect = {0, 0, clientWidth(*record), clientHeight(*record)};
    return TRUE;
}

LONG WINAPI SetWindowLongA(HWND window, int index, LONG value) {
    Display* connection = display();
    if (connection == nullptr || index != GWL_STYLE) return 0;
    std::unique_lock<std::mutex> lock(stateMutex());
    WindowRecord* record = findWindow(window);
    if (record == nullptr) return 0;
    DWORD previous = record->style;
    DWORD style = static_cast<DWORD>(value);
    // The outer rectangle stays where it is; the client area takes what the new frame leaves.
    record->style = (style & ~static_cast<DWORD>(WS_VISIBLE)) | (previous & WS_VISIBLE);
    setDecorations(connection, record->xwindow, record->style);
    placeNativeWindow(connection, *record);
    if ((style & WS_VISIBLE) != (previous & WS_VISIBLE)) {
        setVisible(connection, *record, (style & WS_VISIBLE) != 0);
    }
    XFlush(connection);
    bool shown = (record->style & WS_VISIBLE) != 0;
    ClientPlace place = clientPlace(*record);
    ::Window xwindow = record->xwindow;
    lock.unlock();
    if (shown) awaitWindowManager(connection, xwindow, &place);
    return static_cast<LONG>(previous);
}

LONG WINAPI GetWindowLongA(HWND window, int index) {
    if (index != GWL_STYLE) return 0;
    std::lock_guard<std::mutex> lock(stateMutex());
    WindowRecord* record = findWindow(window);
    return record == nullptr ? 0 : static_cast<LONG>(record->style);
}

// Windows of this layer have no menu bar, so the menu argument adds nothing.
BOOL WINAPI AdjustWindowRect(LPRECT rect, DWORD style, BOOL) {
    if (rect == nullptr) return FALSE;
    FrameMetrics frame = frameMetrics(style);
    rect->left -= frame.left;
    rect->top -= frame.top;
    rect->right += frame.right;
    rect->bottom += frame.bottom;
    return TRUE;
}

BOOL WINAPI MoveWindow(HWND window, int x, int y, int width, int height, BOOL) {
    Display* connection = display();
    if (connection == nullptr) return FALSE;
    std::unique_lock<std::mutex> lock(stateMutex());
    WindowRecord* record = findWindow(window);
    if (record == nullptr) return FALSE;
    width = std::max(0, width);
    height = std::max(0, height);
    record->outer = {x, y, static_cast<LONG>(long{x} + width), static_cast<LONG>(long{y} + height)};
    placeNativeWindow(connection, *record);
    XFlush(connection);
    bool shown = (record->style & WS_VISIBLE) != 0;
    ClientPlace place = clientPlace(*record);
    ::Window xwindow = record->xwindow;
    lock.unlock();
    if (shown) awaitWindowManager(connection, xwindow, &place);
    return TRUE;
}
