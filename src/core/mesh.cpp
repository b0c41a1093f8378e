#include "core/mesh.h"

namespace Zandrel::Core {

void Mesh::throw_too_many(const char* one, const char* many) {
    throw std::overflow_error(std::string("cannot add a ") + one + ": the mesh already has 2147483647 " + many +
                              ", the most a signed 32-bit index can name");
}

void Mesh::reserve(std::size_t vertex_total, std::size_t face_total) {
    vertices.reserve(vertex_total);
    faces.reserve(face_total);
}

}  // namespace Zandrel::Core
