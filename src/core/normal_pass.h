#pragma once

// The normal computation.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "core/growth.h"
#include "core/mesh.h"
#include "core/tuning.h"

namespace Zandrel::Core::detail {

#if ZANDREL_SIMD
//! The three components of a Vec3 in lanes 0-2 of a register, 0 in lane 3;
//! reads the 12 bytes of the vector only.
// x and y move as one 8-byte unit; a Vec3 is only 4-byte aligned, so through
// the unaligned 64-bit load and store (a double load would assume 8).
inline __m128 load_vec3(const Vec3& v) {
    const __m128 xy = _mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(&v.x)));
    return _mm_movelh_ps(xy, _mm_load_ss(&v.z));
}
//! Lanes 0-2 of r into v; writes the 12 bytes of the vector only.
inline void store_vec3(Vec3& v, __m128 r) {
    _mm_storel_epi64(reinterpret_cast<__m128i*>(&v.x), _mm_castps_si128(r));
    _mm_store_ss(&v.z, _mm_movehl_ps(r, r));
}

//! normalize_normal on four vectors held a component per register, a lane
//! each: the same operations in the same order. False, with nothing changed,
//! when a sum of squares leaves the normal range (the scalar way rescales).
inline bool normalize_lanes(__m128& x, __m128& y, __m128& z) {
    __m128 t = _mm_mul_ps(y, y);
    t = _mm_add_ps(_mm_mul_ps(x, x), t);
    t = _mm_add_ps(_mm_mul_ps(z, z), t);
    const __m128 in_range = _mm_and_ps(_mm_cmpge_ps(t, _mm_set1_ps(std::numeric_limits<float>::min())),
                                       _mm_cmple_ps(t, _mm_set1_ps(std::numeric_limits<float>::max())));
    if (_mm_movemask_ps(in_range) != 0xF) [[unlikely]] {
        return false;
    }
    const __m128 inverse = _mm_div_ps(_mm_set1_ps(1.0f), _mm_sqrt_ps(t));
    x = _mm_mul_ps(x, inverse);
    y = _mm_mul_ps(y, inverse);
    z = _mm_mul_ps(z, inverse);
    return true;
}
#endif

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

