#include "core/growth.h"
#include "core/memory_budget.h"
#include "core/mesh.h"

namespace Zandrel::Core {

void Mesh::join(const Mesh& other, const Vec3& offset) {
    // other may be this mesh: everything is copied from the state at the call,
    // so the counts and the offset are taken first. Room for both lists is made
    // before the first append, so no append moves them.
    const Vec3 o = offset;
    const std::size_t base = vertices.size();
    const std::size_t other_vertices = other.vertices.size();
    const std::size_t other_faces = other.faces.size();
    detail::check_room(base, other_vertices, "join", "vertices");
    detail::check_room(faces.size(), other_faces, "join", "faces");
    // The mesh it gives, all of it, must fit in the machine's memory.
    check_memory_budget(mesh_record_bytes(base + other_vertices, faces.size() + other_faces), "join");

    // Room for both lists first: running out of memory here leaves the mesh as it was.
    vertices.reserve_more(other_vertices);
    faces.reserve_more(other_faces);
    for (std::size_t k = 0; k < other_vertices; ++k) {
        const Vertex& v = other.vertices[k];
        vertices.emplace_back(Vertex{v.position + o, v.normal, v.uv, static_cast<std::int32_t>(base + k)});
    }

    // Indices shift in unsigned arithmetic: a stored value that names no vertex
    // may lie anywhere in the 32-bit range, and must not overflow a signed add.
    const auto shift = static_cast<std::uint32_t>(base);
    for (std::size_t k = 0; k < other_faces; ++k) {
        const Face& f = other.faces[k];
        Face copy{f.indices, f.normal};
        for (std::int32_t& i : copy.indices) {
            i = static_cast<std::int32_t>(static_cast<std::uint32_t>(i) + shift);
        }
        faces.emplace_back(std::move(copy));
    }

    calculate_normals();
}

}  // namespace Zandrel::Core
