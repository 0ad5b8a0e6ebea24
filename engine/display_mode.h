#pragma once

#include <cstdint>

namespace quorv {

// One display mode as the display driver reports it.
struct DisplayMode {
    std::int32_t index;    // the mode number under which the listing asked for it
    std::uint32_t width;   // pixels
    std::uint32_t height;  // pixels
    std::uint32_t bitsPerPixel;
    std::uint32_t frequency;  // hertz
    std::uint32_t orientation;
    std::uint32_t fixedOutput;
    std::uint32_t flags;
};

}  // namespace quorv
