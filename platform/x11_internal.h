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

// X protocol errors do not end the process: the layer's handler keeps the code of the last
// one. This waits until the server has answered every request sent so far, then returns that
// code (Success when there was none) and clears it.
int takeXError();

}  // namespace quorv::platform
