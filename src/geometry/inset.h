#pragma once

#include <cstdint>
#include <vector>

#include "core/mesh.h"

namespace Zandrel::Geometry {

//! Inset the listed faces by thickness in place, adding a ring of quads; normals recomputed once at the end.
// With individual set each face is inset on its own, else each edge-connected
// region of listed faces as one (its inner vertices stay). Each new border
// vertex lies where the lines at distance thickness inside its two border
// edges meet, each line drawn in the plane of its face. The listed faces keep
// their indices (they become the inner faces); the new vertices and quads are
// appended. Throws std::invalid_argument for a thickness that is negative or
// not finite, an entry of faces that is not a face, or a face with fewer than
// three corners or naming no vertex; the mesh is unchanged then.
void inset_faces(Core::Mesh& mesh, const std::vector<std::int64_t>& faces, double thickness, bool individual);

}  // namespace Zandrel::Geometry
