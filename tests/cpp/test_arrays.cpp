/*
 * Takes a mesh apart into flat arrays and builds it again, comparing floats by their bits.
 * array_sizes gives the lengths, copy_out fills arrays of those lengths, and build_mesh reads them
 * back through pointers and counts. The other cases cover offsets that build_mesh rejects and
 * set_positions, which edits a mesh in place.
 */
#include <stdexcept>
#include <vector>

#include "geometry/arrays.h"
#include "helpers.h"

using namespace Zandrel;
using namespace Zandrel::Testing;

TEST_CASE("copy_out and build_mesh give a mesh back bit for bit") {
    // The faces hold 4, 0, 7 and 2 entries, 13 in all, with an empty ring, repeated indices and an
    // index 9 that names no vertex.
    auto owner = mesh_of({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {-0.0f, 1e-45f, 3e38f}},
                         {{0, 1, 2, 3}, {}, {4, 0, 1, 2, 3, 4, 0}, {2, 9}}, "odd");
    Mesh& m = *owner;
    // Set by hand, so that a build_mesh which renumbered vertices or recomputed normals instead of
    // taking the given arrays would fail check_same.
    m.vertices[2].uv = Vec3{0.25f, 0.5f, 1.0f};
    m.vertices[3].index = 77;
    m.faces[3].normal = Vec3{1.0f, 2.0f, 3.0f};

    const Geometry::ArraySizes sizes = Geometry::array_sizes(m);
    CHECK(sizes.vertices == 5);
    CHECK(sizes.faces == 4);
    CHECK(sizes.corners == 13);
    std::vector<float> positions(15), normals(15), uvs(15), face_normals(12);
    std::vector<std::int32_t> vertex_indices(5), face_indices(13);
    std::vector<std::int64_t> face_offsets(5);
    Geometry::copy_out(m, sizes,
                       {positions.data(), normals.data(), uvs.data(), vertex_indices.data(), face_normals.data(),
                        face_offsets.data(), face_indices.data()});
    // Face f owns the entries from offset f up to offset f + 1. The sums run 0, 4, 4 + 0 = 4, 4 +
    // 7 = 11, 11 + 2 = 13, so two equal neighbours mark the empty face.
    CHECK(face_offsets == std::vector<std::int64_t>{0, 4, 4, 11, 13});

    const auto rebuilt =
        Geometry::build_mesh("odd", {positions.data(), 5, face_offsets.data(), 4, face_indices.data(), 13,
                                     normals.data(), uvs.data(), vertex_indices.data(), face_normals.data()});
    check_same(*rebuilt, m);

    // Without normals they are computed as calculate_normals does.
    const auto computed = Geometry::build_mesh("odd", {positions.data(), 5, face_offsets.data(), 4, face_indices.data(),
                                                       13, nullptr, uvs.data(), vertex_indices.data(), nullptr});
    // The normal {1, 2, 3} was not passed for computed, and calculate_normals would leave it in m,
    // hence the reset.
    m.faces[3].normal = Vec3{0.0f, 0.0f, 0.0f};  // a face of two entries keeps the zero it was built with
    m.calculate_normals();
    check_same(*computed, m);
}

TEST_CASE("face offsets that do not describe the indices are refused, naming the fault") {
    const float position[3] = {0, 0, 0};
    const std::int32_t indices[3] = {0, 0, 0};
    struct Case {
        std::vector<std::int64_t> offsets;
        const char* message;
    };
    const Case cases[] = {
        {{1, 3}, "faces: the offsets must start at 0, not 1"},
        {{0, 2, 1, 3}, "faces: the offsets must not decrease, but offset 2 (1) is less than offset 1 (2)"},
        {{0, 2}, "faces: the last offset (2) must equal the number of indices (3)"},
    };
    for (const Case& c : cases) {
        CAPTURE(c.message);
        // There is one offset more than there are faces: {0, 2, 1, 3} describes three.
        const std::size_t faces = c.offsets.size() - 1;
        CHECK_THROWS_WITH_AS(Geometry::build_mesh("bad", {position, 1, c.offsets.data(), faces, indices, 3, nullptr,
                                                          nullptr, nullptr, nullptr}),
                             c.message, std::invalid_argument);
    }
}

TEST_CASE("set_positions overwrites positions only") {
    auto owner = cube();
    Mesh& m = *owner;
    const auto before = copy_of(m);
    // The cube's coordinates are 0 or 1, so a position left unwritten would show.
    std::vector<float> positions(3 * m.vertices.size(), 2.5f);
    Geometry::set_positions(m, positions.data());
    for (std::size_t i = 0; i < m.vertices.size(); ++i) {
        CHECK(same(m.vertices[i].position, Vec3{2.5f, 2.5f, 2.5f}));
        CHECK(same(m.vertices[i].normal, before->vertices[i].normal));
    }
}
