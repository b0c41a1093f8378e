#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "core/mesh.h"

// A mesh as flat arrays, both ways. Copying out goes in two steps so that the
// caller can allocate the destination between them: array_sizes() first, then
// copy_out() into arrays of exactly those sizes; the mesh must not change in
// between.

namespace Zandrel::Geometry {

using Core::Mesh;
using Vec3 = Core::Vec3;

//! The lengths of the arrays of a mesh: rows of three floats per vertex and face, and corner entries.
struct ArraySizes {
    std::size_t vertices = 0;
    std::size_t faces = 0;
    std::size_t corners = 0;  // entries of every face's ring together
};
ArraySizes array_sizes(const Mesh& mesh);

//! Where copy_out writes: positions, normals, uvs and face normals three floats per row,
//! face_offsets faces + 1 entries.
struct ArraysOut {
    float* positions;
    float* normals;
    float* uvs;
    std::int32_t* vertex_indices;
    float* face_normals;
    std::int64_t* face_offsets;
    std::int32_t* face_indices;
};
void copy_out(const Mesh& mesh, const ArraySizes& sizes, const ArraysOut& out);

//! The arrays a mesh is built from; the optional fields are null when not given.
struct ArraysIn {
    const float* positions;  // vertices rows of three
    std::size_t vertices;
    const std::int64_t* face_offsets;  // faces + 1 entries
    std::size_t faces;
    const std::int32_t* face_indices;
    std::size_t corners;
    const float* normals;
    const float* uvs;
    const std::int32_t* vertex_indices;
    const float* face_normals;
};

//! std::invalid_argument ("faces: ...") unless the offsets start at 0, never decrease and end at corners.
void check_face_offsets(const std::int64_t* offsets, std::size_t faces, std::size_t corners);

//! A new mesh named name from arrays; normals not given are computed as calculate_normals does.
std::unique_ptr<Mesh> build_mesh(const std::string& name, const ArraysIn& in);

//! Overwrite the position of each of the mesh's vertices from rows of three floats.
void set_positions(Mesh& mesh, const float* positions);

}  // namespace Zandrel::Geometry
