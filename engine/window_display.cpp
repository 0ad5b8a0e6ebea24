#include "engine/window.h"

namespace quorv {}  // namespace quorv
