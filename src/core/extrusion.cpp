#include "core/growth.h"
#include "core/mesh.h"

namespace Zandrel::Core {

void Mesh::extrude_face(std::int32_t face_index, float distance) {
    if (face_index < 0 || static_cast<std::size_t>(face_index) >= faces.size()) {
        return;
    }
    const std::size_t vertex_total = vertices.size();
    // The side faces are built from a copy of the ring: appending faces may move
    // the face list, and with it this face's own index list.
    const IndexList ring = faces[static_cast<std::size_t>(face_index)].indices;
    const std::size_t n = ring.size();
    for (std::int32_t i : ring) {
        if (!detail::names_vertex(i, vertex_total)) {
            return;  // a ring that leaves the vertex list cannot be extruded
        }
    }
    detail::check_room(vertex_total, n, "extrude_face", "vertices");
    detail::check_room(faces.size(), n, "extrude_face", "faces");
    detail::grow_for(vertices, n);
    detail::grow_for(faces, n);

    const Vec3 step = faces[static_cast<std::size_t>(face_index)].normal * distance;
    IndexList fresh;
    fresh.reserve(n);
    for (std::size_t k = 0; k < n; ++k) {
        // Copy the source vertex before appending: the append may move the vertex list.
        const Vertex source = vertices[static_cast<std::size_t>(ring[k])];
        const auto index = static_cast<std::int32_t>(vertices.size());
        vertices.push_back(Vertex{source.position + step, source.normal, source.uv, index});
        fresh.push_back(index);
    }
    for (std::size_t k = 0; k < n; ++k) {
        const std::size_t m = (k + 1) % n;
        add_face({ring[k], ring[m], fresh[m], fresh[k]});
    }
    // Found again by index: the face list may have moved since the ring was copied.
    faces[static_cast<std::size_t>(face_index)].indices.assign(fresh.data(), n);

    calculate_normals();
}

}  // namespace Zandrel::Core
