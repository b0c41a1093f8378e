#pragma once

#include <cstddef>

#include "core/mesh.h"

namespace Zandrel::Geometry {

//! Merge vertices within tolerance of an earlier kept vertex (equal positions at 0); return how many went.
// Vertices are taken in order: each joins the first kept vertex within
// tolerance (Euclidean, in double precision) or is kept itself. 0.0 and -0.0
// are equal; a vertex with a NaN coordinate is never merged. Faces are
// renumbered; a face whose corners then repeat next to each other (merged, or
// repeated already) loses the repeats, and is dropped if that leaves it fewer
// than three. Normals are recomputed once.
std::size_t weld_vertices(Core::Mesh& mesh, double tolerance);

//! Drop every vertex no face names, renumbering faces; return how many went. Normals are recomputed once.
std::size_t remove_unused_vertices(Core::Mesh& mesh);

}  // namespace Zandrel::Geometry
