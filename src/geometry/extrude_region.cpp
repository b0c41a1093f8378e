/*
 * Pushes each connected group of chosen faces along its own average normal as one piece. The work
 * has two phases: the first reads the unmoved mesh and gathers, per region, a step, a border with
 * its fans, new positions and the vertices to shift; the second makes room and writes. The
 * per-region lists share one index, the region's number. A vertex used by one region alone, off
 * its border, moves in place, while the others are copied, so neighbouring faces and other regions
 * keep theirs.
 */
#include "geometry/extrude_region.h"

#include <cmath>
#include <stdexcept>
#include <string>
#include <unordered_map>

#include "geometry/face_table.h"
#include "geometry/regions.h"

namespace Zandrel::Geometry {

// A negative distance moves the regions against their normals, and zero still splits the borders,
// leaving the copies where their originals are.
void extrude_region(Core::Mesh& mesh, const std::vector<std::int64_t>& faces, double distance) {
    if (!std::isfinite(distance)) {
        throw std::invalid_argument("distance: expected a finite number");
    }
    const FaceTable table = face_table(mesh, "extrude_region");
    const auto regions = face_regions(mesh, faces, false);
    if (regions.empty()) {
        return;
    }
    const std::size_t vertex_total = mesh.vertices.size();
    const std::size_t face_total = mesh.faces.size();

    // Which region uses each vertex: -1 none, -2 another face or more than one region.
    std::vector<std::int32_t> user(vertex_total, -1);
    std::vector<std::int32_t> region_of_face(face_total, -1);
    for (std::size_t r = 0; r < regions.size(); ++r) {
        for (std::int32_t f : regions[r]) {
            region_of_face[static_cast<std::size_t>(f)] = static_cast<std::int32_t>(r);
        }
    }
    for (std::size_t f = 0; f < face_total; ++f) {
        for (auto c = static_cast<std::size_t>(table.offsets[f]); c < static_cast<std::size_t>(table.offsets[f + 1]);
             ++c) {
            std::int32_t& u = user[static_cast<std::size_t>(table.corners[c])];
            const std::int32_t r = region_of_face[f];
            // The first face to use a vertex sets its owner, and a later face with another owner
            // turns it to -2 for good, as no r equals -2. Faces of regions 0, 0 and 1 in turn give
            // 0, 0, -2.
            u = u == -1 ? (r == -1 ? -2 : r) : (u == r ? u : -2);
        }
    }

    std::vector<RegionBorder> borders;
    std::vector<std::vector<Core::Vec3>> positions;
    std::vector<std::vector<std::int32_t>> moved;  // per region: vertices that move in place
    std::vector<Vec3d> steps;  // per region: how far and where its vertices move
    std::size_t vertex_extra = 0;
    std::size_t face_extra = 0;
    for (std::size_t r = 0; r < regions.size(); ++r) {
        Vec3d sum{0.0, 0.0, 0.0};
        for (std::int32_t f : regions[r]) {
            const Core::IndexList& ring = mesh.faces[static_cast<std::size_t>(f)].indices;
            sum = sum + newell_normal(mesh.vertices.data(), ring.data(), ring.size());
        }
        const Vec3d normal = unit(sum);
        // The six outward normals of a whole cube, for example, sum to (0, 0, 0), which leaves no
        // direction to move in.
        if (dot(normal, normal) == 0.0) {
            throw std::invalid_argument("faces: the region of face " + std::to_string(regions[r][0]) +
                                        " has no average normal (its faces' normals cancel out)");
        }
        const Vec3d step = steps.emplace_back(normal * distance);
        RegionBorder& border = borders.emplace_back(region_border(mesh, regions[r]));
        // A vertex off the border that a face outside the region also uses (the
        // region touches the rest at a single vertex) gets a copy, as a fan of
        // its own without walls; the others move in place.
        std::vector<std::int32_t>& stays = moved.emplace_back();
        std::unordered_map<std::int32_t, std::int32_t> copies;
        for (std::size_t i = 0; i < border.faces.size(); ++i) {
            const Core::IndexList& ring = mesh.faces[static_cast<std::size_t>(border.faces[i])].indices;
            for (std::uint32_t c = 0; c < ring.size(); ++c) {
                if (border.fan_at(i, c) != -1) {
                    continue;
                }
                const std::int32_t v = ring[c];
                if (user[static_cast<std::size_t>(v)] == static_cast<std::int32_t>(r)) {
                    // Only region r has corners here, so no other region can meet the -3.
                    user[static_cast<std::size_t>(v)] = -3;  // listed once
                    stays.push_back(v);
                } else if (user[static_cast<std::size_t>(v)] != -3) {
                    // The value is the index the new fan is about to get, so later corners of v in
                    // this region find it and share one copy.
                    const auto [it, fresh] = copies.try_emplace(v, static_cast<std::int32_t>(border.fans.size()));
                    if (fresh) {
                        const auto face = static_cast<std::uint32_t>(i);
                        border.fans.push_back({v, face, c, face, c});
                    }
                    border.fan_at(i, c) = it->second;
                }
            }
        }
        // Filled after the extra fans are added, so that entry k belongs to fan k.
        std::vector<Core::Vec3>& at = positions.emplace_back();
        for (const RegionBorder::Fan& fan : border.fans) {
            const Vec3d p = to_double(mesh.vertices[static_cast<std::size_t>(fan.vertex)].position) + step;
            at.push_back({static_cast<float>(p.x), static_cast<float>(p.y), static_cast<float>(p.z)});
        }
        vertex_extra += border.fans.size();
        face_extra += border.border.size();
    }
    // Counts cover all regions, and nothing in the mesh has been written before this call.
    make_room_for(mesh, vertex_extra, face_extra, "extrude_region");
    for (std::size_t r = 0; r < regions.size(); ++r) {
        const Vec3d step = steps[r];
        for (std::int32_t v : moved[r]) {
            Core::Vec3& p = mesh.vertices[static_cast<std::size_t>(v)].position;
            const Vec3d q = to_double(p) + step;
            p = {static_cast<float>(q.x), static_cast<float>(q.y), static_cast<float>(q.z)};
        }
    }
    // The normal pass comes last because it depends on the final positions and rings.
    split_borders(mesh, borders, positions);
    mesh.calculate_normals();
}

}  // namespace Zandrel::Geometry
