// The cursor's display counter, shared by the stand-in's window files. Private to platform/.
#pragma once

#include <X11/Xlib.h>

namespace quorv::platform {

// Gives a window of ours the cursor that the display counter calls for: none while the
// counter is below 0, the inherited one otherwise. For windows made after a ShowCursor call.
void applyCursorVisibility(Display* connection, ::Window window);

}  // namespace quorv::platform