//! normalize_normal on the normals of vertices [0, end).
inline void normalize_vertex_normals(Vertex* vs, std::size_t end) {
    std::size_t v = 0;
#if ZANDREL_SIMD
    // Four at a time; a group with a sum of squares out of range goes the scalar way.
    for (; v + 4 <= end; v += 4) {
        if (v % cache_line == 0 && v + vertex_prefetch_distance < end) {
            prefetch_for_write(vs + v + vertex_prefetch_distance, cache_line * sizeof(Vertex));
        }
        __m128 x = load_vec3(vs[v].normal);
        __m128 y = load_vec3(vs[v + 1].normal);
        __m128 z = load_vec3(vs[v + 2].normal);
        __m128 w = load_vec3(vs[v + 3].normal);
        _MM_TRANSPOSE4_PS(x, y, z, w);
        if (!normalize_lanes(x, y, z)) [[unlikely]] {
            for (std::size_t k = v; k < v + 4; ++k) {
                normalize_normal(vs[k].normal);
            }
            continue;
        }
        _MM_TRANSPOSE4_PS(x, y, z, w);
        store_vec3(vs[v].normal, x);
        store_vec3(vs[v + 1].normal, y);
        store_vec3(vs[v + 2].normal, z);
        store_vec3(vs[v + 3].normal, w);
    }
#endif
    for (; v < end; ++v) {
        if (v % cache_line == 0 && v + vertex_prefetch_distance < end) {
            prefetch_for_write(vs + v + vertex_prefetch_distance, cache_line * sizeof(Vertex));
        }
        normalize_normal(vs[v].normal);
    }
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

#if ZANDREL_SIMD
//! face_normal_of for the four faces group[0..3], stored into their normals,
//! four lanes at a time. Only for faces that get the plain formula: false, with
//! nothing stored, when one of them has fewer than three entries, names a
//! missing vertex among its first three, or has a cross product whose sum of
//! squares needs rescaling.
inline bool face_normals_of_four(const Vertex* vs, std::size_t vertex_total, Face* group) {
    __m128 e1[4];
    __m128 e2[4];
    for (std::size_t j = 0; j < 4; ++j) {
        const Face& face = group[j];
        const std::int32_t* idx = face.indices.data();
        if (face.indices.size() < 3 || !names_vertex(idx[0], vertex_total) || !names_vertex(idx[1], vertex_total) ||
            !names_vertex(idx[2], vertex_total)) {
            return false;
        }
        const __m128 p0 = load_vec3(vs[idx[0]].position);
        e1[j] = _mm_sub_ps(load_vec3(vs[idx[1]].position), p0);
        e2[j] = _mm_sub_ps(load_vec3(vs[idx[2]].position), p0);
    }
    // One register per component, a lane per face.
    _MM_TRANSPOSE4_PS(e1[0], e1[1], e1[2], e1[3]);
    _MM_TRANSPOSE4_PS(e2[0], e2[1], e2[2], e2[3]);
    const __m128 ax = e1[0], ay = e1[1], az = e1[2];
    const __m128 bx = e2[0], by = e2[1], bz = e2[2];
    // Math::cross, then normalize_normal, lane by lane.
    __m128 x = _mm_sub_ps(_mm_mul_ps(ay, bz), _mm_mul_ps(az, by));
    __m128 y = _mm_sub_ps(_mm_mul_ps(az, bx), _mm_mul_ps(ax, bz));
    __m128 z = _mm_sub_ps(_mm_mul_ps(ax, by), _mm_mul_ps(ay, bx));
    if (!normalize_lanes(x, y, z)) [[unlikely]] {
        return false;
    }
    __m128 w = _mm_setzero_ps();
    _MM_TRANSPOSE4_PS(x, y, z, w);
    store_vec3(group[0].normal, x);
    store_vec3(group[1].normal, y);
    store_vec3(group[2].normal, z);
    store_vec3(group[3].normal, w);
    return true;
}
#endif

//! The normal computation over a vertex array, fed faces in order.
//!
//! Each face gets its normal (face_normal_of) and adds it to the normals of
//! the vertices it names, in entry order; finish() then normalises every vertex
//! normal. Each vertex normal starts from zero and receives its faces' normals
//! in face order, entry order.
class NormalPass {
public:
    //! zeroed: how many vertices from the first have zero normals already;
    //! the pass then leaves them as they are instead of zeroing them again.
    NormalPass(Vertex* vs, std::size_t vertex_total, std::size_t zeroed = 0)
        : vs_(vs), vertex_total_(vertex_total), ready_(zeroed < vertex_total ? zeroed : vertex_total) {}

    //! Finish faces fs[0, count) in order.
    void add_faces(Face* fs, std::size_t count) {
        constexpr std::size_t block = 16;  // faces between two prefetches
        for (std::size_t first = 0; first < count; first += block) {
            const std::size_t in_block = std::min(block, count - first);
            if (first + (block_prefetch_distance + 1) * block <= count) {
                prefetch_for_write(fs + first + block_prefetch_distance * block, block * sizeof(Face));
            }
            std::size_t k = 0;
#if ZANDREL_SIMD
            // Face normals depend on positions only and vertex normals on face
            // normals only: a group of four faces gets its normals first, then
            // is added face by face.
            for (; k + 4 <= in_block; k += 4) {
                Face* const group = fs + first + k;
                if (!face_normals_of_four(vs_, vertex_total_, group)) {
                    for (std::size_t j = 0; j < 4; ++j) {
                        group[j].normal = face_normal_of(vs_, vertex_total_, group[j]);
                    }
                }
                accumulate(group[0]);
                accumulate(group[1]);
                accumulate(group[2]);
                accumulate(group[3]);
            }
#endif
            for (; k < in_block; ++k) {
                Face& face = fs[first + k];
                face.normal = face_normal_of(vs_, vertex_total_, face);
                accumulate(face);
            }
        }
    }

    //! Zero the normals no face has named, then normalise every vertex normal.
    void finish() {
        if (vertex_total_ != 0) {
            ready_through(vertex_total_ - 1);
        }
        normalize_vertex_normals(vs_, vertex_total_);
    }

private:
    // Every vertex normal is zeroed before a face adds to it. Rather than in a
    // separate pass over all vertices, this is done up to the highest index
    // seen so far, just before it is needed: faces of generated meshes name
    // vertices in nearly ascending order, so it happens while those cache lines
    // are loaded anyway. Vertices no face names are done by finish().
    void ready_through(std::size_t last) {
        for (; ready_ <= last; ++ready_) {
            if (ready_ + vertex_prefetch_distance < vertex_total_) {
                prefetch_for_write(vs_ + ready_ + vertex_prefetch_distance, 1);
            }
            vs_[ready_].normal = Vec3{0.0f, 0.0f, 0.0f};
        }
    }

    //! Add face's normal to the normals of the vertices it names, in entry order.
    void accumulate(const Face& face) {
        const std::int32_t* idx = face.indices.data();
        const std::size_t n = face.indices.size();
        const Vec3 normal = face.normal;
        if (n == 4) {
            // A quad whose entries all name vertices: one test instead of one per entry.
            const auto i0 = static_cast<std::uint32_t>(idx[0]);
            const auto i1 = static_cast<std::uint32_t>(idx[1]);
            const auto i2 = static_cast<std::uint32_t>(idx[2]);
            const auto i3 = static_cast<std::uint32_t>(idx[3]);
            const std::uint32_t highest = std::max(std::max(i0, i1), std::max(i2, i3));
            if (highest < vertex_total_) {
                if (highest >= ready_) {
                    ready_through(highest);
                }
                vs_[i0].normal = vs_[i0].normal + normal;
                vs_[i1].normal = vs_[i1].normal + normal;
                vs_[i2].normal = vs_[i2].normal + normal;
                vs_[i3].normal = vs_[i3].normal + normal;
                return;
            }
        }
        for (std::size_t e = 0; e < n; ++e) {
            if (names_vertex(idx[e], vertex_total_)) {
                const auto v = static_cast<std::size_t>(idx[e]);
                if (v >= ready_) {
                    ready_through(v);
                }
                Vec3& target = vs_[v].normal;
                target = target + normal;
            }
        }
    }

    Vertex* const vs_;
    const std::size_t vertex_total_;
    std::size_t ready_;  // vs_[0, ready_) have been zeroed
};

//! Recompute all normals of mesh: every face normal, then every vertex normal
//! as the normalised sum of the normals of the faces that name it.
inline void compute_normals(Mesh& mesh) {
    NormalPass pass(mesh.vertices.data(), mesh.vertices.size());
    pass.add_faces(mesh.faces.data(), mesh.faces.size());
    pass.finish();
}

}  // namespace Zandrel::Core::detail
