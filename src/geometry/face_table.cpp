#include "geometry/face_table.h"

#include <algorithm>
#include <limits>
#include <stdexcept>
#include <string>

#include "core/growth.h"

namespace Zandrel::Geometry {

namespace {

//! Throw std::invalid_argument if face f (ring) has fewer than three corners
//! or a corner naming no vertex; the first of the two that applies.
void check_face(const Core::IndexList& ring, std::size_t f, std::size_t vertex_total) {
    if (ring.size() < 3) {
        throw std::invalid_argument("mesh: face " + std::to_string(f) + " has " + std::to_string(ring.size()) +
                                    " corners; every face needs at least 3");
    }
    for (std::int32_t i : ring) {
        if (!Core::detail::names_vertex(i, vertex_total)) {
            throw std::invalid_argument("mesh: face " + std::to_string(f) + " names vertex " + std::to_string(i) +
                                        ", but the mesh has " + std::to_string(vertex_total) + " vertices");
        }
    }
}

}  // namespace

// The corners are checked in the flat copy, a plain pass over one array,
// rather than face by face in the mesh's records; the error is still the one
// for the lowest face that is too short or names a missing vertex.
FaceTable face_table(const Core::Mesh& mesh, const char* operation) {
    const std::size_t vertex_total = mesh.vertices.size();
    const std::size_t face_total = mesh.faces.size();
    FaceTable table;
    table.offsets = Scratch<std::int64_t>(face_total + 1);
    std::size_t corner_total = 0;
    std::size_t first_short = face_total;
    for (std::size_t f = 0; f < face_total; ++f) {
        table.offsets[f] = static_cast<std::int64_t>(corner_total);
        const std::size_t count = mesh.faces[f].indices.size();
        if (count < 3 && first_short == face_total) {
            first_short = f;
        }
        corner_total += count;
    }
    table.offsets[face_total] = static_cast<std::int64_t>(corner_total);
    // Corners are numbered with 32 bits in the edge table. Bad faces are
    // reported first, as for any other mesh.
    if (corner_total > std::numeric_limits<std::uint32_t>::max()) {
        for (std::size_t f = 0; f < face_total; ++f) {
            check_face(mesh.faces[f].indices, f, vertex_total);
        }
        throw std::overflow_error(std::string(operation) + ": the mesh has more face corners (" +
                                  std::to_string(corner_total) + ") than this operation can number");
    }
    table.corners = Scratch<std::int32_t>(corner_total);
    std::int32_t* out = table.corners.data();
    for (std::size_t f = 0; f < face_total; ++f) {
        const Core::IndexList& ring = mesh.faces[f].indices;
        out = std::copy(ring.begin(), ring.end(), out);
    }
    const std::int32_t* corners = table.corners.data();
    std::size_t bad = 0;
    while (bad < corner_total && Core::detail::names_vertex(corners[bad], vertex_total)) {
        ++bad;
    }
    std::size_t bad_face = face_total;
    if (bad < corner_total) {
        const std::int64_t* offsets = table.offsets.data();
        bad_face = static_cast<std::size_t>(
            std::upper_bound(offsets, offsets + face_total + 1, static_cast<std::int64_t>(bad)) - offsets - 1);
    }
    const std::size_t first_bad = std::min(first_short, bad_face);
    if (first_bad < face_total) {
        check_face(mesh.faces[first_bad].indices, first_bad, vertex_total);
    }
    return table;
}

namespace {

//! Call visit(c, a, b) for the half-edge a -> b of every corner c, in corner order.
// The last corner of each face is taken apart, so that the loop over the
// others has no test for the wrap.
template <typename Visit>
void for_each_half_edge(const FaceTable& faces, Visit visit) {
    const std::int32_t* corners = faces.corners.data();
    const std::size_t face_total = faces.face_count();
    for (std::size_t f = 0; f < face_total; ++f) {
        const auto first = static_cast<std::size_t>(faces.offsets[f]);
        const auto last = static_cast<std::size_t>(faces.offsets[f + 1]) - 1;
        for (std::size_t c = first; c < last; ++c) {
            visit(c, corners[c], corners[c + 1]);
        }
        visit(last, corners[last], corners[first]);
    }
}

}  // namespace

// Half-edges are filed under their lower vertex by a counting sort; the
// half-edges of one edge then sit in the same short run and are matched by a
// scan of it. A run is as long as its vertex has edges to higher vertices,
// which can be large (a fan's centre): long runs are sorted instead.
// The counts are kept two places up, so that after the prefix sum start[v + 1]
// is where vertex v's run begins and can serve as its fill cursor: once every
// half-edge is filed, start[v] and start[v + 1] bound the run of v.
EdgeTable edge_table(const FaceTable& faces, std::size_t vertex_total) {
    const std::size_t corner_total = faces.corner_count();

    Scratch<std::uint32_t> start(vertex_total + 2, 0u);
    for_each_half_edge(faces, [&](std::size_t, std::int32_t a, std::int32_t b) {
        ++start[static_cast<std::size_t>(std::min(a, b)) + 2];
    });
    for (std::size_t v = 2; v <= vertex_total + 1; ++v) {
        start[v] += start[v - 1];
    }
    // Each filed half-edge: its higher vertex, and the corner it starts at.
    struct Filed {
        std::int32_t first;
        std::uint32_t second;
        bool operator<(const Filed& other) const {
            return first != other.first ? first < other.first : second < other.second;
        }
    };
    Scratch<Filed> filed(corner_total);
    for_each_half_edge(faces, [&](std::size_t c, std::int32_t a, std::int32_t b) {
        filed[start[static_cast<std::size_t>(std::min(a, b)) + 1]++] = {std::max(a, b), static_cast<std::uint32_t>(c)};
    });

    EdgeTable table;
    table.edge_of = Scratch<std::int32_t>(corner_total);
    table.ends = Scratch<std::int32_t>::with_room(2 * corner_total);  // at most one edge per half-edge
    table.uses = Scratch<std::uint32_t>::with_room(corner_total);
    // A short run is matched against the edges it has started so far, kept
    // here with their numbers; a long one is sorted, and each half-edge then
    // follows the one before it.
    constexpr std::size_t scan_limit = 16;
    std::int32_t run_other[scan_limit];
    std::int32_t run_edge[scan_limit];
    auto start_edge = [&](std::size_t v, std::int32_t other, std::uint32_t corner) {
        const auto e = static_cast<std::int32_t>(table.uses.size());
        table.edge_of[corner] = e;
        table.ends.push_back(static_cast<std::int32_t>(v));
        table.ends.push_back(other);
        table.uses.push_back(1);
        return e;
    };
    auto join_edge = [&](std::int32_t e, std::uint32_t corner) {
        table.edge_of[corner] = e;
        ++table.uses[static_cast<std::size_t>(e)];
    };
    for (std::size_t v = 0; v < vertex_total; ++v) {
        const std::size_t lo = start[v];
        const std::size_t hi = start[v + 1];
        if (hi - lo > scan_limit) {
            std::sort(filed.begin() + lo, filed.begin() + hi);
            std::int32_t e = -1;
            for (std::size_t j = lo; j < hi; ++j) {
                if (j > lo && filed[j - 1].first == filed[j].first) {
                    join_edge(e, filed[j].second);
                } else {
                    e = start_edge(v, filed[j].first, filed[j].second);
                }
            }
            continue;
        }
        std::size_t started = 0;
        for (std::size_t j = lo; j < hi; ++j) {
            const std::int32_t other = filed[j].first;
            std::size_t k = 0;
            while (k < started && run_other[k] != other) {
                ++k;
            }
            if (k < started) {
                join_edge(run_edge[k], filed[j].second);
            } else {
                run_other[started] = other;
                run_edge[started++] = start_edge(v, other, filed[j].second);
            }
        }
    }
    return table;
}

Math::Vector3<double> newell_normal(const Core::Vertex* vertices, const std::int32_t* ring, std::size_t count) {
    Math::Vector3<double> n{0.0, 0.0, 0.0};
    for (std::size_t i = 0; i < count; ++i) {
        const Core::Vec3& p = vertices[ring[i]].position;
        const Core::Vec3& q = vertices[ring[i + 1 == count ? 0 : i + 1]].position;
        const double px = p.x, py = p.y, pz = p.z, qx = q.x, qy = q.y, qz = q.z;
        n.x += (py - qy) * (pz + qz);
        n.y += (pz - qz) * (px + qx);
        n.z += (px - qx) * (py + qy);
    }
    return n;
}

}  // namespace Zandrel::Geometry
