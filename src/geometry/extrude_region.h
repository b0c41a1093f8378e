#pragma once

#include <cstdint>
#include <vector>

#include "core/mesh.h"

namespace Zandrel::Geometry {

//! Extrude each edge-connected region of the listed faces as one piece by distance along its average normal.
// The region's faces keep their indices and move with their vertices; its
// border is split off the rest of the mesh and joined back by a wall of quads,
// one per border edge, so a watertight mesh stays watertight. The average
// normal is the region's area-weighted normal. New vertices and walls are
// appended; normals are recomputed once at the end. Throws
// std::invalid_argument for a distance that is not finite, an entry of faces
// that is not a face, a face with fewer than three corners or naming no
// vertex, or a region whose normals cancel out; the mesh is unchanged then.
void extrude_region(Core::Mesh& mesh, const std::vector<std::int64_t>& faces, double distance);

}  // namespace Zandrel::Geometry
