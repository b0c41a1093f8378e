#pragma once

#include "core/mesh.h"

namespace Zandrel::Geometry {

//! How smooth moves the vertices.
enum class SmoothingMethod { laplacian, taubin };

//! Smooth the positions of mesh in place by uniform-weight umbrella steps; normals recomputed once at the end.
// One step moves every free vertex weight of the way to the mean of its edge
// neighbours, all from the previous step's positions. Laplacian makes one step
// of weight factor per iteration; Taubin two, of weights factor and
// -(factor + 0.03), which keeps the volume where Laplacian shrinks it. A vertex
// on an edge that does not join exactly two faces is fixed when keep_boundary
// is set; a vertex on no face never moves. Throws std::invalid_argument for a
// negative iteration count, a factor that is not finite, or a face with fewer
// than three corners or naming no vertex; the mesh is unchanged then.
void smooth(Core::Mesh& mesh, int iterations, SmoothingMethod method, float factor, bool keep_boundary);

}  // namespace Zandrel::Geometry
