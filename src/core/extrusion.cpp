#include "core/growth.h"
#include "core/mesh.h"
#include "geometry/face_steps.h"

namespace Zandrel::Core {

void Mesh::extrude_face(std::int32_t face_index, float distance) {
    if (face_index < 0 || static_cast<std::size_t>(face_index) >= faces.size()) {
        return;
    }
    const auto face = static_cast<std::size_t>(face_index);
    const std::size_t vertex_total = vertices.size();
    const std::size_t n = faces[face].indices.size();
    if (!Geometry::ring_names_vertices(faces[face].indices, vertex_total)) {
        return;  // a ring that leaves the vertex list cannot be extruded
    }
    detail::check_room(vertex_total, n, "extrude_face", "vertices");
    detail::check_room(faces.size(), n, "extrude_face", "faces");
    // Room for everything first: running out of memory leaves the mesh as it
    // was, and the step below neither allocates nor moves a list.
    vertices.reserve_more(n);
    faces.reserve_more(n);
    Geometry::extrude_step(*this, face, faces[face].normal * distance);

    calculate_normals();
}

}  // namespace Zandrel::Core
