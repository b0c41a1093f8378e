#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "io/faces.h"

namespace Zandrel::Geometry {

//! Shading vertices of a mesh split along creases: each copies one vertex and carries a unit normal.
struct CreasedVertices {
    std::vector<std::int64_t> source;  // the mesh vertex each shading vertex copies
    std::vector<float> normals;  // three per shading vertex; (0, 0, 0) where only faces of no area meet
    std::vector<std::int32_t> indices;  // the shading vertex of every corner, laid out like faces.indices
};

//! Split the vertices of a polygon mesh into shading vertices by the crease rule, with their normals.
// face_sums holds three floats per face: twice its area times its unit normal
// (zandrel.shading.face_normal_sums). Two faces sharing an edge are smooth
// across it when their unit normals' dot product is at least
// cos(crease_angle) - 1e-6 (single precision; 180 degrees: always); edges of
// more than two faces, edges run the same way by both faces and edges of faces
// with no area are creases. A half-edge that no other shares meets its twin
// between vertices that weld together (to within 2**-21 of the size of the
// vertices on such edges), and a lone half-edge that welds to a point joins its
// two corners. A group of joined corners gets one normal: the double-precision
// sum of its faces' sums, in corner order, normalised. Shading vertices are
// numbered by vertex, then by the smallest corner of their group. The float
// operations are those of the vectorised NumPy form this replaced, in the same
// order, so the results are the same bit for bit. Throws
// std::invalid_argument for bad offsets or an index outside [0, vertex_count).
CreasedVertices crease_normals(const float* positions, std::size_t vertex_count, const IO::FaceTable& faces,
                               const float* face_sums, double crease_angle);

//! Per face of corners (3 or 4) indices each, twice its area times its unit normal, into out (3 floats a face).
// A triangle's is e1 x e2 from its first corner, a quad's the cross product of
// its diagonals (Newell's sum of a planar quad); every product and difference
// rounded in single precision, as the vectorised form in
// zandrel.shading.face_normal_sums rounds them. Throws std::invalid_argument
// for another corner count, or an index outside [0, vertex_count).
void face_normal_sums(const float* positions, std::size_t vertex_count, const std::int32_t* indices,
                      std::size_t face_count, std::size_t corners, float* out);

//! Newell's sum of every face (twice its area times its unit normal) into out (3 floats a face); (0, 0, 0) under 3
//! corners.
// About each face's first corner: the terms a x b of consecutive corners a, b
// relative to it are rounded in single precision and added as NumPy's
// add.reduceat adds them (the first term, plus the pairwise sum of the rest),
// which the faces of mixed sizes were summed with before. Throws
// std::invalid_argument for bad offsets or an index outside [0, vertex_count).
void newell_sums(const float* positions, std::size_t vertex_count, const IO::FaceTable& faces, float* out);

}  // namespace Zandrel::Geometry
