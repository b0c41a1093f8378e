#pragma once

// The normal computation.

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "core/growth.h"
#include "core/mesh.h"
#include "core/tuning.h"

namespace Zandrel::Core::detail {

//! Scale n to unit length by the reciprocal of its length; no change unless
//! its squared length is > 0 (a NaN makes that false).
// Multiplying by the reciprocal of the length is within two units in the last
// place of dividing each component, with one division instead of three.
inline void normalize_plain(Vec3& n) {
    float t = n.y * n.y;
    t = n.x * n.x + t;
    t = n.z * n.z + t;
    const bool positive = t > 0.0f;
    const float inverse = 1.0f / std::sqrt(positive ? t : 1.0f);
    n = positive ? n * inverse : n;
}

//! normalize_plain, except that a finite vector other than zero whose sum of
//! squares leaves the normal float range is first scaled by a power of two
//! (see Vector3::rescale), so that its direction comes out right.
inline void normalize_normal(Vec3& n) {
    float t = n.y * n.y;
    t = n.x * n.x + t;
    t = n.z * n.z + t;
    if (!Vec3::squares_in_range(t)) [[unlikely]] {
        Vec3 scaled;
        int exponent = 0;
        if (n.rescale(scaled, exponent)) {
            n = scaled;
        }
        normalize_plain(n);
        return;
    }
    const float inverse = 1.0f / std::sqrt(t);
    n = n * inverse;
}

//! The normal the normal pass gives face: the unit cross product of its first
//! two edges from its first entry, or the normal it holds when it has fewer
//! than three entries or one of its first three names no vertex.
inline Vec3 face_normal_of(const Vertex* vs, std::size_t vertex_total, const Face& face) {
    const std::int32_t* idx = face.indices.data();
    if (face.indices.size() >= 3 && names_vertex(idx[0], vertex_total) && names_vertex(idx[1], vertex_total) &&
        names_vertex(idx[2], vertex_total)) {
        const Vec3 p0 = vs[idx[0]].position;
        Vec3 normal = Math::cross(vs[idx[1]].position - p0, vs[idx[2]].position - p0);
        normalize_normal(normal);
        return normal;
    }
    return face.normal;
}

//! Recompute all normals of mesh: every face normal, then every vertex normal
//! as the normalised sum of the normals of the faces that name it.
inline void compute_normals(Mesh& mesh) {
    VertexList& vertices = mesh.vertices;
    FaceList& faces = mesh.faces;
    const std::size_t vertex_total = vertices.size();
    const std::size_t face_total = faces.size();
    Vertex* const vs = vertices.data();
    Face* const fs = faces.data();

    // Every vertex normal is zeroed before a face adds to it. Rather than in a
    // separate pass over all vertices, this is done up to the highest index
    // seen so far, just before it is needed: faces of
    // generated meshes name vertices in nearly ascending order, so it happens
    // while those cache lines are loaded anyway. Vertices no face names are
    // done after the face loop. Each vertex still starts from zero and receives
    // its faces' normals in face order, entry order.
    std::size_t ready = 0;
    auto ready_through = [&](std::size_t last) {
        for (; ready <= last; ++ready) {
            if (ready + vertex_prefetch_distance < vertex_total) {
                prefetch_for_write(vs + ready + vertex_prefetch_distance, 1);
            }
            vs[ready].normal = Vec3{0.0f, 0.0f, 0.0f};
        }
    };

    // Face normals depend on positions only and vertex normals on face normals
    // only, so each face is finished and accumulated in one visit.
    constexpr std::size_t block = 16;  // faces between two prefetches
    for (std::size_t first = 0; first < face_total; first += block) {
        const std::size_t count = std::min(block, face_total - first);
        if (first + (block_prefetch_distance + 1) * block <= face_total) {
            prefetch_for_write(fs + first + block_prefetch_distance * block, block * sizeof(Face));
        }
        for (std::size_t k = 0; k < count; ++k) {
            Face& face = fs[first + k];
            const std::int32_t* idx = face.indices.data();
            const std::size_t n = face.indices.size();
            const Vec3 normal = face_normal_of(vs, vertex_total, face);
            face.normal = normal;
            for (std::size_t e = 0; e < n; ++e) {
                if (names_vertex(idx[e], vertex_total)) {
                    const auto v = static_cast<std::size_t>(idx[e]);
                    if (v >= ready) {
                        ready_through(v);
                    }
                    Vec3& target = vs[v].normal;
                    target = target + normal;
                }
            }
        }
    }
    if (vertex_total != 0) {
        ready_through(vertex_total - 1);
    }

    for (std::size_t v = 0; v < vertex_total; ++v) {
        if (v % cache_line == 0 && v + vertex_prefetch_distance < vertex_total) {
            prefetch_for_write(vs + v + vertex_prefetch_distance, cache_line * sizeof(Vertex));
        }
        normalize_normal(vs[v].normal);
    }
}

}  // namespace Zandrel::Core::detail
