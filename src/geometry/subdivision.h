#pragma once

#include "core/mesh.h"

namespace Zandrel::Geometry {

//! Catmull–Clark subdivision of mesh in place, levels times; normals recomputed once at the end.
// Every face of k corners becomes k quads. After one level the mesh has
// V + E + F vertices (the old ones moved, then one per edge in the order of
// their lower vertex, then one per face) and as many faces as the old faces
// had corners, each face's quads in a row, in face order. An edge that does
// not join exactly two faces is a border: its point is its midpoint, and a
// vertex on two border edges follows the cubic B-spline rule, except a vertex
// with only two edges (a corner), which stays put, as does a vertex on one
// border edge or on more than two. Texture coordinates are interpolated
// linearly (face and edge points take the mean of their corners'). Throws
// std::invalid_argument for a face with fewer than three corners or naming no
// vertex, std::overflow_error when the result would pass the index range;
// the mesh is unchanged then, and after std::bad_alloc too: the result is
// built in arrays of its own, which replace the mesh's when complete.
void subdivide(Core::Mesh& mesh, int levels);

}  // namespace Zandrel::Geometry
