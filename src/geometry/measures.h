#pragma once

#include <cstddef>

#include "core/mesh.h"

namespace Zandrel::Geometry {

struct MeshMeasures {
    double bounds[6];  // min x, y, z, then max x, y, z
    double area;
    double volume;
    double centroid[3];
    std::size_t invalid_faces;
};

//! Bounds, area, signed volume and centroid of mesh; face_areas (one per face) is filled when not null.
// Polygons are measured through triangulate_polygon's triangles, in double
// precision. Faces naming a missing vertex count as invalid and measure 0;
// faces of fewer than three indices measure 0. Bounds cover the vertices that
// measured faces use (every vertex when they use none; NaN without vertices).
// The centroid is that of the enclosed volume when every edge has exactly two
// faces and the volume is not zero, else that of the surface (else the middle
// of the bounds).
MeshMeasures measure_mesh(const Core::Mesh& mesh, double* face_areas);

}  // namespace Zandrel::Geometry
