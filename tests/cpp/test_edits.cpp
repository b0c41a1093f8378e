/*
 * Holds the batch edits to the results of the single-face Mesh methods, then checks flip,
 * triangulate and make_room. For a batch, two copies of one start mesh are edited, one by the
 * batch call and one by a loop of single calls, and check_same compares them bit for bit. The
 * random entries and amounts come from seeded generators, so a failing seed can be run again.
 */
#include <random>
#include <stdexcept>
#include <vector>

#include "geometry/edits.h"
#include "helpers.h"
#include "primitives/primitives.h"

using namespace Zandrel;
using namespace Zandrel::Testing;

namespace {

//! A sphere with some faces extruded already (side faces, longer rings past the end).
std::unique_ptr<Mesh> busy_mesh() {
    auto m = Core::create_sphere(1.0f, 8, 6);
    m->extrude_face(3, 0.25f);
    m->scale_face(5, 1.5f);
    return m;
}

//! Face entries that include ones naming no face, repeats and faces the batch itself adds.
std::vector<std::int64_t> entries(std::size_t count, std::int64_t face_total, unsigned seed) {
    std::mt19937 rng(seed);
    // Both ends are included. With 100 faces the range is -2 to 120: -2 and -1 name nothing, while
    // 100 names a face only once an earlier extrusion in the same batch has added it.
    std::uniform_int_distribution<std::int64_t> pick(-2, face_total + 20);
    std::vector<std::int64_t> out(count);
    for (auto& e : out) {
        e = pick(rng);
    }
    return out;
}

//! CHECK that batch(mesh) gives what single(mesh, face, e) gives for each entry e that names a face, in order.
template <typename Named, typename Batch, typename Single>
void check_batch(const Mesh& start, const std::vector<std::int64_t>& faces, Named named, Batch batch, Single single) {
    auto batched = copy_of(start);
    batch(*batched);
    auto one_by_one = copy_of(start);
    for (std::size_t e = 0; e < faces.size(); ++e) {
        // The filter does not look at the face count. An index past the end still reaches the
        // single call, which meets the mesh as the earlier entries left it, just as the batch
        // must.
        if (named(e)) {
            single(*one_by_one, static_cast<std::int32_t>(faces[e]), e);
        }
    }
    check_same(*batched, *one_by_one);
}

}  // namespace

TEST_CASE("a batch edit gives what the single-face calls give, entry by entry") {
    for (unsigned seed = 1; seed <= 5; ++seed) {
        CAPTURE(seed);
        const auto start = busy_mesh();
        const auto faces = entries(40, static_cast<std::int64_t>(start->faces.size()), seed);
        // Translation reads three floats per entry and the other edits one, so all can share this
        // array: entry 5 translates by amounts 15 to 17 but extrudes or scales by amount 5.
        std::vector<float> amounts(3 * faces.size());
        std::mt19937 rng(seed);
        std::uniform_real_distribution<float> amount(-1.0f, 1.0f);
        for (float& a : amounts) {
            a = amount(rng);
        }
        // The upper bound keeps the cast to a 32-bit index in check_batch from changing the value.
        auto named = [&](std::size_t e) { return faces[e] >= 0 && faces[e] < INT32_MAX; };
        SUBCASE("extrude") {
            check_batch(
                *start, faces, named,
                [&](Mesh& m) { Geometry::extrude_faces(m, faces.data(), amounts.data(), faces.size()); },
                [&](Mesh& m, std::int32_t f, std::size_t e) { m.extrude_face(f, amounts[e]); });
        }
        SUBCASE("translate") {
            check_batch(
                *start, faces, named,
                [&](Mesh& m) { Geometry::translate_faces(m, faces.data(), amounts.data(), faces.size()); },
                [&](Mesh& m, std::int32_t f, std::size_t e) {
                    m.translate_face(f, Vec3{amounts[3 * e], amounts[3 * e + 1], amounts[3 * e + 2]});
                });
        }
        SUBCASE("scale") {
            check_batch(
                *start, faces, named,
                [&](Mesh& m) { Geometry::scale_faces(m, faces.data(), amounts.data(), faces.size()); },
                [&](Mesh& m, std::int32_t f, std::size_t e) { m.scale_face(f, amounts[e]); });
        }
    }
}

TEST_CASE("a batch naming no face changes nothing, normals included") {
    auto owner = busy_mesh();
    Mesh& m = *owner;
    m.faces[0].normal = Vec3{9.0f, 9.0f, 9.0f};  // a pass would overwrite it
    const auto before = copy_of(m);
    const std::int64_t faces[] = {-1, 100000};
    // Two entries of three floats, the most that a call below reads; that call is translate_faces.
    const float amounts[] = {1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f};
    Geometry::extrude_faces(m, faces, amounts, 2);
    Geometry::scale_faces(m, faces, amounts, 2);
    Geometry::translate_faces(m, faces, amounts, 2);
    check_same(m, *before);
}

TEST_CASE("flip twice gives the mesh back") {
    auto owner = busy_mesh();
    Mesh& m = *owner;
    const auto before = copy_of(m);
    Geometry::flip(m);
    // Without this check a flip that did nothing would pass, since the round trip alone cannot
    // tell.
    CHECK(m.faces[0].indices[0] == before->faces[0].indices[before->faces[0].indices.size() - 1]);
    Geometry::flip(m);
    check_same(m, *before);
}

TEST_CASE("triangulate fans each face from its first entry and drops faces of fewer than three") {
    // A face of n entries gives n - 2 triangles: 3 from the first, none from the second, 1 from
    // the third, so 4 in all.
    auto owner = mesh_of({{0, 0, 0}, {1, 0, 0}, {2, 1, 0}, {1, 2, 0}, {0, 2, 0}}, {{0, 1, 2, 3, 4}, {0, 1}, {2, 3, 4}});
    const Mesh& m = *owner;
    const auto t = Geometry::triangulate(m);
    REQUIRE(t->faces.size() == 4);
    const std::vector<std::vector<std::int32_t>> expected{{0, 1, 2}, {0, 2, 3}, {0, 3, 4}, {2, 3, 4}};
    for (std::size_t f = 0; f < 4; ++f) {
        CHECK(std::vector<std::int32_t>(t->faces[f].indices.begin(), t->faces[f].indices.end()) == expected[f]);
    }
    CHECK(t->vertices.size() == m.vertices.size());
    CHECK(t->name == m.name);
}

TEST_CASE("make_room refuses more elements than a 32-bit index names, before touching the mesh") {
    auto owner = cube();
    Mesh& m = *owner;
    // The largest signed 32-bit value is 2^31 - 1, so this count is one too many.
    CHECK_THROWS_AS(Geometry::make_room(m, std::size_t{1} << 31, 0, "test"), std::overflow_error);
    // The counts are totals, not additions: the message names 2^32 itself, without the cube's own
    // 6 faces. Cut to 32 bits, that total would become 0 and seem to fit.
    CHECK_THROWS_WITH(Geometry::make_room(m, 8, std::size_t{1} << 32, "test"),
                      doctest::Contains("test would give the mesh 4294967296 faces"));
    CHECK(m.vertices.size() == 8);
}
