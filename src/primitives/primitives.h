#pragma once

#include <cstdint>
#include <memory>

#include "core/mesh.h"

// Generators of parametric meshes. Each builds a new mesh through add_vertex and
// add_face, computes its normals once and hands the mesh to the caller. Counts
// get no range test: negative counts give empty or nearly empty meshes. Counts
// whose meshes would not fit a signed 32-bit index throw std::overflow_error.

namespace Zandrel::Core {

//! Axis-aligned cube of edge length size: 8 shared corners, 6 quads.
std::unique_ptr<Mesh> create_cube(float size = 1.0f);

//! Latitude–longitude sphere about the y axis: (rings + 1) × (segments + 1) vertices.
std::unique_ptr<Mesh> create_sphere(float radius = 1.0f, std::int32_t segments = 16, std::int32_t rings = 16);

//! Closed cylinder about the y axis with a centre vertex per cap.
std::unique_ptr<Mesh> create_cylinder(float radius = 1.0f, float height = 2.0f, std::int32_t segments = 16);

//! Closed cone about the y axis: base centre, apex and one rim ring.
std::unique_ptr<Mesh> create_cone(float radius = 1.0f, float height = 2.0f, std::int32_t segments = 16);

//! Ring torus about the y axis: (main_segments + 1) sections of (tube_segments + 1) vertices.
std::unique_ptr<Mesh> create_torus(float main_radius = 1.0f, float tube_radius = 0.4f, std::int32_t main_segments = 32,
                                   std::int32_t tube_segments = 16);

//! Square grid in the plane y = 0 facing +y, subdivisions quads per edge.
std::unique_ptr<Mesh> create_plane(float size = 2.0f, std::int32_t subdivisions = 1);

}  // namespace Zandrel::Core
