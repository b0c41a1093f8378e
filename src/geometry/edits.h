#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "core/mesh.h"

// Whole-mesh and batch edits. Each batch gives what calling the core's
// single-face operation once per entry gives, in order, with the same
// skipping rules (entries that name no face are skipped), and ends with one
// normal pass where those calls would have made any.

namespace Zandrel::Geometry {

using Core::Mesh;
using Vec3 = Core::Vec3;

//! Make room in mesh for vertex_total vertices and face_total faces in all.
// Every bulk operation that grows or builds a mesh learns its final sizes
// before it writes anything and passes them through here, once: the place to
// refuse a request too large for the index range (std::overflow_error) or for
// memory, before any element is touched.
void make_room(Mesh& mesh, std::size_t vertex_total, std::size_t face_total, const char* operation);

//! Extrude faces[e] by distances[e] for each of count entries, in order.
void extrude_faces(Mesh& mesh, const std::int64_t* faces, const float* distances, std::size_t count);
//! Move the vertices of faces[e] by offsets[3e, 3e + 3) for each of count entries, in order.
void translate_faces(Mesh& mesh, const std::int64_t* faces, const float* offsets, std::size_t count);
//! Scale the vertices of faces[e] about their centre by factors[e] for each of count entries, in order.
void scale_faces(Mesh& mesh, const std::int64_t* faces, const float* factors, std::size_t count);

//! Reverse every face's winding, then recompute normals.
void flip(Mesh& mesh);

//! A new mesh with the same vertices and each face of k >= 3 entries fanned into k - 2 triangles.
std::unique_ptr<Mesh> triangulate(const Mesh& source);

}  // namespace Zandrel::Geometry
