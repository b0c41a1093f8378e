#pragma once

#include <cstddef>

#include "core/mesh.h"

// The steps of the face operations, shared by the single-face methods of
// Core::Mesh and the batch edits: one place for the arithmetic, so that a
// batch gives bit for bit what the single-face calls give. A step changes
// positions and faces only; the caller recomputes normals when it is done.

namespace Zandrel::Geometry {

using Core::Mesh;
using Vec3 = Core::Vec3;

//! True when every entry of ring names one of vertex_total vertices.
bool ring_names_vertices(const Core::IndexList& ring, std::size_t vertex_total);

//! Extrude face face of mesh by step: a copy of its ring moved by step, a quad
//! joining each edge to its copy, and the face itself moved to the copy.
// The face's ring must name vertices, and the mesh must have room for
// n more vertices and faces (n: the ring's size): nothing here allocates,
// so references into the lists stay valid and nothing can fail half way.
void extrude_step(Mesh& mesh, std::size_t face, const Vec3& step);

//! Move every vertex the ring names by offset, once per entry; entries that name no vertex are skipped.
void translate_step(Mesh& mesh, const Core::IndexList& ring, const Vec3& offset);

//! Scale the vertices the ring names about their centre by factor, once per entry.
// The centre (the mean of the named positions, multiplied by 1/n formed once)
// is fixed before any vertex moves. A ring that names no vertex does nothing.
void scale_step(Mesh& mesh, const Core::IndexList& ring, float factor);

}  // namespace Zandrel::Geometry
