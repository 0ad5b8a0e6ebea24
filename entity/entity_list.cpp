/*
 * Keeps entities by value and finds them through findFirst, so update and remove touch only the
 * first entry with an id, leaving later duplicates alone.
 */
#include "entity/entity_list.h"

#include <algorithm>
#include <iostream>
#include <utility>

namespace quorv {

namespace {

auto findFirst(std::vector<Entity>& entities, int id) {
    return std::find_if(entities.begin(), entities.end(),
                        [id](const Entity& e) { return e.id == id; });
}

}  // namespace

void EntityList::update(Entity entity) {
    auto it = findFirst(entities, entity.id);
    if (it != entities.end())
        *it = std::move(entity);
    else
        entities.push_back(std::move(entity));
}

void EntityList::remove(const Entity& entity) {
    auto it = findFirst(entities, entity.id);
    // Erasing shifts later entries down, so the positions print shows change.
    if (it != entities.end()) entities.erase(it);
}

void EntityList::print() const {
    for (std::size_t position = 0; position < entities.size(); ++position)
        std::cout << position << ':' << entities[position].name << std::endl;
}

void EntityList::render() const {}

}  // namespace quorv
