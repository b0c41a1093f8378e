/*
 * Runs the inline normal pass over a mesh's own arrays.
 */
#include "core/mesh.h"
#include "core/normal_pass.h"

namespace Zandrel::Core {

void Mesh::calculate_normals() { detail::compute_normals(*this); }

}  // namespace Zandrel::Core
