#pragma once

#include <vector>

#include "entity/vertex.h"

namespace quorv {

// A surface owns its vertices; vertex ids count up from 1 and are never reused,
// even after a removal.
struct Surface {
    int id;
    std::vector<Vertex> vertices;
    int nextVertexId = 1;

    explicit Surface(int id);

    int getId() const;

    // Appends a white, opaque vertex and returns its id.
    int addVertex(float x, float y, float z);

    // Erases the first vertex with this id; false when there is none.
    bool removeVertex(int id);

    // Recolours every vertex carrying this id; alpha is left alone.
    void setVertexColour(int id, float red, float green, float blue);
};

}  // namespace quorv
