#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "core/mesh.h"

namespace Zandrel::Geometry {

using Vec3d = Math::Vector3<double>;

inline Vec3d to_double(const Core::Vec3& v) { return {v.x, v.y, v.z}; }
inline double dot(const Vec3d& a, const Vec3d& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline Vec3d cross(const Vec3d& a, const Vec3d& b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
//! a scaled to unit length, or zero when its length is zero (or not finite).
inline Vec3d unit(const Vec3d& a) {
    const double length = std::sqrt(dot(a, a));
    return length > 0.0 && std::isfinite(length) ? a * (1.0 / length) : Vec3d{0.0, 0.0, 0.0};
}

//! The listed faces, each once, in regions: one per face when individual, else
//! one per edge-connected group. Regions come in the order of their first
//! listed face, their faces in the order listed. Throws std::invalid_argument
//! naming `faces` for an entry that is not a face of mesh.
std::vector<std::vector<std::int32_t>> face_regions(const Core::Mesh& mesh, const std::vector<std::int64_t>& faces,
                                                    bool individual);

//! The border of a region: where it runs and which corners each new border vertex takes over.
// Around a vertex on the border, the region's corners fall into fans, each
// running from a corner whose incoming half-edge lies on the border, across
// inner edges, to a corner whose outgoing half-edge does. Splitting the border
// gives each fan a vertex of its own.
struct RegionBorder {
    //! One fan: the vertex it splits, and the corners at either end (region face, corner within the face).
    struct Fan {
        std::int32_t vertex;
        std::uint32_t in_face;  // its incoming half-edge lies on the border
        std::uint32_t in_corner;
        std::uint32_t out_face;  // its outgoing half-edge lies on the border
        std::uint32_t out_corner;
    };
    std::vector<std::int32_t> faces;  // the region's faces
    std::vector<std::size_t> first_corner;  // per region face: where its corners start in fan_of
    std::vector<std::int32_t> fan_of;  // per corner of the region's faces: its fan, or -1 off the border
    std::vector<Fan> fans;
    //! The region's half-edges on the border, as (region face, corner the half-edge starts at).
    std::vector<std::pair<std::uint32_t, std::uint32_t>> border;

    std::int32_t& fan_at(std::size_t region_face, std::size_t corner) {
        return fan_of[first_corner[region_face] + corner];
    }
};

//! The border of the region made of faces (given in a valid mesh).
RegionBorder region_border(const Core::Mesh& mesh, std::vector<std::int32_t> faces);

//! Split every region's border: each fan gets a new vertex (at fan_positions
//! of its region, with the normal and uv of the vertex it splits), the fan's
//! corners are moved onto it, and a quad wall [a, b, b', a'] joins each border
//! half-edge a -> b to its new copy. The regions' faces keep their indices;
//! new vertices and walls are appended in region order. Normals are not touched.
void split_borders(Core::Mesh& mesh, const std::vector<RegionBorder>& borders,
                   const std::vector<std::vector<Core::Vec3>>& fan_positions);

//! Check that adding vertex_extra vertices and face_extra faces stays within range and memory; make room for them.
void make_room_for(Core::Mesh& mesh, std::size_t vertex_extra, std::size_t face_extra, const char* operation);

}  // namespace Zandrel::Geometry
