/*
 * Parses short OFF texts into positions, colours and faces, and checks both the tables and the
 * error messages. Faces come back as one flat index list plus offsets, where face f spans
 * offsets[f] to offsets[f + 1]. The last case sends data through a scratch file, so writer and
 * reader must agree to the bit.
 */
#include <cmath>
#include <string>
#include <vector>

#include "helpers.h"
#include "io/errors.h"
#include "io/off.h"

using namespace Zandrel;
using namespace Zandrel::Testing;

TEST_CASE("read_off: comments, blank lines and extra columns anywhere") {
    const IO::OffData off =
        IO::read_off("# made by hand\nCOFF\n\n3 2 0\n0 0 0 255 0 0\n1 0 0\n# c\n0 1 0\n3 0 1 2\n0\n", true);
    CHECK(off.positions == std::vector<float>{0, 0, 0, 1, 0, 0, 0, 1, 0});
    // The second face is the lone "0" row: it adds no indices, so its end repeats the 3.
    CHECK(off.face_offsets == std::vector<std::int64_t>{0, 3, 3});
    CHECK(off.face_indices == std::vector<std::int32_t>{0, 1, 2});
    // Vertices of a COFF file without a colour have every component unset.
    REQUIRE(off.colors.size() == 12);
    CHECK(off.colors[0] == 255.0f);
    // The first vertex gives 255 0 0 and no fourth component, so slot 3 stays NaN; slot 4 opens
    // the second vertex.
    CHECK(std::isnan(off.colors[3]));
    CHECK(std::isnan(off.colors[4]));
}

TEST_CASE("read_off reports the line of what it cannot read") {
    check_parse_errors(
        [](const char* text) { return IO::read_off(text, true); },
        {
            {"PLY\n", "line 1: not an OFF file: it starts with 'PLY'"},
            {"OFF BINARY\n", "line 1: binary OFF is not supported"},
            {"OFF\n-1 0 0\n", "line 2: vertex and face counts must lie between 0 and 2147483647"},
            {"OFF\n1 1 0\n0 0 0\n3 0 0\n", "line 4: face has 2 of its 3 indices"},
            {"OFF\n1 1 0\n0 0 0\n1 1\n", "line 4: face names vertex 1 but the file has 1 (numbered from 0)"},
            {"OFF\n2 0 0\n0 0 0\n", "line 4: unexpected end of file"},
        });
}

TEST_CASE("write_counted then read_off gives the table and faces back") {
    const std::vector<float> table{0.1f, -0.0f, 1e-45f, 3.4028235e38f, -1.17549435e-38f, 1.0f / 3.0f};
    std::vector<std::int32_t> indices(2000);
    for (std::size_t i = 0; i < indices.size(); ++i) {
        // Only vertices 0 and 1 exist, so the indices alternate between them.
        indices[i] = static_cast<std::int32_t>(i % 2);
    }
    const std::vector<std::int64_t> offsets{0, 0, 2000};
    ScratchFile file("round.off");
    IO::write_counted(file.path(), "OFF\n2 2 0\n", {table.data(), 2, 3}, {offsets.data(), 2, indices.data(), 2000},
                      {nullptr, 0, 0});
    const IO::OffData back = IO::read_off(file.text(), true);
    REQUIRE(back.positions.size() == 6);
    for (std::size_t i = 0; i < 6; ++i) {
        // Bits are compared because == would accept 0 for -0.
        CHECK(bits(back.positions[i]) == bits(table[i]));
    }
    CHECK(back.face_offsets == offsets);
    CHECK(back.face_indices == indices);
}
