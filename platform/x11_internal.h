// What the stand-in's X11 files share. Included only inside platform/.
#pragma once

#include <X11/Xlib.h>

#include "platform/win32.h"

namespace quorv::platform {

// The process's one connection to the X server, opened on first use. Null when there is no
// display; that is said once on standard error and the layer then behaves as a display
// with no modes and no windows.
Display* display();

// The X window behind a window handle; None for a handle that names no live window.
::Window nativeWindow(HWND window);

}  // namespace quorv::platform
