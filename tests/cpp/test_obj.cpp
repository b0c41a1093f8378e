/*
 * Feeds OBJ text to read_obj and checks the flat tables it returns, then sends tables through
 * write_obj and a scratch file and back. Indices in the text count from 1, or backwards from the
 * latest record if negative, while the tables count from 0. The second argument of read_obj
 * decides whether a face naming a missing record is an error. Corners that give one vertex
 * different uvs or normals make the reader copy that vertex.
 */
#include <string>
#include <vector>

#include "helpers.h"
#include "io/errors.h"
#include "io/obj.h"

using namespace Zandrel;
using namespace Zandrel::Testing;

TEST_CASE("read_obj: records, relative indices, a short vt and the first object name") {
    const std::string text =
        "# comment\n"
        "o  first one  \n"
        "o second\n"
        "v 0 0 0\nv 1 0 0\nv +1 1 0 # trailing\n"
        "vt 0.5 0.25\n"
        "vn 0 0 1\n"
        "g group\n"
        "f 1/1/1 -2/1/1 3//1\n"
        "f 1 2 3 1\n";
    // Corner -2 is read when three vertices exist, so it means the second of them, stored as 1.
    // The name loses its outer spaces, and the second o record does not replace it.
    const IO::ObjData obj = IO::read_obj(text, true);
    CHECK(obj.name == "first one");
    CHECK(obj.face_offsets == std::vector<std::int64_t>{0, 3, 7});
    // The second face's corners name no uv or normal, unlike the first's: each of its
    // vertices is copied, the copies numbered 3, 4, 5 after the file's three.
    CHECK(obj.face_indices == std::vector<std::int32_t>{0, 1, 2, 3, 4, 5, 3});
    CHECK(obj.positions == std::vector<float>{0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 0, 0, 1, 0, 0, 1, 1, 0});
    CHECK(obj.per_vertex_uvs);
    CHECK(obj.per_vertex_normals);
    // One row per vertex, copies included. The two-number vt gets a third 0, and vertex 3, whose
    // corner 3//1 leaves the uv out, gets a row of zeros, as do the three copies.
    CHECK(obj.uvs == std::vector<float>{0.5f, 0.25f, 0, 0.5f, 0.25f, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    CHECK(obj.normals == std::vector<float>{0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    CHECK(obj.skipped == std::vector<std::pair<std::string, std::int64_t>>{{"g", 1}});
}

TEST_CASE("read_obj keeps the vt and vn records as they are when no corner names one") {
    const IO::ObjData obj = IO::read_obj("v 0 0 0\nv 1 0 0\nv 0 1 0\nvt 0 1\nf 1 2 3\n", true);
    // The single vt row does not match the three vertices, so a caller must look at this flag
    // before pairing rows with vertices.
    CHECK(!obj.per_vertex_uvs);
    CHECK(!obj.per_vertex_normals);
    CHECK(obj.uvs == std::vector<float>{0, 1, 0});
    CHECK(obj.face_indices == std::vector<std::int32_t>{0, 1, 2});
}

TEST_CASE("read_obj reports the line of what it cannot read") {
    check_parse_errors(
        [](const char* text) { return IO::read_obj(text, true); },
        {
            {"v 0 0 0\nv 1 x 0\n", "line 2: expected a number for a vertex coordinate, found 'x'"},
            {"v 0 0 0\n\nf 1 2 3\nv 1 1 1\n", "line 3: face names vertex 3 but the file has 2"},
            {"v 0 0 0\nf 1 0\n", "line 2: vertex index 0 names no vertex (there are 1 so far)"},
            {"v 0 0 0\nf 1/x\n", "line 2: expected an integer for a face's texture coordinate, found 'x'"},
            {"v 0 0 0\nf 1a\n", "line 2: malformed face corner 'a'"},
        });
    // Unchecked, a face may name what does not exist; missing records are dropped.
    const IO::ObjData loose = IO::read_obj("v 0 0 0\nf 1/4 5 1\n", false);
    // Vertex 5 stays as index 4 though there is one vertex. The missing uv 4 is dropped, which
    // leaves both corners of vertex 1 alike, so no copy is made.
    CHECK(loose.face_indices == std::vector<std::int32_t>{0, 4, 0});
    CHECK(loose.uvs == std::vector<float>{0, 0, 0});
}

TEST_CASE("write_obj then read_obj gives every float back bit for bit") {
    const std::vector<float> positions{0.1f, -0.0f, 1e-45f, 3.4028235e38f, -1.17549435e-38f, 1.0f / 3.0f};
    const std::vector<float> uvs{0.5f, 0.25f, 0.125f, 1e-7f, 2.0f, 0.0f};
    const std::vector<float> normals{0, 0, 1, 0, 1, 0};
    // The second face is empty. It is written as a bare f line and must come back as an equal pair
    // of offsets.
    const std::vector<std::int64_t> offsets{0, 3, 3};
    const std::vector<std::int32_t> indices{0, 1, 0};
    ScratchFile file("round.obj");
    // Each table is a pointer, a row count and a column count, in the order positions, colors,
    // uvs, normals. A null table with zero rows is left out of the output.
    IO::write_obj(file.path(), "# header\n", {positions.data(), 2, 3}, {nullptr, 0, 0}, {uvs.data(), 2, 3},
                  {normals.data(), 2, 3}, {offsets.data(), 2, indices.data(), 3});
    const std::string text = file.text();
    CHECK(text.rfind("# header\nv 0.1 -0 1e-45\n", 0) == 0);
    CHECK(text.find("f 1/1/1 2/2/2 1/1/1\nf\n") != std::string::npos);
    const IO::ObjData back = IO::read_obj(text, true);
    REQUIRE(back.positions.size() == positions.size());
    for (std::size_t i = 0; i < positions.size(); ++i) {
        // Plain == would take -0.0 and 0.0 for the same value.
        CHECK(bits(back.positions[i]) == bits(positions[i]));
    }
    CHECK(back.uvs == uvs);
    CHECK(back.face_offsets == offsets);
}

TEST_CASE("split_corners copies a vertex once per further (uv, normal) pair its corners name") {
    // Two triangles sharing the edge 1-2; across it vertex 1 has uv 1 on one side and 3 on the other.
    const IO::ObjData obj = IO::read_obj(
        "v 0 0 0\nv 1 0 0\nv 0 1 0\nv 1 1 0 0 0 1\n"
        "vt 0 0\nvt 1 0\nvt 0 1\nvt 0.5 0\n"
        "f 1/1 2/2 3/3\nf 2/4 4/2 3/3\nf 2/4 4/2 3/3\n",
        true);
    // Vertex 2 keeps index 1 for its first uv, 2. Its corner 2/4 needs a copy, which gets index 4,
    // after the file's four vertices. The third face names the same pair and reuses that copy.
    CHECK(obj.face_indices == std::vector<std::int32_t>{0, 1, 2, 4, 3, 2, 4, 3, 2});
    REQUIRE(obj.positions.size() == 15);
    CHECK(std::vector<float>(obj.positions.begin() + 12, obj.positions.end()) == std::vector<float>{1, 0, 0});
    CHECK(obj.per_vertex_uvs);
    CHECK(!obj.per_vertex_normals);
    CHECK(std::vector<float>(obj.uvs.begin() + 12, obj.uvs.end()) == std::vector<float>{0.5f, 0, 0});
    // The colour of vertex 4 is given, the others are unset; the copy of vertex 2 has its (unset) colour.
    REQUIRE(obj.colors.size() == 20);
    // Five rows of four channels: row 3 spans entries 12 to 15, and its last channel is unset
    // because the v record gives only three colour numbers. Row 4, from entry 16, is the copy.
    CHECK(obj.colors[12] == 0.0f);
    CHECK(obj.colors[14] == 1.0f);
    CHECK(std::isnan(obj.colors[15]));
    CHECK(std::isnan(obj.colors[16]));
}

TEST_CASE("write_obj refuses tables that do not match, before creating the file") {
    const std::vector<float> positions(6, 0.0f);
    // The last offset, 4, exceeds the three indices in all the calls below, yet the first two
    // report uvs and colors: those checks come before the one on offsets.
    const std::vector<std::int64_t> offsets{0, 4};
    const std::vector<std::int32_t> indices{0, 1, 0};
    ScratchFile file("refused.obj");
    CHECK_THROWS_WITH_AS(
        IO::write_obj(file.path(), "", {positions.data(), 2, 3}, {nullptr, 0, 0}, {positions.data(), 1, 3},
                      {nullptr, 0, 0}, {offsets.data(), 1, indices.data(), 3}),
        "uvs must have one row per vertex", std::invalid_argument);
    CHECK_THROWS_WITH_AS(IO::write_obj(file.path(), "", {positions.data(), 2, 3}, {positions.data(), 2, 2},
                                       {nullptr, 0, 0}, {nullptr, 0, 0}, {offsets.data(), 1, indices.data(), 3}),
                         "colors must have shape (V, 3) or (V, 4)", std::invalid_argument);
    CHECK_THROWS_WITH_AS(IO::write_obj(file.path(), "", {positions.data(), 2, 3}, {nullptr, 0, 0}, {nullptr, 0, 0},
                                       {nullptr, 0, 0}, {offsets.data(), 1, indices.data(), 3}),
                         "face offsets must start at 0 and end at the number of indices", std::invalid_argument);
    // text() also gives an empty string when the file cannot be opened.
    CHECK(file.text().empty());
}
