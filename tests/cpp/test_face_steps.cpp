/*
 * Runs the steps behind the face edits one at a time on small meshes whose results can be worked
 * out by hand. extrude_step takes a face of the mesh, while translate_step and scale_step take a
 * ring of indices that need not belong to a face.
 */
#include "geometry/face_steps.h"
#include "helpers.h"

using namespace Zandrel;
using namespace Zandrel::Testing;

TEST_CASE("extrude_step copies the ring, joins each edge to its copy and moves the face") {
    auto owner = cube();
    Mesh& m = *owner;
    // Each ring entry adds one vertex copy and one side face, so four entries take the cube from 8
    // to 12 vertices and from 6 to 10 faces.
    m.reserve(m.vertices.size() + 4, m.faces.size() + 4);
    const Vec3 step{0.0f, 0.0f, 2.0f};
    Geometry::extrude_step(m, 1, step);  // the top face, {4, 5, 6, 7}
    REQUIRE(m.vertices.size() == 12);
    REQUIRE(m.faces.size() == 10);
    for (std::int32_t k = 0; k < 4; ++k) {
        const Core::Vertex& copy = m.vertices[static_cast<std::size_t>(8 + k)];
        CHECK(same(copy.position, m.vertices[static_cast<std::size_t>(4 + k)].position + step));
        CHECK(copy.index == 8 + k);
    }
    // The extruded face keeps its slot, 1, and now names the copies.
    CHECK(std::vector<std::int32_t>(m.faces[1].indices.begin(), m.faces[1].indices.end()) ==
          std::vector<std::int32_t>{8, 9, 10, 11});
    // Side k runs the old edge forward and the new one back.
    CHECK(std::vector<std::int32_t>(m.faces[6].indices.begin(), m.faces[6].indices.end()) ==
          std::vector<std::int32_t>{4, 5, 9, 8});
    // The last side wraps round: old edge 7 to 4, then back along the copies 8 and 11.
    CHECK(std::vector<std::int32_t>(m.faces[9].indices.begin(), m.faces[9].indices.end()) ==
          std::vector<std::int32_t>{7, 4, 8, 11});
}

TEST_CASE("extrude_step rewrites a ring longer than the inline storage in place") {
    auto owner = mesh_of({{0, 0, 0}, {1, 0, 0}, {2, 1, 0}, {1, 2, 0}, {0, 2, 0}, {-1, 1, 0}}, {{0, 1, 2, 3, 4, 5}});
    Mesh& m = *owner;
    m.reserve(12, 7);
    Geometry::extrude_step(m, 0, Vec3{0.0f, 0.0f, 1.0f});
    CHECK(std::vector<std::int32_t>(m.faces[0].indices.begin(), m.faces[0].indices.end()) ==
          std::vector<std::int32_t>{6, 7, 8, 9, 10, 11});
    CHECK(std::vector<std::int32_t>(m.faces[6].indices.begin(), m.faces[6].indices.end()) ==
          std::vector<std::int32_t>{5, 0, 6, 11});
}

TEST_CASE("translate_step moves by entry: a repeated index twice, a missing one never") {
    auto owner = mesh_of({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {});
    Mesh& m = *owner;
    // Vertex 1 is named twice and ends at 1 + 0.5 + 0.5 = 2. Entries 7 and -1 name no vertex and
    // are passed over.
    const std::int32_t ring[] = {0, 1, 1, 7, -1};
    Geometry::translate_step(m, Core::IndexList(ring, 5), Vec3{0.5f, 0.0f, 0.0f});
    CHECK(m.vertices[0].position.x == 0.5f);
    CHECK(m.vertices[1].position.x == 2.0f);
    CHECK(m.vertices[2].position.x == 0.0f);
}

TEST_CASE("scale_step scales about the centre of the named entries, fixed before any move") {
    auto owner = mesh_of({{0, 0, 0}, {2, 0, 0}, {2, 2, 0}, {0, 2, 0}}, {});
    Mesh& m = *owner;
    // Entry 9 must not count in the mean: the centre is (4, 4, 0) / 4 = (1, 1, 0). Vertex 0 then
    // goes to 1 + (0 - 1) * 0.5 = 0.5 and vertex 2 to 1.5. A centre taken again after each move
    // would drift.
    const std::int32_t ring[] = {0, 1, 2, 3, 9};
    Geometry::scale_step(m, Core::IndexList(ring, 5), 0.5f);
    CHECK(same(m.vertices[0].position, Vec3{0.5f, 0.5f, 0.0f}));
    CHECK(same(m.vertices[2].position, Vec3{1.5f, 1.5f, 0.0f}));

    // With no entry naming a vertex there is no centre to divide out, and the mesh must stay as it
    // is.
    const std::int32_t nothing[] = {-3, 12};
    const auto before = copy_of(m);
    Geometry::scale_step(m, Core::IndexList(nothing, 2), 3.0f);
    check_same(m, *before);
}

TEST_CASE("ring_names_vertices") {
    const std::int32_t ok[] = {0, 2, 1};
    const std::int32_t past[] = {0, 3};
    const std::int32_t negative[] = {-1};
    CHECK(Geometry::ring_names_vertices(Core::IndexList(ok, 3), 3));
    CHECK_FALSE(Geometry::ring_names_vertices(Core::IndexList(past, 2), 3));
    CHECK_FALSE(Geometry::ring_names_vertices(Core::IndexList(negative, 1), 3));
    // An empty ring passes even when there are no vertices.
    CHECK(Geometry::ring_names_vertices(Core::IndexList(), 0));
}
