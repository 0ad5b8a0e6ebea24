#pragma once

#include <string>
#include <vector>

#include "entity/surface.h"

namespace quorv {

struct EntityList;

// An entity owns its surfaces and its name: copying an entity copies them all, so
// the copy a caller holds and the one registered in a list never share vertices.
struct Entity {
    // An entity not built from a list carries no registered id; -1 is one no
    // list ever hands out.
    static constexpr int unregisteredId = -1;

    std::vector<Surface> surfaces;
    int nextSurfaceId = 1;
    std::string name;
    int id = unregisteredId;

    Entity() = default;

    // Takes the list's next id, is named "Untitled" and registers a copy of
    // itself at the end of the list.
    explicit Entity(EntityList& list);

    // Appends an empty surface and returns its id.
    int addSurface();
};

}  // namespace quorv
