#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "core/mesh.h"

// A mesh packed into one byte array, the payload of a pickled Mesh:
//
//   header      vertex count, face count, index count (uint64 each), size width (uint64: 1, 2 or 4)
//   vertices    vertex count x 40 bytes: position, normal, uv (3 float32 each), index (int32)
//   normals     face count x 12 bytes: each face's normal (3 float32)
//   sizes       face count x size width bytes: each face's number of indices (unsigned)
//   indices     index count x 4 bytes: the faces' indices back to back (int32)
//
// All little-endian. The vertex records are the mesh's own, so they are copied
// whole; the sizes take the narrowest width that holds the largest face.
// Packing goes in two steps, as copying out to arrays does: packed_size(),
// then pack_into() a buffer of that size, the mesh unchanged in between.

namespace Zandrel::Geometry {

//! What pack_into needs to know: the bytes in all and the width of the face sizes.
struct PackedSize {
    std::size_t bytes = 0;
    std::size_t width = 1;  // of each face's size
    std::size_t corners = 0;  // entries of every face's ring together
};
PackedSize packed_size(const Core::Mesh& mesh);

//! Write the packed mesh to out, which holds size.bytes bytes (size from packed_size of this mesh).
void pack_into(const Core::Mesh& mesh, const PackedSize& size, std::uint8_t* out);

//! A new mesh named name from length packed bytes; std::invalid_argument if they do not hold one.
std::unique_ptr<Core::Mesh> unpack(const std::string& name, const std::uint8_t* in, std::size_t length);

}  // namespace Zandrel::Geometry
