#include "core/growth.h"
#include "core/mesh.h"

namespace Zandrel::Core {

void Mesh::calculate_normals() {
    const std::size_t vertex_total = vertices.size();
    Vertex* const vs = vertices.data();

    for (std::size_t i = 0; i < vertex_total; ++i) {
        vs[i].normal = Vec3{0.0f, 0.0f, 0.0f};
    }

    // Face normals depend on positions only and vertex normals on face normals
    // only, so each face can be finished and accumulated in one visit. Every
    // vertex still receives its faces' normals in face order, entry order, so
    // the sums are the same as with a separate pass per step.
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
            normal.normalize();
            face.normal = normal;
        }
        const Vec3 normal = face.normal;
        for (std::size_t k = 0; k < n; ++k) {
            if (detail::names_vertex(idx[k], vertex_total)) {
                Vec3& target = vs[idx[k]].normal;
                target = target + normal;
            }
        }
    }

    for (std::size_t i = 0; i < vertex_total; ++i) {
        vs[i].normal.normalize();
    }
}

}  // namespace Zandrel::Core
