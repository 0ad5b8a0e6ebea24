// The cursor: ShowCursor's display counter, ClientToScreen and SetCursorPos. While the
// counter is below 0 every window of ours shows an empty cursor, so that the cursor
// disappears over them and nowhere else, as it does for a Win32 thread's windows.
#include <X11/Xlib.h>

#include <atomic>
#include <mutex>
#include <vector>

#include "platform/x11_cursor.h"
#include "platform/x11_internal.h"
#include "platform/x11_windows.h"

namespace quorv::platform {
namespace {

std::atomic<int> displayCounter{0};

// One 1x1 cursor with an empty mask, made on first use and kept for the process. It belongs
// to the layer's own connection, which lasts as long as the process, so windows of other
// connections (the message box's) may use it too.
Cursor emptyCursor() {
    static Cursor cursor = [] {
        Display* connection = display();
        char noBits[1] = {0};
        Pixmap pixmap =
            XCreateBitmapFromData(connection, DefaultRootWindow(connection), noBits, 1, 1);
        XColor black{};
        Cursor made = XCreatePixmapCursor(connection, pixmap, pixmap, &black, &black, 0, 0);
        XFreePixmap(connection, pixmap);
        XSync(connection, False);
        return made;
    }();
    return cursor;
}

// Every window of ours, found through the window table: a window manager reparents them into
// frames of its own, so they need not be children of the root.
void applyToAllWindows(Display* connection) {
    std::vector<::Window> ours;
    {
        std::lock_guard<std::mutex> lock(stateMutex());
        ours = nativeWindows();
    }
    for (::Window window : ours) applyCursorVisibility(connection, window);
    // Other clients (and the next pointer query) see the cursor only once the server has it;
    // a window that another thread destroyed meanwhile leaves only an error to drop.
    takeXError();
}

}  // namespace

void applyCursorVisibility(Display* connection, ::Window window) {
    if (displayCounter.load() < 0) {
        XDefineCursor(connection, window, emptyCursor());
    } else {
        XUndefineCursor(connection, window);
    }
}

}  // namespace quorv::platform

int WINAPI ShowCursor(BOOL show) {
    using namespace quorv::platform;
    int counter = show ? displayCounter.fetch_add(1) + 1 : displayCounter.fetch_sub(1) - 1;
    // Only crossing between 0 and -1 changes what shows.
    bool changed = show ? counter == 0 : counter == -1;
    Display* connection = display();
    if (changed && connection != nullptr) applyToAllWindows(connection);
    return counter;
}

BOOL WINAPI ClientToScreen(HWND window, LPPOINT point) {
    Display* connection = quorv::platform::display();
    ::Window native = quorv::platform::nativeWindow(window);
    if (connection == nullptr || native == None || point == nullptr) return FALSE;
    int x = 0, y = 0;
    ::Window child;
    if (!XTranslateCoordinates(connection, native, DefaultRootWindow(connection), point->x,
                               point->y, &x, &y, &child)) {
        return FALSE;
    }
    point->x = x;
    point->y = y;
    return TRUE;
}

BOOL WINAPI SetCursorPos(int x, int y) {
    Display* connection = quorv::platform::display();
    if (connection == nullptr) return FALSE;
    XWarpPointer(connection, None, DefaultRootWindow(connection), 0, 0, 0, 0, x, y);
    XSync(connection, False);
    return TRUE;
}
