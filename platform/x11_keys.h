// X key symbols to Win32 virtual-key codes. Private to platform/.
#pragma once

#include <X11/X.h>

#include "platform/win32.h"

namespace quorv::platform {

// The virtual-key code of an unshifted key symbol; 0 for a key that has none.
UINT virtualKeyFor(KeySym keysym);

}  // namespace quorv::platform
