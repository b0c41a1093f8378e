#include "geometry/inset.h"

#include <cmath>
#include <stdexcept>

#include "geometry/face_table.h"
#include "geometry/regions.h"

namespace Zandrel::Geometry {

namespace {

//! The unit normal of a face, by Newell's method.
Vec3d face_unit_normal(const Core::Mesh& mesh, std::int32_t face) {
    const Core::IndexList& ring = mesh.faces[static_cast<std::size_t>(face)].indices;
    return unit(newell_normal(mesh.vertices.data(), ring.data(), ring.size()));
}

//! Where the border vertex of fan goes: thickness inside both its border edges.
// The inward direction of an edge is the face normal crossed with the edge's
// direction. The point p with (p - v) . n1 = (p - v) . n2 = t in the plane of
// n1 and n2 is v + t (n1 + n2) / (1 + n1 . n2); where the border folds back on
// itself (n1 . n2 near -1) it is taken along the incoming edge's inward direction.
Core::Vec3 inset_position(const Core::Mesh& mesh, const RegionBorder& region, const RegionBorder::Fan& fan,
                          double thickness) {
    const Core::Vertex* vs = mesh.vertices.data();
    const std::int32_t in_face = region.faces[fan.in_face];
    const std::int32_t out_face = region.faces[fan.out_face];
    const Core::IndexList& in_ring = mesh.faces[static_cast<std::size_t>(in_face)].indices;
    const Core::IndexList& out_ring = mesh.faces[static_cast<std::size_t>(out_face)].indices;
    const std::size_t before = fan.in_corner == 0 ? in_ring.size() - 1 : fan.in_corner - 1;
    const std::size_t after = fan.out_corner + 1 == out_ring.size() ? 0 : fan.out_corner + 1;
    const Vec3d v = to_double(vs[fan.vertex].position);
    const Vec3d u = to_double(vs[in_ring[before]].position);
    const Vec3d x = to_double(vs[out_ring[after]].position);
    const Vec3d n1 = unit(cross(face_unit_normal(mesh, in_face), unit(v - u)));
    const Vec3d n2 = unit(cross(face_unit_normal(mesh, out_face), unit(x - v)));
    const double turn = 1.0 + dot(n1, n2);
    const Vec3d offset = turn < 1e-6 ? n1 * thickness : (n1 + n2) * (thickness / turn);
    const Vec3d p = v + offset;
    return {static_cast<float>(p.x), static_cast<float>(p.y), static_cast<float>(p.z)};
}

}  // namespace

void inset_faces(Core::Mesh& mesh, const std::vector<std::int64_t>& faces, double thickness, bool individual) {
    if (!std::isfinite(thickness) || thickness < 0.0) {
        throw std::invalid_argument("thickness: expected a finite number, 0 or more");
    }
    face_table(mesh, "inset_faces");  // every face must be sound: walls are made from their edges
    const auto regions = face_regions(mesh, faces, individual);
    if (regions.empty()) {
        return;
    }
    std::vector<RegionBorder> borders;
    std::vector<std::vector<Core::Vec3>> positions;
    std::size_t vertex_extra = 0;
    std::size_t face_extra = 0;
    for (const auto& region : regions) {
        borders.push_back(region_border(mesh, region));
        const RegionBorder& border = borders.back();
        std::vector<Core::Vec3>& at = positions.emplace_back();
        for (const RegionBorder::Fan& fan : border.fans) {
            at.push_back(inset_position(mesh, border, fan, thickness));
        }
        vertex_extra += border.fans.size();
        face_extra += border.border.size();
    }
    make_room_for(mesh, vertex_extra, face_extra, "inset_faces");
    split_borders(mesh, borders, positions);
    mesh.calculate_normals();
}

}  // namespace Zandrel::Geometry
