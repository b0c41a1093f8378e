#pragma once

// The normal computation, with a hook that lets an operation which rewrites
// every position fold that rewrite into the same pass over the vertices.

#include <algorithm>
#include <cmath>

#include "core/growth.h"
#include "core/mesh.h"

namespace Zandrel::Core::detail {

// Normals are normalised in blocks: the vectors of a block are gathered into
// one array per component, normalised in a loop the compiler turns into SIMD
// code, and scattered back. Every lane does exactly the scalar operations
// (same order, no contraction), so the results are those of normalising one
// vector at a time.
constexpr std::size_t block = 16;

struct Block {
    float x[block];
    float y[block];
    float z[block];
};

//! Normalise the vectors of b; those whose squared length is not > 0 stay as they are.
// Multiplying by the reciprocal of the length is within two units in the last
// place of dividing each component, with one division instead of three.
inline void normalize_block(Block& b) {
    for (std::size_t k = 0; k < block; ++k) {
        const float x = b.x[k];
        const float y = b.y[k];
        const float z = b.z[k];
        float t = y * y;
        t = x * x + t;
        t = z * z + t;
        // A NaN makes the comparison false, so NaN vectors are left alone too.
        const bool positive = t > 0.0f;
        const float inverse = 1.0f / std::sqrt(positive ? t : 1.0f);
        b.x[k] = positive ? x * inverse : x;
        b.y[k] = positive ? y * inverse : y;
        b.z[k] = positive ? z * inverse : z;
    }
}

//! Ask for the cache lines of [p, p + bytes) ahead of use, for writing.
// The passes below are bound by memory; asking a few blocks ahead overlaps the
// wait for those records with the work on the current block (about 15% faster
// on meshes of a million elements).
inline void prefetch_for_write(const void* p, std::size_t bytes) {
    const char* start = static_cast<const char*>(p);
    for (std::size_t offset = 0; offset < bytes; offset += 64) {
        __builtin_prefetch(start + offset, 1);
    }
}

//! Recompute all normals of mesh. Before a vertex's position is first read or
//! its normal first written, prepare(vertex) is applied to it, exactly once
//! for every vertex; with a prepare that rewrites the position, the result is
//! that of rewriting every position first and computing normals afterwards.
template <typename Prepare>
void compute_normals(Mesh& mesh, Prepare&& prepare) {
    VertexList& vertices = mesh.vertices;
    FaceList& faces = mesh.faces;
    const std::size_t vertex_total = vertices.size();
    const std::size_t face_total = faces.size();
    Vertex* const vs = vertices.data();
    Face* const fs = faces.data();

    // Every vertex is prepared and its normal zeroed before a face reads it or
    // adds to it. Rather than a separate pass over all vertices, this is done
    // up to the highest index seen so far, just before it is needed: faces of
    // generated meshes name vertices in nearly ascending order, so it happens
    // while those cache lines are loaded anyway. Vertices no face names are
    // done after the face loop. Each vertex still starts from zero and receives
    // its faces' normals in face order, entry order.
    std::size_t ready = 0;
    auto ready_through = [&](std::size_t last) {
        for (; ready <= last; ++ready) {
            if (ready + 64 < vertex_total) {
                prefetch_for_write(vs + ready + 64, 1);
            }
            prepare(vs[ready]);
            vs[ready].normal = Vec3{0.0f, 0.0f, 0.0f};
        }
    };

    // Face normals depend on positions only and vertex normals on face normals
    // only, so each block of faces is finished and accumulated in one visit.
    Block b{};
    bool computed[block];
    for (std::size_t first = 0; first < face_total; first += block) {
        const std::size_t count = std::min(block, face_total - first);
        if (first + 5 * block <= face_total) {
            prefetch_for_write(fs + first + 4 * block, block * sizeof(Face));
        }
        for (std::size_t k = 0; k < block; ++k) {
            computed[k] = false;
            b.x[k] = b.y[k] = b.z[k] = 0.0f;
        }
        for (std::size_t k = 0; k < count; ++k) {
            const Face& face = fs[first + k];
            const std::int32_t* idx = face.indices.data();
            // A face with fewer than three entries, or whose first three entries
            // do not all name vertices, keeps the normal it holds.
            if (face.indices.size() >= 3 && names_vertex(idx[0], vertex_total) &&
                names_vertex(idx[1], vertex_total) && names_vertex(idx[2], vertex_total)) {
                const auto top = static_cast<std::size_t>(std::max({idx[0], idx[1], idx[2]}));
                if (top >= ready) {
                    ready_through(top);
                }
                const Vec3 p0 = vs[idx[0]].position;
                const Vec3 n = Math::cross(vs[idx[1]].position - p0, vs[idx[2]].position - p0);
                b.x[k] = n.x;
                b.y[k] = n.y;
                b.z[k] = n.z;
                computed[k] = true;
            }
        }
        normalize_block(b);
        for (std::size_t k = 0; k < count; ++k) {
            Face& face = fs[first + k];
            if (computed[k]) {
                face.normal = Vec3{b.x[k], b.y[k], b.z[k]};
            }
            const Vec3 normal = face.normal;
            const std::int32_t* idx = face.indices.data();
            const std::size_t n = face.indices.size();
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

    for (std::size_t first = 0; first < vertex_total; first += block) {
        const std::size_t count = std::min(block, vertex_total - first);
        if (first + 5 * block <= vertex_total) {
            prefetch_for_write(vs + first + 4 * block, block * sizeof(Vertex));
        }
        for (std::size_t k = 0; k < count; ++k) {
            const Vec3& n = vs[first + k].normal;
            b.x[k] = n.x;
            b.y[k] = n.y;
            b.z[k] = n.z;
        }
        normalize_block(b);
        for (std::size_t k = 0; k < count; ++k) {
            vs[first + k].normal = Vec3{b.x[k], b.y[k], b.z[k]};
        }
    }
}

}  // namespace Zandrel::Core::detail
