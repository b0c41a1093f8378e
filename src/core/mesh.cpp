/*
 * Builds the messages for a mesh that would exceed the index limit, and reserves storage for both
 * lists.
 */
#include "core/mesh.h"

namespace Zandrel::Core {

std::string detail::index_limit_text() {
    return "more than the " + std::to_string(max_elements) + " a signed 32-bit index can name";
}

void Mesh::throw_too_many(const char* one, const char* many) {
    throw std::overflow_error(std::string("cannot add a ") + one + ": the mesh already has " +
                              std::to_string(max_elements) + " " + many + ", the most a signed 32-bit index can name");
}

// The totals include elements already present: to add k vertices, pass vertices.size() + k.
void Mesh::reserve(std::size_t vertex_total, std::size_t face_total) {
    vertices.reserve(vertex_total);
    faces.reserve(face_total);
}

}  // namespace Zandrel::Core
