#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/mesh.h"

namespace Zandrel::Geometry {

//! Positions read from a strided float array: point i is base[i * stride + 0..2].
// The same code reads a mesh's vertex records and a plain (V, 3) array.
struct Points {
    const float* base;
    std::size_t stride;
    std::size_t count;

    static Points of(const Core::Mesh& mesh);
    const float* at(std::int32_t i) const { return base + static_cast<std::size_t>(i) * stride; }
};

//! Working storage for triangulate_polygon, kept between calls to save allocations.
struct PolygonScratch {
    std::vector<double> u;
    std::vector<double> v;
    std::vector<std::uint32_t> next;
    std::vector<std::uint32_t> prev;
};

//! Append the k - 2 triangles of polygon ring[0, k) (k >= 3, every index naming a point) to out.
// Triangles keep the polygon's winding. A convex polygon (or one with no area)
// is fanned from its first corner; any other is split by ear clipping in the
// plane that fits it best, so every triangle lies inside it.
void triangulate_polygon(const Points& points, const std::int32_t* ring, std::size_t k, std::vector<std::int32_t>& out,
                         PolygonScratch& scratch);

//! True when every entry of ring[0, k) names one of count points.
bool names_points(const std::int32_t* ring, std::size_t k, std::size_t count);

//! Triangles of every face of k >= 3 indices that name points; other faces give none.
// face_of, when given, receives the face each triangle came from.
std::vector<std::int32_t> triangulate_faces(const Points& points, const std::int64_t* offsets, std::size_t face_count,
                                            const std::int32_t* indices, std::vector<std::uint32_t>* face_of = nullptr);

}  // namespace Zandrel::Geometry
