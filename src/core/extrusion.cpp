#include <numeric>
#include <vector>

#include "core/growth.h"
#include "core/mesh.h"

namespace Zandrel::Core {

void Mesh::extrude_face(std::int32_t face_index, float distance) {
    if (face_index < 0 || static_cast<std::size_t>(face_index) >= faces.size()) {
        return;
    }
    const auto face = static_cast<std::size_t>(face_index);
    const std::size_t vertex_total = vertices.size();
    const std::size_t n = faces[face].indices.size();
    for (std::int32_t i : faces[face].indices) {
        if (!detail::names_vertex(i, vertex_total)) {
            return;  // a ring that leaves the vertex list cannot be extruded
        }
    }
    detail::check_room(vertex_total, n, "extrude_face", "vertices");
    detail::check_room(faces.size(), n, "extrude_face", "faces");
    // Room for everything first: running out of memory leaves the mesh as it
    // was, and no append below moves a list, so the references into them
    // (the ring, the source vertices) stay valid throughout.
    std::vector<std::int32_t> fresh(n);
    std::iota(fresh.begin(), fresh.end(), static_cast<std::int32_t>(vertex_total));
    vertices.reserve_more(n);
    faces.reserve_more(n);

    const IndexList& ring = faces[face].indices;
    const Vec3 step = faces[face].normal * distance;
    for (std::size_t k = 0; k < n; ++k) {
        const Vertex& source = vertices[static_cast<std::size_t>(ring[k])];
        vertices.emplace_back(source.position + step, source.normal, source.uv, fresh[k]);
    }
    for (std::size_t k = 0; k < n; ++k) {
        const std::size_t m = (k + 1) % n;
        add_face({ring[k], ring[m], fresh[m], fresh[k]});
    }
    faces[face].indices.assign(fresh.data(), n);

    calculate_normals();
}

}  // namespace Zandrel::Core
