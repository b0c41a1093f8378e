#include "io/stl.h"

#include <climits>
#include <cmath>
#include <cstring>
#include <stdexcept>

#include "io/writer.h"

namespace Zandrel::IO {

// Binary STL: an 80-byte header, the triangle count, then per triangle its unit
// normal, three corners and a zero attribute word (50 bytes, unaligned, which
// is why NumPy's record arrays are slow at it). Faces are fanned from their
// first index; faces of fewer than three indices give no triangle.
void write_stl(const std::string& path, std::string_view header, const FloatTable& positions, const FaceTable& faces) {
    if (positions.cols != 3) {
        throw std::invalid_argument("positions must have shape (V, 3)");
    }
    check_faces(faces);
    const std::int64_t* off = faces.offsets;
    const std::int32_t* idx = faces.indices;
    std::uint64_t triangles = 0;
    for (std::size_t f = 0; f < faces.faces; ++f) {
        const std::int64_t k = faces.size_of(f);
        triangles += k >= 3 ? static_cast<std::uint64_t>(k - 2) : 0;
    }
    if (triangles > 0xFFFFFFFFull) {
        throw std::invalid_argument("more triangles than binary STL can count (2**32 - 1)");
    }
    for (std::size_t j = 0; j < faces.index_count; ++j) {
        if (idx[j] < 0 || static_cast<std::size_t>(idx[j]) >= positions.rows) {
            throw std::invalid_argument("a face names a vertex that does not exist");
        }
    }
    Writer w(path);
    std::string head(header.substr(0, 80));
    head.resize(80, ' ');
    w.text(head);
    char* p = w.reserve();
    const auto count = static_cast<std::uint32_t>(triangles);
    std::memcpy(p, &count, 4);  // little-endian hosts only, as everywhere the module is built
    w.commit(p + 4);
    auto corner = [&positions](std::int32_t i) { return positions.row(static_cast<std::size_t>(i)); };
    for (std::size_t f = 0; f < faces.faces; ++f) {
        const std::int64_t first = off[f];
        for (std::int64_t j = first + 1; j + 1 < off[f + 1]; ++j) {
            const float* a = corner(idx[first]);
            const float* b = corner(idx[j]);
            const float* c = corner(idx[j + 1]);
            float e1[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
            float e2[3] = {c[0] - a[0], c[1] - a[1], c[2] - a[2]};
            float record[12] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2],
                                e1[0] * e2[1] - e1[1] * e2[0]};
            const float length = std::sqrt(record[0] * record[0] + record[1] * record[1] + record[2] * record[2]);
            for (int k = 0; k < 3; ++k) {
                record[k] = length > 0.0f ? record[k] / length : 0.0f;
                record[3 + k] = a[k];
                record[6 + k] = b[k];
                record[9 + k] = c[k];
            }
            p = w.reserve();
            std::memcpy(p, record, sizeof record);
            p[48] = 0;
            p[49] = 0;
            w.commit(p + 50);
        }
    }
    w.close();
}

// STL repeats every corner: one vertex per distinct position, numbered in order
// of first appearance, and each corner's vertex. Positions are compared by
// value (0.0 and -0.0 are one vertex; a NaN equals nothing, so each is its own).
// An open-addressing hash table does in one pass what sorting does in several.
MergedCorners merge_corners(const FloatTable& corners) {
    if (corners.cols != 3) {
        throw std::invalid_argument("corners must have shape (N, 3)");
    }
    const std::size_t n = corners.rows;
    if (n > INT32_MAX) {
        throw std::invalid_argument("more corners than 32-bit indices can number");
    }
    const float* c = corners.values;
    std::size_t slots = 16;
    while (slots < 2 * n) {
        slots <<= 1;
    }
    std::vector<std::int32_t> table(slots, -1);
    MergedCorners out;
    std::vector<float>& unique = out.positions;
    unique.reserve(n);  // at most one per corner; usually a sixth
    std::vector<std::int32_t>& index = out.index;
    index.resize(n);
    const std::size_t mask = slots - 1;
    for (std::size_t i = 0; i < n; ++i) {
        const float x = c[3 * i] + 0.0f, y = c[3 * i + 1] + 0.0f, z = c[3 * i + 2] + 0.0f;  // -0 becomes +0
        std::uint32_t bx, by, bz;
        std::memcpy(&bx, &x, 4);
        std::memcpy(&by, &y, 4);
        std::memcpy(&bz, &z, 4);
        std::uint64_t h = bx * 0x9E3779B97F4A7C15ull ^ by * 0xC2B2AE3D27D4EB4Full ^ bz * 0x165667B19E3779F9ull;
        h ^= h >> 29;
        std::size_t slot = static_cast<std::size_t>(h) & mask;
        for (;;) {
            const std::int32_t v = table[slot];
            if (v < 0) {
                const auto id = static_cast<std::int32_t>(unique.size() / 3);
                table[slot] = id;
                unique.insert(unique.end(), {c[3 * i], c[3 * i + 1], c[3 * i + 2]});
                index[i] = id;
                break;
            }
            const float* u = unique.data() + 3 * static_cast<std::size_t>(v);
            if (u[0] == x && u[1] == y && u[2] == z) {
                index[i] = v;
                break;
            }
            slot = (slot + 1) & mask;
        }
    }
    unique.shrink_to_fit();
    return out;
}

}  // namespace Zandrel::IO
