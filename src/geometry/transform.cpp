#include "geometry/transform.h"

#include <algorithm>
#include <cmath>

#include "core/tuning.h"

namespace Zandrel::Geometry {

namespace {

inline Core::Vec3 map_point(const double* l, const double* t, const Core::Vec3& p) {
    const double x = p.x, y = p.y, z = p.z;
    return Core::Vec3{static_cast<float>(((l[0] * x + l[1] * y) + l[2] * z) + t[0]),
                      static_cast<float>(((l[3] * x + l[4] * y) + l[5] * z) + t[1]),
                      static_cast<float>(((l[6] * x + l[7] * y) + l[8] * z) + t[2])};
}

//! The normal map in single precision, rows of three.
struct NormalMap {
    float m[9];
};

//! map_normal for a normal whose mapped square under- or overflows single precision (or is zero or NaN).
[[gnu::noinline, gnu::cold]] Core::Vec3 map_normal_rescaled(float a, float b, float c, const Core::Vec3& n) {
    const double length = std::sqrt(double(a) * a + double(b) * b + double(c) * c);
    if (!(length > 0.0)) {
        return n;  // a zero normal stays zero
    }
    return Core::Vec3{static_cast<float>(a / length), static_cast<float>(b / length), static_cast<float>(c / length)};
}

inline Core::Vec3 map_normal(const NormalMap& nm, const Core::Vec3& n) {
    const float* m = nm.m;
    const float a = (m[0] * n.x + m[1] * n.y) + m[2] * n.z;
    const float b = (m[3] * n.x + m[4] * n.y) + m[5] * n.z;
    const float c = (m[6] * n.x + m[7] * n.y) + m[8] * n.z;
    const float length_squared = (a * a + b * b) + c * c;
    if (length_squared > 1e-30f && length_squared < 1e30f) {
        const float scale = 1.0f / std::sqrt(length_squared);
        return Core::Vec3{a * scale, b * scale, c * scale};
    }
    return map_normal_rescaled(a, b, c, n);
}

}  // namespace

void transform_mesh(Core::Mesh& mesh, const double* linear, const double* shift, const double* normal_map,
                    bool reverse_winding) {
    // Normals are unit vectors stored in single precision: mapping them in
    // single precision loses nothing they keep, and is what lets this pass
    // cost about what one normal pass costs.
    NormalMap nm;
    for (int i = 0; i < 9; ++i) {
        nm.m[i] = static_cast<float>(normal_map[i]);
    }
    // Records are asked for a few blocks ahead, as the normal pass asks for
    // them: without it this pass waits on memory more than it computes.
    constexpr std::size_t block = 16;
    const auto ahead = [](auto* records, std::size_t at, std::size_t count) {
        if (at % block == 0 && at + (Core::detail::block_prefetch_distance + 1) * block <= count) {
            Core::detail::prefetch_for_write(records + at + Core::detail::block_prefetch_distance * block,
                                             block * sizeof(*records));
        }
    };
    Core::Vertex* vs = mesh.vertices.data();
    const std::size_t vertex_total = mesh.vertices.size();
    for (std::size_t i = 0; i < vertex_total; ++i) {
        ahead(vs, i, vertex_total);
        // Both fields are read before either is written: a normal read after
        // the position's store would wait for that store to land.
        const Core::Vec3 position = vs[i].position;
        const Core::Vec3 normal = vs[i].normal;
        vs[i].position = map_point(linear, shift, position);
        vs[i].normal = map_normal(nm, normal);
    }
    Core::Face* fs = mesh.faces.data();
    const std::size_t face_total = mesh.faces.size();
    for (std::size_t i = 0; i < face_total; ++i) {
        ahead(fs, i, face_total);
        fs[i].normal = map_normal(nm, fs[i].normal);
        if (reverse_winding) {
            std::reverse(fs[i].indices.begin(), fs[i].indices.end());
        }
    }
}

}  // namespace Zandrel::Geometry
