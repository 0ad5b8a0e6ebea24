/*
 * Constructing an Entity from a list registers a copy of it, and addSurface gives out increasing
 * surface ids.
 */
#include "entity/entity.h"

#include "entity/entity_list.h"

namespace quorv {

Entity::Entity(EntityList& list) : name("Untitled"), id(list.nextId++) {
    list.entities.push_back(*this);
}

int Entity::addSurface() {
    surfaces.emplace_back(nextSurfaceId);
    return nextSurfaceId++;
}

}  // namespace quorv
