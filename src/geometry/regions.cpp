/*
 * Groups listed faces into regions, works out where each region's border runs, and splits a mesh
 * along those borders with a wall of quads. Data passes in that order: a face list from
 * face_regions goes to region_border, and the resulting borders, with one position per fan, go to
 * split_borders. Fans are what ties the last two together, since a fan's place in its region's
 * list decides which new vertex its corners get. Borders hold face and vertex numbers of the mesh,
 * so it must not be renumbered between finding and splitting them. make_room_for reserves space
 * ahead of such growth.
 */
#include "geometry/regions.h"

#include <algorithm>
#include <numeric>
#include <stdexcept>
#include <string>
#include <unordered_map>

#include "core/growth.h"
#include "core/memory_budget.h"

namespace Zandrel::Geometry {

namespace {

// The order of a and b matters: (1, 2) gives 0x0000000100000002 and (2, 1) a different key. Going
// through uint32 keeps a negative b from sign-extending over a's half.
std::uint64_t edge_key(std::int32_t a, std::int32_t b) {
    return (static_cast<std::uint64_t>(static_cast<std::uint32_t>(a)) << 32) | static_cast<std::uint32_t>(b);
}

//! The representative of x's set, halving the path on the way.
std::size_t find_root(std::vector<std::size_t>& parent, std::size_t x) {
    // With the chain 3 -> 2 -> 1 -> 0, a search from 3 points 3 at 1, steps to 1, and ends at 0.
    while (parent[x] != x) {
        parent[x] = parent[parent[x]];
        x = parent[x];
    }
    return x;
}

}  // namespace

std::vector<std::vector<std::int32_t>> face_regions(const Core::Mesh& mesh, const std::vector<std::int64_t>& faces,
                                                    bool individual) {
    const std::size_t face_total = mesh.faces.size();
    std::vector<std::int32_t> listed;  // each face once, in the order first listed
    std::vector<bool> seen(face_total, false);
    for (std::int64_t f : faces) {
        // The sign is tested before the cast, which would turn a negative entry into a huge
        // number.
        if (f < 0 || static_cast<std::uint64_t>(f) >= face_total) {
            throw std::invalid_argument("faces: " + std::to_string(f) + " is not a face of the mesh, which has " +
                                        std::to_string(face_total));
        }
        if (!seen[static_cast<std::size_t>(f)]) {
            seen[static_cast<std::size_t>(f)] = true;
            listed.push_back(static_cast<std::int32_t>(f));
        }
    }
    std::vector<std::vector<std::int32_t>> regions;
    if (individual) {
        for (std::int32_t f : listed) {
            regions.push_back({f});
        }
        return regions;
    }
    // Listed faces that share an edge are joined.
    std::vector<std::size_t> parent(listed.size());
    std::iota(parent.begin(), parent.end(), std::size_t{0});
    std::unordered_map<std::uint64_t, std::size_t> first_on_edge;
    for (std::size_t i = 0; i < listed.size(); ++i) {
        const Core::IndexList& ring = mesh.faces[static_cast<std::size_t>(listed[i])].indices;
        for (std::size_t c = 0; c < ring.size(); ++c) {
            const std::int32_t a = ring[c];
            const std::int32_t b = ring[c + 1 == ring.size() ? 0 : c + 1];
            // The smaller vertex goes first, so faces join whichever way each runs the edge. Later
            // faces on an edge are all joined to the first one there, so an edge with three or
            // more faces still makes one region.
            const auto [it, fresh] = first_on_edge.try_emplace(edge_key(std::min(a, b), std::max(a, b)), i);
            if (!fresh) {
                parent[find_root(parent, i)] = find_root(parent, it->second);
            }
        }
    }
    std::vector<std::size_t> region_of_root(listed.size(), static_cast<std::size_t>(-1));
    for (std::size_t i = 0; i < listed.size(); ++i) {
        const std::size_t root = find_root(parent, i);
        // A root need not be its set's first listed face, so regions are numbered when their first
        // face turns up in list order, not by root.
        if (region_of_root[root] == static_cast<std::size_t>(-1)) {
            region_of_root[root] = regions.size();
            regions.emplace_back();
        }
        regions[region_of_root[root]].push_back(listed[i]);
    }
    return regions;
}

RegionBorder region_border(const Core::Mesh& mesh, std::vector<std::int32_t> faces) {
    RegionBorder out;
    out.faces = std::move(faces);
    const std::size_t face_total = out.faces.size();
    // Reads out.faces because the parameter has been moved from.
    auto ring_of = [&](std::size_t region_face) -> const Core::IndexList& {
        return mesh.faces[static_cast<std::size_t>(out.faces[region_face])].indices;
    };
    // The extra last entry holds the total, so face i's corners are first_corner[i] up to
    // first_corner[i + 1]. Two triangles give 0, 3, 6.
    out.first_corner.resize(face_total + 1);
    std::size_t corner_total = 0;
    for (std::size_t i = 0; i < face_total; ++i) {
        out.first_corner[i] = corner_total;
        corner_total += ring_of(i).size();
    }
    out.first_corner[face_total] = corner_total;
    out.fan_of.assign(corner_total, -1);

    // Each directed half-edge of the region, and the corner it starts at.
    std::unordered_map<std::uint64_t, std::pair<std::uint32_t, std::uint32_t>> half_edges;
    half_edges.reserve(corner_total);
    for (std::size_t i = 0; i < face_total; ++i) {
        const Core::IndexList& ring = ring_of(i);
        for (std::size_t c = 0; c < ring.size(); ++c) {
            // When two faces run an edge in the same direction, the first keeps the entry.
            half_edges.try_emplace(edge_key(ring[c], ring[c + 1 == ring.size() ? 0 : c + 1]),
                                   static_cast<std::uint32_t>(i), static_cast<std::uint32_t>(c));
        }
    }
    auto has_twin = [&](std::int32_t a, std::int32_t b) { return half_edges.count(edge_key(b, a)) != 0; };
    auto next = [](const Core::IndexList& ring, std::size_t c) { return c + 1 == ring.size() ? 0 : c + 1; };
    auto previous = [](const Core::IndexList& ring, std::size_t c) { return c == 0 ? ring.size() - 1 : c - 1; };

    // For triangles (0, 1, 2) and (0, 2, 3), the fan at vertex 2 starts at face 0 corner 2,
    // crosses edge 2 -> 0 to its twin 0 -> 2 in face 1, and ends at face 1 corner 1, as nothing
    // runs 3 -> 2.
    auto start_fan = [&](std::uint32_t face, std::uint32_t corner) {
        const auto fan = static_cast<std::int32_t>(out.fans.size());
        const std::int32_t v = ring_of(face)[corner];
        RegionBorder::Fan made{v, face, corner, face, corner};
        // Walk across inner edges: the outgoing half-edge v -> x of this corner
        // is run x -> v by the next face of the fan.
        for (;;) {
            out.fan_at(made.out_face, made.out_corner) = fan;
            const Core::IndexList& ring = ring_of(made.out_face);
            const std::int32_t x = ring[next(ring, made.out_corner)];
            const auto twin = half_edges.find(edge_key(x, v));
            if (twin == half_edges.end()) {
                break;
            }
            const auto [g, j] = twin->second;
            // The twin x -> v starts at corner j, so v itself sits at the corner after it.
            const auto k = static_cast<std::uint32_t>(next(ring_of(g), j));
            // Each step claims an unclaimed corner, so the walk must end.
            if (out.fan_at(g, k) != -1) {
                break;  // around a vertex whose faces do not form one fan: stop where the walk returns
            }
            made.out_face = g;
            made.out_corner = k;
        }
        out.fans.push_back(made);
    };
    for (std::uint32_t i = 0; i < face_total; ++i) {
        const Core::IndexList& ring = ring_of(i);
        for (std::uint32_t c = 0; c < ring.size(); ++c) {
            // A fan can only begin where the incoming half-edge has no twin; a corner inside the
            // region is never a start and keeps -1 unless a walk reaches it.
            if (out.fan_at(i, c) == -1 && !has_twin(ring[previous(ring, c)], ring[c])) {
                start_fan(i, c);
            }
        }
    }
    // A corner the walks missed whose outgoing half-edge lies on the border (the
    // region's winding disagrees across an edge there) gets a fan of its own.
    for (std::uint32_t i = 0; i < face_total; ++i) {
        const Core::IndexList& ring = ring_of(i);
        for (std::uint32_t c = 0; c < ring.size(); ++c) {
            // After this pass both ends of every border half-edge have a fan: the start corner
            // from here at the latest, the end corner from the pass above, as its incoming
            // half-edge has no twin. split_borders relies on that.
            if (!has_twin(ring[c], ring[next(ring, c)])) {
                if (out.fan_at(i, c) == -1) {
                    out.fan_at(i, c) = static_cast<std::int32_t>(out.fans.size());
                    out.fans.push_back({ring[c], i, c, i, c});
                }
                out.border.emplace_back(i, c);
            }
        }
    }
    return out;
}

void make_room_for(Core::Mesh& mesh, std::size_t vertex_extra, std::size_t face_extra, const char* operation) {
    Core::detail::check_room(mesh.vertices.size(), vertex_extra, operation, "vertices");
    Core::detail::check_room(mesh.faces.size(), face_extra, operation, "faces");
    const std::size_t vertex_total = mesh.vertices.size() + vertex_extra;
    const std::size_t face_total = mesh.faces.size() + face_extra;
    // Both checks on the counts and this one on memory come before the reserve, so the mesh has
    // not grown if one of them throws.
    Core::check_memory_budget(Core::mesh_record_bytes(vertex_total, face_total), operation);
    mesh.reserve(vertex_total, face_total);
}

// fan_positions[r] needs an entry for each fan of borders[r], in the same order.
void split_borders(Core::Mesh& mesh, const std::vector<RegionBorder>& borders,
                   const std::vector<std::vector<Core::Vec3>>& fan_positions) {
    for (std::size_t r = 0; r < borders.size(); ++r) {
        const RegionBorder& region = borders[r];
        // Fan k's new vertex is base + k, which holds only while the vertices are appended in fan
        // order with nothing in between.
        const std::size_t base = mesh.vertices.size();
        for (std::size_t k = 0; k < region.fans.size(); ++k) {
            // Taken by value, since appending may move the vertex storage.
            const Core::Vertex source = mesh.vertices[static_cast<std::size_t>(region.fans[k].vertex)];
            const std::size_t index = mesh.vertices.size();
            mesh.vertices.emplace_back(
                Core::Vertex{fan_positions[r][k], source.normal, source.uv, static_cast<std::int32_t>(index)});
        }
        auto fresh = [&](std::size_t region_face, std::size_t corner) {
            return static_cast<std::int32_t>(
                base + static_cast<std::size_t>(region.fan_of[region.first_corner[region_face] + corner]));
        };
        // Walls are built before the region's rings are rewritten, because they need the old
        // vertices a and b from those rings.
        for (const auto& [i, c] : region.border) {
            const Core::IndexList& ring = mesh.faces[static_cast<std::size_t>(region.faces[i])].indices;
            const std::size_t d = c + 1 == ring.size() ? 0 : c + 1;
            // With base 4 and the two triangles above, half-edge 0 -> 1 has fans 2 and 0 at its
            // ends, giving the wall 0, 1, 4, 6. It runs a -> b as the face did, and b' -> a'
            // against the face's moved edge, so the winding stays consistent on both sides.
            const std::int32_t wall[4] = {ring[c], ring[d], fresh(i, d), fresh(i, c)};
            mesh.add_face(wall, 4);
        }
        for (std::size_t i = 0; i < region.faces.size(); ++i) {
            Core::IndexList& ring = mesh.faces[static_cast<std::size_t>(region.faces[i])].indices;
            for (std::size_t c = 0; c < ring.size(); ++c) {
                // Corners off the border keep their vertex; passing their -1 to fresh would name
                // base - 1, an unrelated vertex.
                if (region.fan_of[region.first_corner[i] + c] != -1) {
                    ring[c] = fresh(i, c);
                }
            }
        }
    }
}

}  // namespace Zandrel::Geometry
