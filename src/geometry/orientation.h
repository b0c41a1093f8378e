#pragma once

#include <cstddef>

#include "core/mesh.h"

namespace Zandrel::Geometry {

//! Reverse the faces that make the winding consistent and closed pieces enclose positive volume.
// Faces with fewer than three entries, or with an entry naming no vertex,
// take no part and are left as they are. Faces are joined through the edges
// they share; a piece is grown from its lowest-numbered face, which keeps its
// winding, and every neighbour is set to run the shared edge the other way
// (where an edge has more than two faces, each is paired with the first; a
// conflict keeps the first decision). A piece in which every edge has exactly
// two faces is closed, and is reversed as a whole when its signed volume is
// negative. Normals are recomputed; returns the number of faces reversed.
std::size_t orient_outward(Core::Mesh& mesh);

}  // namespace Zandrel::Geometry
