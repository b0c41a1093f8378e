#include "core/growth.h"
#include "core/mesh.h"

namespace Zandrel::Core {

// Both operations go by entries, not distinct vertices: an index listed twice
// is moved twice. Entries that name no vertex are skipped.

void Mesh::translate_face(std::int32_t face_index, const Vec3& offset) {
    if (face_index < 0 || static_cast<std::size_t>(face_index) >= faces.size()) {
        return;
    }
    const Vec3 o = offset;
    const std::size_t vertex_total = vertices.size();
    for (std::int32_t i : faces[static_cast<std::size_t>(face_index)].indices) {
        if (detail::names_vertex(i, vertex_total)) {
            Vec3& p = vertices[static_cast<std::size_t>(i)].position;
            p = p + o;
        }
    }
    calculate_normals();
}

void Mesh::scale_face(std::int32_t face_index, float factor) {
    if (face_index < 0 || static_cast<std::size_t>(face_index) >= faces.size()) {
        return;
    }
    const std::size_t vertex_total = vertices.size();
    const IndexList& ring = faces[static_cast<std::size_t>(face_index)].indices;

    Vec3 sum{0.0f, 0.0f, 0.0f};
    std::size_t counted = 0;
    for (std::int32_t i : ring) {
        if (detail::names_vertex(i, vertex_total)) {
            sum = sum + vertices[static_cast<std::size_t>(i)].position;
            ++counted;
        }
    }
    if (counted != 0) {
        // The centre is fixed before any vertex moves; 1/n is formed once.
        const float inverse = 1.0f / static_cast<float>(counted);
        const Vec3 centre = sum * inverse;
        for (std::int32_t i : ring) {
            if (detail::names_vertex(i, vertex_total)) {
                Vec3& p = vertices[static_cast<std::size_t>(i)].position;
                p = centre + (p - centre) * factor;
            }
        }
    }
    calculate_normals();
}

}  // namespace Zandrel::Core
