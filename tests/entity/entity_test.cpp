/*
 * Tests the entity registry and its surfaces and vertices through their public fields and the
 * printed listing. An Entity built from a list takes the list's running id, and a copy of it is
 * appended, so the caller's object and the registered entry change separately until update copies
 * the caller's state over the first entry with the same id. Remove also acts on the first matching
 * entry. An update with an id that has no entry appends it and leaves the counter alone. Surfaces
 * and vertices number from one within their owner, and copying an entity copies everything beneath
 * it.
 */
#include "entity/entity_list.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quorv {
namespace {

// Captures what print writes to stdout, so a whole listing can be compared as one string; each
// entry shows its position, a colon, its name and a newline, as in "0:Woohoo\n".
std::string printed(const EntityList& list) {
    testing::internal::CaptureStdout();
    list.print();
    return testing::internal::GetCapturedStdout();
}

// Ids in list order, duplicates kept, which the shared-id test depends on.
std::vector<int> ids(const EntityList& list) {
    std::vector<int> out;
    for (const Entity& e : list.entities) out.push_back(e.id);
    return out;
}

// An entity with a chosen id that is never registered, so tests can hand update and remove ids the
// list did not issue.
Entity withId(int id, const std::string& name) {
    Entity e;
    e.id = id;
    e.name = name;
    return e;
}

TEST(EntityList, NewListIsEmptyAndPrintsNothing) {
    EntityList list;
    EXPECT_TRUE(list.entities.empty());
    EXPECT_EQ(list.nextId, 0);
    // Rendering an empty list changes neither the entries nor the counter.
    list.render();
    EXPECT_TRUE(list.entities.empty());
    EXPECT_EQ(list.nextId, 0);
    EXPECT_EQ(printed(list), "");

    // A default-built entity is not registered anywhere; its surface counter starts at 1, while a
    // list's counter starts at 0.
    Entity unregistered;
    EXPECT_TRUE(unregistered.surfaces.empty());
    EXPECT_EQ(unregistered.nextSurfaceId, 1);
    EXPECT_EQ(unregistered.name, "");
}

TEST(EntityList, EntitiesBuiltFromListTakeRunningIdsAndAreRegisteredByCopy) {
    EntityList list;
    // Each list constructor takes nextId and advances it, so two entities get 0 and 1 and the
    // counter ends at 2.
    Entity first(list);
    Entity second(list);
    EXPECT_EQ(first.id, 0);
    EXPECT_EQ(second.id, 1);
    EXPECT_EQ(first.name, "Untitled");
    EXPECT_EQ(list.nextId, 2);
    ASSERT_EQ(ids(list), (std::vector<int>{0, 1}));
    EXPECT_EQ(list.entities[0].name, "Untitled");
    EXPECT_EQ(list.entities[0].nextSurfaceId, 1);
    EXPECT_TRUE(list.entities[0].surfaces.empty());

    // The caller's entity and the registered one are separate until update.
    first.name = "Woohoo";
    first.addSurface();
    EXPECT_EQ(printed(list), "0:Untitled\n1:Untitled\n");
    EXPECT_TRUE(list.entities[0].surfaces.empty());

    // Update copies the whole entity, including its surfaces and surface counter, but does not
    // touch the list's nextId.
    list.update(first);
    EXPECT_EQ(printed(list), "0:Woohoo\n1:Untitled\n");
    EXPECT_EQ(list.entities[0].surfaces.size(), 1u);
    EXPECT_EQ(list.entities[0].nextSurfaceId, 2);
    EXPECT_EQ(list.nextId, 2);
}

TEST(EntityList, TestProgramSequenceListsWoohooAtPositionZero) {
    EntityList list;
    Entity entity;
    // Only the list-built temporary is registered, so assigning it leaves exactly one entry with
    // id 0.
    entity = Entity(list);
    entity.name = "Woohoo";
    list.update(entity);
    EXPECT_EQ(printed(list), "0:Woohoo\n");
    EXPECT_EQ(list.entities.size(), 1u);
}

TEST(EntityList, ForeignIdsAppendAndSharedIdsActOnTheLowerPosition) {
    EntityList list;
    Entity first(list);                 // id 0
    list.update(withId(1, "foreign"));  // no entry has id 1: appended
    EXPECT_EQ(list.nextId, 1);
    Entity later(list);  // the counter hands out 1 again
    EXPECT_EQ(later.id, 1);
    // Only the list constructor advances the counter, so the appended foreign id 1 and the later
    // entity collide.
    ASSERT_EQ(ids(list), (std::vector<int>{0, 1, 1}));

    // With id 1 at positions 1 and 2, the update rewrites position 1 and leaves position 2
    // untouched.
    list.update(withId(1, "changed"));
    EXPECT_EQ(printed(list), "0:Untitled\n1:changed\n2:Untitled\n");

    // Matching is by id alone; the name passed in is not compared.
    list.remove(withId(1, "ignored"));
    EXPECT_EQ(printed(list), "0:Untitled\n1:Untitled\n");
    EXPECT_EQ(ids(list), (std::vector<int>{0, 1}));

    // An update with a foreign id on an empty list appends too.
    EntityList empty;
    empty.update(withId(42, "x"));
    EXPECT_EQ(ids(empty), (std::vector<int>{42}));
    // Appending does not raise the counter to the appended id: 42 is added and the counter stays
    // 0.
    EXPECT_EQ(empty.nextId, 0);
}

TEST(EntityList, RemovalKeepsOrderAndNeverLowersTheCounter) {
    EntityList empty;
    empty.remove(withId(0, ""));
    EXPECT_TRUE(empty.entities.empty());

    EntityList list;
    Entity a(list);
    Entity b(list);
    b.name = "second";
    list.update(b);

    // An id with no entry removes nothing and reports nothing.
    list.remove(withId(7, ""));
    EXPECT_EQ(ids(list), (std::vector<int>{0, 1}));

    list.remove(a);
    // The listing numbers by position, not by id.
    EXPECT_EQ(printed(list), "0:second\n");
    // Removing id 0 leaves the counter at 2, so the next entity gets 2 and no id is handed out
    // twice.
    EXPECT_EQ(list.nextId, 2);
    Entity c(list);
    EXPECT_EQ(c.id, 2);
    EXPECT_EQ(printed(list), "0:second\n1:Untitled\n");
}

TEST(Surface, SurfacesAndVerticesTakeRunningIdsFromOne) {
    Entity entity;
    // The new surface's id is returned; surface ids start at 1.
    EXPECT_EQ(entity.addSurface(), 1);
    EXPECT_EQ(entity.addSurface(), 2);
    ASSERT_EQ(entity.surfaces.size(), 2u);
    EXPECT_EQ(entity.surfaces[0].getId(), 1);
    EXPECT_EQ(entity.surfaces[1].getId(), 2);
    EXPECT_EQ(entity.nextSurfaceId, 3);

    Surface& s = entity.surfaces[0];
    EXPECT_TRUE(s.vertices.empty());
    EXPECT_EQ(s.nextVertexId, 1);
    // Vertex ids count from 1 within each surface, and a new vertex is white and opaque, with all
    // four channels at 1.
    EXPECT_EQ(s.addVertex(1.5f, -2.0f, 3.25f), 1);
    const Vertex& v = s.vertices[0];
    EXPECT_EQ(v.id, 1);
    EXPECT_EQ(v.x, 1.5f);
    EXPECT_EQ(v.y, -2.0f);
    EXPECT_EQ(v.z, 3.25f);
    EXPECT_EQ(v.red, 1.0f);
    EXPECT_EQ(v.green, 1.0f);
    EXPECT_EQ(v.blue, 1.0f);
    EXPECT_EQ(v.alpha, 1.0f);
}

std::vector<int> vertexIds(const Surface& s) {
    std::vector<int> out;
    for (const Vertex& v : s.vertices) out.push_back(v.id);
    return out;
}

TEST(Surface, RemoveVertexErasesFirstMatchAndIdsAreNotReused) {
    Surface empty(5);
    // False means no vertex matched.
    EXPECT_FALSE(empty.removeVertex(1));

    Surface s(1);
    for (int i = 0; i < 4; ++i) s.addVertex(float(i), 0, 0);
    EXPECT_FALSE(s.removeVertex(9));
    EXPECT_EQ(vertexIds(s), (std::vector<int>{1, 2, 3, 4}));

    EXPECT_TRUE(s.removeVertex(2));
    EXPECT_EQ(vertexIds(s), (std::vector<int>{1, 3, 4}));
    // Erasing keeps order: the vertex with x 2 (id 3) moves up to position 1.
    EXPECT_EQ(s.vertices[1].x, 2.0f);
    EXPECT_FALSE(s.removeVertex(2));
    // Removal never lowers nextVertexId, so the next vertex gets 5 although only three remain.
    EXPECT_EQ(s.addVertex(0, 0, 0), 5);

    // Vertices sharing an id (fields are public): only the first goes.
    s.vertices[0].id = 4;
    EXPECT_TRUE(s.removeVertex(4));
    EXPECT_EQ(vertexIds(s), (std::vector<int>{3, 4, 5}));
}

TEST(Surface, SetVertexColourRecoloursEveryMatchAndKeepsAlpha) {
    Surface empty(1);
    empty.setVertexColour(1, 0.1f, 0.2f, 0.3f);
    EXPECT_TRUE(empty.vertices.empty());

    Surface s(1);
    s.addVertex(0, 0, 0);
    s.addVertex(1, 1, 1);
    s.addVertex(2, 2, 2);
    // Two vertices now share id 2 and the last has half alpha, to show that recolouring reaches
    // every match, unlike removeVertex.
    s.vertices[2].id = 2;
    s.vertices[2].alpha = 0.5f;

    // An id with no vertex recolours nothing.
    s.setVertexColour(9, 0.0f, 0.0f, 0.0f);
    for (const Vertex& v : s.vertices) EXPECT_EQ(v.red, 1.0f);

    s.setVertexColour(2, 0.25f, 0.5f, 0.75f);
    EXPECT_EQ(s.vertices[0].red, 1.0f);
    for (int i : {1, 2}) {
        const Vertex& v = s.vertices[i];
        EXPECT_EQ(v.red, 0.25f);
        EXPECT_EQ(v.green, 0.5f);
        EXPECT_EQ(v.blue, 0.75f);
        EXPECT_EQ(v.x, float(i));
    }
    EXPECT_EQ(s.vertices[1].alpha, 1.0f);
    EXPECT_EQ(s.vertices[2].alpha, 0.5f);
}

TEST(Entity, CopiesAreDeepAndShareNoVertices) {
    EntityList list;
    Entity original(list);
    original.name = "shape";
    original.addSurface();
    original.surfaces[0].addVertex(1, 2, 3);

    Entity copy = original;
    copy.name = "other";
    copy.surfaces[0].vertices[0].x = 99;
    copy.surfaces[0].setVertexColour(1, 0, 0, 0);
    copy.surfaces[0].addVertex(4, 5, 6);
    copy.addSurface();
    EXPECT_EQ(original.name, "shape");
    ASSERT_EQ(original.surfaces.size(), 1u);
    ASSERT_EQ(original.surfaces[0].vertices.size(), 1u);
    EXPECT_EQ(original.surfaces[0].vertices[0].x, 1.0f);
    EXPECT_EQ(original.surfaces[0].vertices[0].red, 1.0f);
    // The vertex added to the copy did not advance the original's counter.
    EXPECT_EQ(original.surfaces[0].nextVertexId, 2);

    // The list's entry is a copy too, in both directions.
    list.update(original);
    original.surfaces[0].vertices[0].y = -1;
    EXPECT_EQ(list.entities[0].surfaces[0].vertices[0].y, 2.0f);
    list.entities[0].surfaces[0].vertices[0].z = -7;
    EXPECT_EQ(original.surfaces[0].vertices[0].z, 3.0f);
}

}  // namespace
}  // namespace quorv
