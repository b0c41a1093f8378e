/*
 * Reverses chosen faces of a mesh, runs orient_outward, and compares the result with a copy taken
 * before the damage. The returned number is the count of faces turned, so it must match the number
 * reversed. Closed pieces end up facing outward, while an open piece has no outside and follows
 * one of its own faces.
 */
#include <algorithm>

#include "geometry/orientation.h"
#include "helpers.h"

using namespace Zandrel;
using namespace Zandrel::Testing;

namespace {

// Reversing the whole list is its own inverse, {1, 2, 5, 4} to {4, 5, 2, 1} and back, so a
// repaired face regains its first index too.
void reverse_face(Mesh& m, std::size_t f) { std::reverse(m.faces[f].indices.begin(), m.faces[f].indices.end()); }

}  // namespace

TEST_CASE("a closed mesh with some faces reversed is wound outward again") {
    auto owner = cube();
    Mesh& m = *owner;
    m.extrude_face(1, 0.5f);
    m.extrude_face(7, 0.25f);  // a side of the first extrusion
    const auto expected = copy_of(m);
    for (std::size_t f : {std::size_t{0}, std::size_t{5}, std::size_t{9}, m.faces.size() - 1}) {
        reverse_face(m, f);
    }
    // Runs while the four faces are still reversed, so orient_outward meets a mesh whose normals
    // were calculated from the wrong winding.
    m.calculate_normals();
    CHECK(Geometry::orient_outward(m) == 4);
    check_same(m, *expected);
}

TEST_CASE("a closed mesh turned inside out is turned back as a whole") {
    auto owner = cube();
    Mesh& m = *owner;
    const auto expected = copy_of(m);
    for (std::size_t f = 0; f < m.faces.size(); ++f) {
        reverse_face(m, f);
    }
    CHECK(Geometry::orient_outward(m) == 6);
    check_same(m, *expected);
    // A second run finds nothing left to turn.
    CHECK(Geometry::orient_outward(m) == 0);
}

TEST_CASE("an open piece follows its lowest face; faces that take no part stay as they are") {
    // Two quads sharing the edge 1-2, the second wound against the first, then
    // a face of two entries and one naming a missing vertex.
    auto owner = mesh_of({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {2, 0, 0}, {2, 1, 0}},
                         {{0, 1, 2, 3}, {1, 2, 5, 4}, {0, 1}, {0, 1, 9}});
    Mesh& m = *owner;
    CHECK(Geometry::orient_outward(m) == 1);
    CHECK(std::vector<std::int32_t>(m.faces[0].indices.begin(), m.faces[0].indices.end()) ==
          std::vector<std::int32_t>{0, 1, 2, 3});
    CHECK(std::vector<std::int32_t>(m.faces[1].indices.begin(), m.faces[1].indices.end()) ==
          std::vector<std::int32_t>{4, 5, 2, 1});
    // Face 3 runs 0 to 1 just as face 0 does, so it would have been turned had it taken part.
    CHECK(std::vector<std::int32_t>(m.faces[3].indices.begin(), m.faces[3].indices.end()) ==
          std::vector<std::int32_t>{0, 1, 9});
}

TEST_CASE("separate closed pieces are each turned outward") {
    auto first = cube();
    auto second = cube();
    Mesh& m = *first;
    m.join(*second, Vec3{3.0f, 0.0f, 0.0f});
    const auto expected = copy_of(m);
    for (std::size_t f = 6; f < 12; ++f) {
        reverse_face(m, f);  // the second cube inside out
    }
    reverse_face(m, 2);  // one face of the first
    // Six faces of the second cube plus face 2 of the first.
    CHECK(Geometry::orient_outward(m) == 7);
    check_same(m, *expected);
}
