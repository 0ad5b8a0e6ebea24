#pragma once

namespace quorv {

// One point of a surface: a position and a colour.
struct Vertex {
    int id = 0;
    float x = 0.0f;
    float y = 0.0f;
    float z = 0.0f;
    float red = 1.0f;
    float green = 1.0f;
    float blue = 1.0f;
    float alpha = 1.0f;
};

}  // namespace quorv
