// What another X client sees of the display, and input it injects: the screen's mode read
// back through XRandR, windows that are not the layer's own (a message box) by title, the
// cursor, and keys and clicks sent through XTest. Every call uses a connection of its own, so tests
// may call these from a second thread while the window's own thread is busy (in a modal box, say).
#pragma once

#include <string>
#include <vector>

#include "platform/win32.h"

namespace quorv::screen {

// The primary output's present mode and the screen's size, as XRandR reports them.
struct ScreenMode {
    int width = 0;
    int height = 0;
    int rate = 0;  // hertz, dot clock over totals, rounded
    int screenWidth = 0;
    int screenHeight = 0;
};
ScreenMode readScreenMode();

// The primary output's modes in XRandR's order: width, height and rounded rate.
std::vector<ScreenMode> listOutputModes();

// An X window: its id, and where it is on the screen.
struct WindowPlace {
    unsigned long id = 0;  // 0 when there is no such window
    int x = 0;             // of the top-left corner, relative to the root window
    int y = 0;
    int width = 0;
    int height = 0;
    bool viewable = false;
};

WindowPlace placeOf(unsigned long id);
// The X window behind a handle of the layer; 0 for none.
unsigned long nativeId(HWND window);

// Waits up to the time-out for a viewable top-level window with this title (WM_NAME).
WindowPlace waitForWindowTitled(const std::string& title, int timeoutMilliseconds);
// Waits up to the time-out for a viewable top-level window that is transient for the owner
// (WM_TRANSIENT_FOR): the owner's message box, whatever its title.
WindowPlace waitForBoxOf(unsigned long owner, int timeoutMilliseconds);
// Empty when the dark pixels of the window's top rows are the text (lines split at '\n') as
// the server's "fixed" font draws it, left-aligned, wherever in those rows; else what differs.
std::string textMismatch(unsigned long id, int rows, const std::string& text);
// Whether a window manager manages the screen.
bool underWindowManager();
// The window's frame when a window manager has put it into one (the root's child that holds
// it), else the window itself.
WindowPlace frameOf(unsigned long id);
// Whether the first window's frame is stacked above the second's.
bool stackedAbove(unsigned long upper, unsigned long lower);
// Whether _NET_WM_STATE holds _NET_WM_STATE_FULLSCREEN.
bool hasFullscreenState(unsigned long id);
// Clicks the close button of the window manager's frame around the window: the test config
// puts it at the right end of the title bar.
bool clickCloseButton(unsigned long id);
// Waits up to the time-out until the window has the keyboard focus.
bool waitForFocus(unsigned long id, int timeoutMilliseconds);
bool windowExists(unsigned long id);
std::string windowTitle(unsigned long id);
unsigned long transientFor(unsigned long id);
std::vector<WindowPlace> childrenOf(unsigned long id);

// How many pixels of the screen rectangle are darker than mid grey, as the screen shows them.
int darkPixelsOnScreen(int x, int y, int width, int height);

// True when the cursor that shows right now has no visible pixel.
bool cursorIsEmpty();

// Presses and releases a key (an X keysym name: "Return", "Escape") for whichever window has
// the keyboard focus.
void typeKey(const char* keysymName);
// Moves the pointer to the screen point and clicks the first button there.
void clickAt(int x, int y);
// Sends a window manager's close request (WM_DELETE_WINDOW) to the window.
void sendCloseRequest(unsigned long id);
// Moves the pointer without clicking.
void movePointer(int x, int y);

}  // namespace quorv::screen
