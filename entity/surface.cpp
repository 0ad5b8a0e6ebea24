/*
 * Surface keeps its vertices in insertion order and finds them by a linear scan of ids.
 */
#include "entity/surface.h"

#include <algorithm>

namespace quorv {

Surface::Surface(int id) : id(id) {}

int Surface::getId() const {
    return id;
}

int Surface::addVertex(float x, float y, float z) {
    Vertex vertex;
    vertex.id = nextVertexId;
    vertex.x = x;
    vertex.y = y;
    vertex.z = z;
    vertices.push_back(vertex);
    // The id before the increment is returned: the first vertex gets 1, the second 2.
    return nextVertexId++;
}

bool Surface::removeVertex(int id) {
    auto it = std::find_if(vertices.begin(), vertices.end(),
                           [id](const Vertex& v) { return v.id == id; });
    if (it == vertices.end()) return false;
    vertices.erase(it);
    return true;
}

void Surface::setVertexColour(int id, float red, float green, float blue) {
    // Every vertex is checked, not only the first match; an unknown id changes nothing.
    for (Vertex& vertex : vertices) {
        if (vertex.id == id) {
            vertex.red = red;
            vertex.green = green;
            vertex.blue = blue;
        }
    }
}

}  // namespace quorv
