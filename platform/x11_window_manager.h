// What the stand-in knows of a window manager on the display. Private to platform/.
//
// A reparenting manager puts each window into a frame of its own, places it, gives it the
// keyboard focus and sends it the close request. The layer then takes the frame that the
// manager draws for the window's decorations as the window's frame, so that the outer
// rectangle stays the one the program asked for, as on Win32.
#pragma once

#include <X11/Xlib.h>

namespace quorv::platform {

// A frame's widths on each side of the client area.
struct FrameMetrics {
    int left;
    int top;
    int right;
    int bottom;
};

// The decorations and functions a window manager is asked for (_MOTIF_WM_HINTS).
struct Decorations {
    unsigned long functions;
    unsigned long decorations;
    bool fixedSize;  // no sizing border: the manager is told so in the size hints too
};

// Whether a manager that follows the desktop conventions (EWMH) manages the screen. Asked of
// the server once, on first use.
bool windowManagerRunning();

// The frame that the running manager draws around a window with these decorations; false when
// no manager runs or it does not say. Learned once for each set of decorations from a window
// that is never shown, and kept.
bool managerFrame(const Decorations& decorations, FrameMetrics& frame);

// Sets _MOTIF_WM_HINTS on the window.
void setMotifHints(Display* connection, ::Window window, const Decorations& decorations);

// Asks the running manager for the frame it would give the window (_NET_REQUEST_FRAME_EXTENTS)
// and waits a bounded time for its answer (_NET_FRAME_EXTENTS). False when none came.
bool requestFrameExtents(Display* connection, ::Window window, FrameMetrics& frame);

// Adds or removes _NET_WM_STATE_FULLSCREEN: on a mapped window by asking the manager, on one
// that is not mapped by setting the property that the manager reads when it maps it.
void setFullscreenState(Display* connection, ::Window window, bool mapped, bool fullscreen);

}  // namespace quorv::platform
