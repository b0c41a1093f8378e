#include "geometry/subdivision.h"

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/growth.h"
#include "core/memory_budget.h"
#include "geometry/face_table.h"

namespace Zandrel::Geometry {

namespace {

using Core::Vec3;

//! The positions, texture coordinates and faces of one level.
struct Level {
    std::vector<Vec3> positions;
    std::vector<Vec3> uvs;
    FaceTable faces;
};

//! One level of Catmull–Clark subdivision of in, whose edges are edges, into out.
void subdivide_once(const Level& in, const EdgeTable& edges, Level& out) {
    const Vec3 zero{0.0f, 0.0f, 0.0f};
    const std::size_t vertex_total = in.positions.size();
    const std::size_t edge_total = edges.edge_count();
    const std::size_t face_total = in.faces.face_count();
    const std::size_t corner_total = in.faces.corner_count();
    const Vec3* p = in.positions.data();
    const Vec3* uv = in.uvs.data();
    const std::int32_t* corners = in.faces.corners.data();
    const std::int64_t* offsets = in.faces.offsets.data();
    const std::int32_t* edge_of = edges.edge_of.data();
    const std::int32_t* ends = edges.ends.data();

    const std::size_t edge_base = vertex_total;
    const std::size_t face_base = vertex_total + edge_total;
    out.positions.assign(face_base + face_total, zero);
    out.uvs.resize(face_base + face_total);
    Vec3* q = out.positions.data();
    Vec3* quv = out.uvs.data();

    // Per vertex: the sum of its faces' points, of its edges' midpoints and of
    // its neighbours along border edges, with their counts.
    std::vector<Vec3> face_sum(vertex_total, zero);
    std::vector<Vec3> mid_sum(vertex_total, zero);
    std::vector<Vec3> border_sum(vertex_total, zero);
    struct Counts {
        std::uint32_t faces;
        std::uint32_t edges;
        std::uint32_t borders;
    };
    std::vector<Counts> counts(vertex_total, Counts{0, 0, 0});

    // Face points; each is added to its corners' sums and to its edges' points,
    // which collect the two face points of an inner edge before they are finished.
    for (std::size_t f = 0; f < face_total; ++f) {
        const auto first = static_cast<std::size_t>(offsets[f]);
        const auto end = static_cast<std::size_t>(offsets[f + 1]);
        Vec3 sum = zero;
        Vec3 uv_sum = zero;
        for (std::size_t c = first; c < end; ++c) {
            sum = sum + p[corners[c]];
            uv_sum = uv_sum + uv[corners[c]];
        }
        const float inverse = 1.0f / static_cast<float>(end - first);
        const Vec3 point = sum * inverse;
        q[face_base + f] = point;
        quv[face_base + f] = uv_sum * inverse;
        for (std::size_t c = first; c < end; ++c) {
            const auto v = static_cast<std::size_t>(corners[c]);
            face_sum[v] = face_sum[v] + point;
            ++counts[v].faces;
            Vec3& e = q[edge_base + static_cast<std::size_t>(edge_of[c])];
            e = e + point;
        }
    }
    for (std::size_t e = 0; e < edge_total; ++e) {
        const auto a = static_cast<std::size_t>(ends[2 * e]);
        const auto b = static_cast<std::size_t>(ends[2 * e + 1]);
        const Vec3 ends_sum = p[a] + p[b];
        const Vec3 mid = ends_sum * 0.5f;
        Vec3& point = q[edge_base + e];
        point = edges.is_border(e) ? mid : (ends_sum + point) * 0.25f;
        quv[edge_base + e] = (uv[a] + uv[b]) * 0.5f;
        mid_sum[a] = mid_sum[a] + mid;
        mid_sum[b] = mid_sum[b] + mid;
        ++counts[a].edges;
        ++counts[b].edges;
        if (edges.is_border(e)) {
            border_sum[a] = border_sum[a] + p[b];
            border_sum[b] = border_sum[b] + p[a];
            ++counts[a].borders;
            ++counts[b].borders;
        }
    }
    for (std::size_t v = 0; v < vertex_total; ++v) {
        const Counts n = counts[v];
        quv[v] = uv[v];
        if (n.faces == 0) {
            q[v] = p[v];  // on no face
        } else if (n.borders == 0) {
            // (Q + 2R + (n - 3)P) / n with Q, R the means of the face points and edge midpoints.
            const auto valence = static_cast<float>(n.edges);
            const Vec3 face_mean = face_sum[v] * (1.0f / static_cast<float>(n.faces));
            const Vec3 mid_mean = mid_sum[v] * (1.0f / valence);
            q[v] = (face_mean + mid_mean * 2.0f + p[v] * (valence - 3.0f)) * (1.0f / valence);
        } else if (n.borders == 2 && n.edges > 2) {
            q[v] = (border_sum[v] + p[v] * 6.0f) * 0.125f;  // the cubic B-spline along the border
        } else {
            q[v] = p[v];  // a corner, the end of a border, or where borders meet
        }
    }

    // Face f's quad at corner c: the corner, its outgoing edge's point, the face
    // point, its incoming edge's point; the face's winding is kept.
    out.faces.offsets.resize(corner_total + 1);
    for (std::size_t i = 0; i <= corner_total; ++i) {
        out.faces.offsets[i] = static_cast<std::int64_t>(4 * i);
    }
    out.faces.corners.resize(4 * corner_total);
    std::int32_t* quad = out.faces.corners.data();
    for (std::size_t f = 0; f < face_total; ++f) {
        const auto first = static_cast<std::size_t>(offsets[f]);
        const auto end = static_cast<std::size_t>(offsets[f + 1]);
        const auto centre = static_cast<std::int32_t>(face_base + f);
        std::size_t previous = end - 1;
        for (std::size_t c = first; c < end; ++c) {
            quad[0] = corners[c];
            quad[1] = static_cast<std::int32_t>(edge_base) + edge_of[c];
            quad[2] = centre;
            quad[3] = static_cast<std::int32_t>(edge_base) + edge_of[previous];
            quad += 4;
            previous = c;
        }
    }
}

//! Refuse levels whose result passes the index range or the machine's memory.
// After one level of a mesh with V vertices, E edges, F faces and H corners
// there are V + E + F vertices, 2E + H edges, H faces and 4H corners.
void check_result_size(const Core::Mesh& mesh, std::uint64_t edge_total, std::uint64_t corner_total, int levels) {
    const auto limit = static_cast<std::uint64_t>(Core::max_elements);
    std::uint64_t vertex_total = mesh.vertices.size();
    std::uint64_t face_total = mesh.faces.size();
    for (int level = 0; level < levels; ++level) {
        if (corner_total > limit) {
            face_total = corner_total;  // the index range is already passed; nothing below can overflow
            break;
        }
        vertex_total += edge_total + face_total;
        face_total = corner_total;
        edge_total = 2 * edge_total + corner_total;
        corner_total *= 4;
        if (vertex_total > limit) {
            break;
        }
    }
    const std::size_t vertex_now = mesh.vertices.size();
    const std::size_t face_now = mesh.faces.size();
    if (vertex_total > vertex_now) {
        Core::detail::check_room(vertex_now, vertex_total - vertex_now, "subdivide", "vertices");
    }
    if (face_total > face_now) {
        Core::detail::check_room(face_now, face_total - face_now, "subdivide", "faces");
    }
    Core::check_memory_budget(Core::mesh_record_bytes(vertex_total, face_total), "subdivide");
}

}  // namespace

void subdivide(Core::Mesh& mesh, int levels) {
    if (levels < 0) {
        throw std::invalid_argument("levels: expected 0 or more, got " + std::to_string(levels));
    }
    if (levels == 0) {
        return;
    }
    const std::size_t vertex_start = mesh.vertices.size();
    Level level;
    level.faces = face_table(mesh, "subdivide");
    EdgeTable edges = edge_table(level.faces, vertex_start);
    check_result_size(mesh, edges.edge_count(), level.faces.corner_count(), levels);

    level.positions.resize(vertex_start);
    level.uvs.resize(vertex_start);
    for (std::size_t v = 0; v < vertex_start; ++v) {
        level.positions[v] = mesh.vertices[v].position;
        level.uvs[v] = mesh.vertices[v].uv;
    }
    for (int step = 0; step < levels; ++step) {
        if (step > 0) {
            edges = edge_table(level.faces, level.positions.size());
        }
        Level next;
        subdivide_once(level, edges, next);
        level = std::move(next);
    }

    // Only now is the mesh changed. Room for the vertices is made first, so
    // that running out of memory there leaves the mesh as it was.
    const std::size_t vertex_total = level.positions.size();
    const std::size_t face_total = level.faces.face_count();
    mesh.vertices.reserve(vertex_total);
    for (std::size_t v = 0; v < vertex_start; ++v) {
        mesh.vertices[v].position = level.positions[v];
    }
    const Vec3 zero{0.0f, 0.0f, 0.0f};
    mesh.vertices.append_made(vertex_total - vertex_start, [&](std::size_t i) {
        const std::size_t v = vertex_start + i;
        return Core::Vertex{level.positions[v], zero, level.uvs[v], static_cast<std::int32_t>(v)};
    });
    const std::int32_t* quads = level.faces.corners.data();
    mesh.faces.clear();
    mesh.faces.append_made(face_total, [&](std::size_t f) { return Core::new_face(quads + 4 * f, 4); });
    mesh.calculate_normals();
}

}  // namespace Zandrel::Geometry
