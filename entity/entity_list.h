#pragma once

#include <vector>

#include "entity/entity.h"

namespace quorv {

// The registry of entities, held by value. Ids are not required to be unique:
// every lookup takes the first entry, in position order, that has the id.
struct EntityList {
    std::vector<Entity> entities;
    int nextId = 0;

    // Replaces the first entry with the entity's id, or appends a copy when no
    // entry has it. The list's own id counter is left alone either way.
    void update(Entity entity);

    // Erases the first entry with the entity's id, if any.
    void remove(const Entity& entity);

    // Writes "<position>:<name>" for every entry, one flushed line each.
    void print() const;

    // Called once per frame; there is nothing to draw yet.
    void render() const;
};

}  // namespace quorv
