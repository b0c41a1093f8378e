/*
 * Packs a mesh into one byte buffer, unpacks it and demands the same mesh back, then damages the
 * bytes and expects a refusal. The buffer opens with four 64-bit words, among them the vertex
 * count, the face count and the byte width of a face size. That width grows with the largest face.
 */
#include <cstring>
#include <numeric>
#include <stdexcept>
#include <vector>

#include "geometry/packing.h"
#include "helpers.h"

using namespace Zandrel;
using namespace Zandrel::Testing;

namespace {

// The size is worked out first because pack_into writes into a buffer the caller has already
// allocated, and it takes the same PackedSize.
std::vector<std::uint8_t> packed(const Mesh& m) {
    const Geometry::PackedSize size = Geometry::packed_size(m);
    std::vector<std::uint8_t> out(size.bytes);
    Geometry::pack_into(m, size, out.data());
    return out;
}

}  // namespace

TEST_CASE("a packed mesh unpacks bit for bit, whatever the width of its face sizes") {
    for (std::size_t largest : {std::size_t{4}, std::size_t{300}, std::size_t{70000}}) {
        CAPTURE(largest);
        auto owner = cube();
        Mesh& m = *owner;
        std::vector<std::int32_t> ring(largest);
        std::iota(ring.begin(), ring.end(), 0);
        for (auto& i : ring) {
            // Wraps the ring onto the cube's eight vertices, so a face of 70000 entries still
            // names only existing ones.
            i %= 8;
        }
        m.add_face(ring);
        m.add_face(nullptr, 0);
        m.vertices[1].position = Vec3{-0.0f, 1e-45f, -3e38f};
        const auto bytes = packed(m);
        const std::size_t width = largest <= 255 ? 1 : largest <= 65535 ? 2 : 4;
        CHECK(Geometry::packed_size(m).width == width);
        std::uint64_t header[4];
        std::memcpy(header, bytes.data(), sizeof header);
        CHECK(header[0] == 8);
        // Six cube faces, the ring and the empty face.
        CHECK(header[1] == 8);
        CHECK(header[3] == width);
        const auto back = Geometry::unpack("cube", bytes.data(), bytes.size());
        check_same(*back, m);
    }
}

TEST_CASE("damaged packed bytes are refused, not read past") {
    auto owner = cube();
    auto bytes = packed(*owner);
    // 16 bytes cannot even hold the 32-byte header.
    CHECK_THROWS_WITH_AS(Geometry::unpack("x", bytes.data(), 16), "the pickled Mesh is damaged: too short",
                         std::invalid_argument);
    CHECK_THROWS_WITH_AS(Geometry::unpack("x", bytes.data(), bytes.size() - 1),
                         "the pickled Mesh is damaged: its length does not match its counts", std::invalid_argument);
    auto bad_width = bytes;
    // Byte 24 starts the fourth header word, the width, and 3 is not one of 1, 2 or 4.
    bad_width[24] = 3;
    CHECK_THROWS_WITH_AS(Geometry::unpack("x", bad_width.data(), bad_width.size()),
                         "the pickled Mesh is damaged: impossible counts", std::invalid_argument);
    auto bad_size = bytes;
    // Face sizes start at byte 424, after the header, 40 bytes for each of 8 vertices and 12 for
    // each of 6 faces. The buffer length stays right, so only the sum of the sizes can reveal the
    // change.
    bad_size[32 + 8 * 40 + 6 * 12] = 5;  // the first face claims five indices
    CHECK_THROWS_WITH_AS(Geometry::unpack("x", bad_size.data(), bad_size.size()),
                         "the pickled Mesh is damaged: its face sizes do not add up to its index count",
                         std::invalid_argument);
}
