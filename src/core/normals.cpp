#include <cmath>

#include "core/growth.h"
#include "core/mesh.h"

namespace Zandrel::Core {

namespace {

//! Normalise with one division: multiply by the reciprocal of the length.
// Within two units in the last place of dividing each component, and a third
// of the divisions, which dominate the vertex pass.
inline void normalize_fast(Vec3& v) {
    const float t = v.length_squared();
    if (!(t > 0.0f)) {
        return;
    }
    const float inverse = 1.0f / std::sqrt(t);
    v = v * inverse;
}

}  // namespace

void Mesh::calculate_normals() {
    const std::size_t vertex_total = vertices.size();
    Vertex* const vs = vertices.data();

    // Every vertex normal is zeroed before the first face adds to it. Rather
    // than a separate pass over all vertices, vertices are zeroed up to the
    // highest index seen so far, just before they are first needed: faces of
    // generated meshes name vertices in nearly ascending order, so the zeroing
    // happens while those cache lines are loaded anyway. Vertices no face names
    // are zeroed after the face loop. Each vertex still starts from zero and
    // receives its faces' normals in face order, entry order.
    std::size_t zeroed = 0;
    auto zero_through = [&](std::size_t last) {
        for (; zeroed <= last; ++zeroed) {
            vs[zeroed].normal = Vec3{0.0f, 0.0f, 0.0f};
        }
    };

    // Face normals depend on positions only and vertex normals on face normals
    // only, so each face can be finished and accumulated in one visit.
    for (Face& face : faces) {
        const std::size_t n = face.indices.size();
        const std::int32_t* idx = face.indices.data();
        // A face with fewer than three entries, or whose first three entries do not
        // all name vertices, keeps the normal it holds.
        if (n >= 3 && detail::names_vertex(idx[0], vertex_total) && detail::names_vertex(idx[1], vertex_total) &&
            detail::names_vertex(idx[2], vertex_total)) {
            const Vec3 p0 = vs[idx[0]].position;
            const Vec3 e1 = vs[idx[1]].position - p0;
            const Vec3 e2 = vs[idx[2]].position - p0;
            Vec3 normal = Math::cross(e1, e2);
            normalize_fast(normal);
            face.normal = normal;
        }
        const Vec3 normal = face.normal;
        for (std::size_t k = 0; k < n; ++k) {
            if (detail::names_vertex(idx[k], vertex_total)) {
                const auto v = static_cast<std::size_t>(idx[k]);
                if (v >= zeroed) {
                    zero_through(v);
                }
                Vec3& target = vs[v].normal;
                target = target + normal;
            }
        }
    }
    if (vertex_total != 0) {
        zero_through(vertex_total - 1);
    }

    for (std::size_t i = 0; i < vertex_total; ++i) {
        normalize_fast(vs[i].normal);
    }
}

}  // namespace Zandrel::Core
