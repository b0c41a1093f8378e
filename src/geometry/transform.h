#pragma once

#include "core/mesh.h"

namespace Zandrel::Geometry {

//! Apply the affine map x -> linear x + shift to mesh in place.
// linear is row-major 3 x 3, normal_map its inverse transpose (row-major).
// Each position is computed in double precision as
// ((l[0] x + l[1] y) + l[2] z) + shift[0] (and likewise per row), then
// rounded to single precision. Vertex and face normals go through normal_map
// and are normalised, in single precision; zero normals stay zero. When
// reverse_winding is set (the map mirrors), every face's indices are
// reversed, so that a solid that pointed outwards still does.
void transform_mesh(Core::Mesh& mesh, const double* linear, const double* shift, const double* normal_map,
                    bool reverse_winding);

}  // namespace Zandrel::Geometry
