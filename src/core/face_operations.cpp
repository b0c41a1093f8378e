#include "core/growth.h"
#include "core/mesh.h"
#include "geometry/face_steps.h"

namespace Zandrel::Core {

// Both operations go by entries, not distinct vertices: an index listed twice
// is moved twice. Entries that name no vertex are skipped.

void Mesh::translate_face(std::int32_t face_index, const Vec3& offset) {
    if (face_index < 0 || static_cast<std::size_t>(face_index) >= faces.size()) {
        return;
    }
    Geometry::translate_step(*this, faces[static_cast<std::size_t>(face_index)].indices, offset);
    calculate_normals();
}

void Mesh::scale_face(std::int32_t face_index, float factor) {
    if (face_index < 0 || static_cast<std::size_t>(face_index) >= faces.size()) {
        return;
    }
    Geometry::scale_step(*this, faces[static_cast<std::size_t>(face_index)].indices, factor);
    calculate_normals();
}

}  // namespace Zandrel::Core
