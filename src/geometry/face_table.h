#pragma once

#include <cstddef>
#include <cstdint>

#include "core/mesh.h"
#include "geometry/scratch.h"

namespace Zandrel::Geometry {

//! The faces of a mesh as flat arrays: face f has corners[offsets[f], offsets[f + 1]).
// A corner is also a half-edge: the one from its vertex to the next corner's.
struct FaceTable {
    Scratch<std::int64_t> offsets;
    Scratch<std::int32_t> corners;

    std::size_t face_count() const noexcept { return offsets.size() - 1; }
    std::size_t corner_count() const noexcept { return corners.size(); }
};

//! The faces of mesh as a FaceTable, or std::invalid_argument naming the first
//! face with fewer than three corners or a corner naming no vertex.
// operation names the caller when the corners are too many to number.
FaceTable face_table(const Core::Mesh& mesh, const char* operation);

//! The edges of a face table: each unordered pair of vertices that a half-edge joins.
struct EdgeTable {
    Scratch<std::int32_t> edge_of;  // per corner: the edge of the half-edge it starts
    Scratch<std::int32_t> ends;  // per edge: its lower, then its higher vertex
    Scratch<std::uint32_t> uses;  // per edge: how many half-edges run along it

    std::size_t edge_count() const noexcept { return uses.size(); }
    //! True for an edge that does not join exactly two faces (open border or non-manifold).
    bool is_border(std::size_t e) const noexcept { return uses[e] != 2; }
};

//! Number the edges of faces over vertex_total vertices, in order of their lower vertex.
EdgeTable edge_table(const FaceTable& faces, std::size_t vertex_total);

//! Newell's normal of the polygon pts[ring[0]], ... (twice its vector area; not normalised).
Math::Vector3<double> newell_normal(const Core::Vertex* vertices, const std::int32_t* ring, std::size_t count);

}  // namespace Zandrel::Geometry
