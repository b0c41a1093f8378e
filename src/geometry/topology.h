#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/mesh.h"

namespace Zandrel::Geometry {

//! The edges of a mesh's faces, grouped: every use of an undirected edge by a face, side by side.
// Only faces that name vertices and have three or more edges take part; a
// corner repeated next to itself gives no edge.
struct EdgeUses {
    //! The uses of each edge: uses[group_start[e], group_start[e + 1]).
    std::vector<std::size_t> group_start;
    //! Per use: the face, shifted left once, with bit 0 set when the face runs the edge from high to low.
    std::vector<std::uint32_t> uses;
    //! Per edge: its lower and higher vertex.
    std::vector<std::int32_t> low;
    std::vector<std::int32_t> high;
    //! Per face: whether it takes part.
    std::vector<bool> counted;

    std::size_t edge_count() const { return low.size(); }
    std::size_t uses_of(std::size_t e) const { return group_start[e + 1] - group_start[e]; }
};

//! Group the edges of mesh's faces.
EdgeUses collect_edges(const Core::Mesh& mesh);

//! True when every edge of collect_edges is used by exactly two faces.
bool every_edge_twice(const EdgeUses& edges);

struct TopologyFacts {
    bool is_closed = false;
    bool is_manifold = false;
    bool is_oriented = false;
    std::int64_t euler_characteristic = 0;
    std::size_t pieces = 0;
    //! Boundary loops as vertex runs: loop l is loop_vertices[loop_start[l], loop_start[l + 1]).
    std::vector<std::int32_t> loop_vertices;
    std::vector<std::size_t> loop_start;
    //! Per face: its piece, numbered in order of first face; -1 for a face that takes no part.
    std::vector<std::int32_t> face_piece;
};

//! Closedness, manifoldness, orientation, boundary loops, Euler characteristic and pieces of mesh.
TopologyFacts analyse_topology(const Core::Mesh& mesh);

}  // namespace Zandrel::Geometry
