/*
 * Checks both directions of STL geometry: merging loose triangle corners into shared vertices, and
 * writing indexed faces as binary triangles. The written file is read back as raw bytes and picked
 * apart by offset.
 */
#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <vector>

#include "helpers.h"
#include "io/stl.h"

using namespace Zandrel;
using namespace Zandrel::Testing;

TEST_CASE("merge_corners: one vertex per value in order of first appearance; -0 is 0, NaN is never equal") {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const std::vector<float> corners{1, 2, 3, 0, 0, 0, 1, 2, 3, -0.0f, 0, -0.0f, nan, 0, 0, nan, 0, 0};
    const IO::MergedCorners merged = IO::merge_corners({corners.data(), 6, 3});
    // Row 3 is (-0, 0, -0) and joins vertex 1; the two NaN rows are alike yet become vertices 2
    // and 3.
    CHECK(merged.index == std::vector<std::int32_t>{0, 1, 0, 1, 2, 3});
    REQUIRE(merged.positions.size() == 12);
    CHECK(bits(merged.positions[3]) == bits(0.0f));  // the first appearance is kept as it was
    CHECK(std::isnan(merged.positions[9]));
}

TEST_CASE("write_stl fans faces into 50-byte records with unit normals") {
    const std::vector<float> positions{0, 0, 0, 2, 0, 0, 2, 2, 0, 0, 2, 0};
    const std::vector<std::int64_t> offsets{0, 4, 6};
    const std::vector<std::int32_t> indices{0, 1, 2, 3, 0, 1};  // a quad, then a face of two
    ScratchFile file("fan.stl");
    IO::write_stl(file.path(), "header", {positions.data(), 4, 3}, {offsets.data(), 2, indices.data(), 6});
    const std::string bytes = file.text();
    // An 80-byte header, a 4-byte count and two records: the quad gives triangles 0 1 2 and 0 2 3,
    // and the face of two gives none.
    REQUIRE(bytes.size() == 84 + 2 * 50);
    CHECK(bytes.substr(0, 8) == "header  ");
    std::uint32_t count;
    std::memcpy(&count, bytes.data() + 80, 4);
    CHECK(count == 2);
    float second[12];
    // Twelve floats: the normal at 0, then corners at 3, 6 and 9.
    std::memcpy(second, bytes.data() + 84 + 50, sizeof second);
    CHECK(second[2] == 1.0f);  // +z
    CHECK(second[3 + 0] == 0.0f);
    CHECK(second[6 + 0] == 2.0f);  // corners 0, 2, 3
    CHECK(second[9 + 1] == 2.0f);

    // Index 7 is out of range for four vertices.
    const std::vector<std::int32_t> missing{0, 1, 7, 3, 0, 1};
    CHECK_THROWS_WITH_AS(
        IO::write_stl(file.path(), "", {positions.data(), 4, 3}, {offsets.data(), 2, missing.data(), 6}),
        "a face names a vertex that does not exist", std::invalid_argument);
}
