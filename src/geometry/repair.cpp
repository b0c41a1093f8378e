#include "geometry/repair.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "core/growth.h"

namespace Zandrel::Geometry {

namespace {

constexpr std::uint32_t none = UINT32_MAX;

std::uint64_t mix(std::uint64_t h) {
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdULL;
    h ^= h >> 33;
    h *= 0xc4ceb9fe1a85ec53ULL;
    h ^= h >> 33;
    return h;
}

std::size_t table_size(std::size_t n) {
    std::size_t size = 16;
    while (size < 2 * n) {
        size <<= 1;
    }
    return size;
}

//! A coordinate's bits with -0.0 read as 0.0, so that equal values have equal bits.
std::uint32_t bits(float x) {
    std::uint32_t b;
    const float y = x == 0.0f ? 0.0f : x;
    std::memcpy(&b, &y, sizeof b);
    return b;
}

//! For each vertex, the first vertex with exactly its position (itself when none is earlier).
std::vector<std::uint32_t> exact_groups(const Core::Mesh& mesh) {
    const std::size_t n = mesh.vertices.size();
    std::vector<std::uint32_t> first(n);
    std::vector<std::uint32_t> slots(table_size(n), none);
    const std::size_t mask = slots.size() - 1;
    const Core::Vertex* vs = mesh.vertices.data();
    for (std::size_t i = 0; i < n; ++i) {
        const Core::Vec3& p = vs[i].position;
        if (std::isnan(p.x) || std::isnan(p.y) || std::isnan(p.z)) {
            first[i] = static_cast<std::uint32_t>(i);
            continue;
        }
        const std::uint32_t x = bits(p.x), y = bits(p.y), z = bits(p.z);
        std::size_t at = mix((std::uint64_t(x) << 32 | y) ^ mix(z)) & mask;
        for (;; at = (at + 1) & mask) {
            const std::uint32_t j = slots[at];
            if (j == none) {
                slots[at] = static_cast<std::uint32_t>(i);
                first[i] = static_cast<std::uint32_t>(i);
                break;
            }
            const Core::Vec3& q = vs[j].position;
            if (q.x == p.x && q.y == p.y && q.z == p.z) {
                first[i] = j;
                break;
            }
        }
    }
    return first;
}

//! For each vertex, the first kept vertex within tolerance (itself when none).
// Kept vertices are filed in a hash of grid cells eight times as wide as the
// tolerance: a vertex within tolerance of another lies in the other's cell,
// or in a neighbouring one along an axis where the other is within tolerance
// of the cell's face. Most vertices are far from every face, so a vertex
// looks at about two cells (at most eight).
std::vector<std::uint32_t> near_groups(const Core::Mesh& mesh, double tolerance) {
    const std::size_t n = mesh.vertices.size();
    std::vector<std::uint32_t> first(n);
    // The table holds the latest kept vertex filed in a cell (earlier ones
    // follow through chain); the cell itself is read from that vertex's entry
    // in cells. Four bytes a slot keep the table small enough to stay mostly
    // cached, and the eight slots a vertex needs are asked for before any is read.
    std::vector<std::uint32_t> slots(table_size(n), none);
    std::vector<std::uint32_t> chain(n, none);
    std::vector<std::int64_t> cells(3 * n);
    const std::size_t mask = slots.size() - 1;
    const Core::Vertex* vs = mesh.vertices.data();
    const double limit = tolerance * tolerance;
    constexpr double cell_tolerances = 8.0;
    const double width = cell_tolerances * tolerance;
    // Cells past this range are clamped: coordinates that large are farther
    // apart than any tolerance anyway, or lie in one clamped cell and are compared directly.
    constexpr double cell_range = 4.0e18;
    auto hash = [&](const std::int64_t* c) -> std::size_t {
        return mix(static_cast<std::uint64_t>(c[0]) * 0x9e3779b97f4a7c15ULL ^
                   static_cast<std::uint64_t>(c[1]) * 0xbf58476d1ce4e5b9ULL ^
                   static_cast<std::uint64_t>(c[2]) * 0x94d049bb133111ebULL) &
               mask;
    };
    //! The slot of cell c: the one filed under it, or the empty one where it would go.
    auto find_slot = [&](const std::int64_t* c, std::size_t at) -> std::uint32_t& {
        for (;; at = (at + 1) & mask) {
            const std::uint32_t j = slots[at];
            if (j == none) {
                return slots[at];
            }
            const std::int64_t* filed = &cells[3 * std::size_t{j}];
            if (filed[0] == c[0] && filed[1] == c[1] && filed[2] == c[2]) {
                return slots[at];
            }
        }
    };
    for (std::size_t i = 0; i < n; ++i) {
        const Core::Vec3& p = vs[i].position;
        first[i] = static_cast<std::uint32_t>(i);
        if (std::isnan(p.x) || std::isnan(p.y) || std::isnan(p.z)) {
            continue;
        }
        std::int64_t* home = &cells[3 * i];
        std::int64_t side[3];  // -1 or +1: the neighbouring cell within tolerance, 0 when none is
        const float xyz[3] = {p.x, p.y, p.z};
        for (int axis = 0; axis < 3; ++axis) {
            const double scaled = double(xyz[axis]) / width;
            const double cell = std::floor(scaled);
            const double within = scaled - cell;  // where in the cell, from 0 to 1
            home[axis] = static_cast<std::int64_t>(std::fmax(-cell_range, std::fmin(cell_range, cell)));
            // A little more than one tolerance, for the rounding of the division.
            const double reach = 1.0001 / cell_tolerances;
            side[axis] = within < reach ? -1 : (within > 1.0 - reach ? 1 : 0);
        }
        std::int64_t near[8][3];
        std::size_t at[8];
        int cells_near = 0;
        for (int corner = 0; corner < 8; ++corner) {
            if (((corner & 1) && side[0] == 0) || ((corner & 2) && side[1] == 0) || ((corner & 4) && side[2] == 0)) {
                continue;
            }
            std::int64_t* c = near[cells_near];
            c[0] = home[0] + ((corner & 1) ? side[0] : 0);
            c[1] = home[1] + ((corner & 2) ? side[1] : 0);
            c[2] = home[2] + ((corner & 4) ? side[2] : 0);
            at[cells_near] = hash(c);
            __builtin_prefetch(&slots[at[cells_near]]);
            ++cells_near;
        }
        std::uint32_t found = none;
        for (int corner = 0; corner < cells_near; ++corner) {
            for (std::uint32_t j = find_slot(near[corner], at[corner]); j != none; j = chain[j]) {
                const Core::Vec3& q = vs[j].position;
                const double ex = double(q.x) - p.x, ey = double(q.y) - p.y, ez = double(q.z) - p.z;
                if (ex * ex + ey * ey + ez * ez <= limit && j < found) {
                    found = j;
                }
            }
        }
        if (found != none) {
            first[i] = found;
            continue;
        }
        std::uint32_t& slot = find_slot(home, at[0]);
        chain[i] = slot;
        slot = static_cast<std::uint32_t>(i);
    }
    return first;
}

//! Renumber mesh's vertices through target (old index to the old index of its kept vertex), drop the rest.
// A vertex is kept when it is its own target and keep[i] is true. Faces are
// renumbered; with collapse, corners repeated next to each other (as merging
// makes them, or as they were) go, dropping a face left with fewer than three
// corners. Indices naming no vertex
// stay as they are. Normals are recomputed once.
std::size_t apply_targets(Core::Mesh& mesh, const std::vector<std::uint32_t>& target, const std::vector<bool>& keep,
                          bool collapse) {
    const std::size_t n = mesh.vertices.size();
    std::vector<std::int32_t> renumber(n, -1);
    std::size_t kept = 0;
    for (std::size_t i = 0; i < n; ++i) {
        if (target[i] == i && keep[i]) {
            renumber[i] = static_cast<std::int32_t>(kept++);
        }
    }
    if (kept == n && !collapse) {
        mesh.calculate_normals();
        return 0;
    }
    std::vector<Core::Vertex> vertices;
    vertices.reserve(kept == n ? 0 : kept);
    for (std::size_t i = 0; i < n && kept != n; ++i) {
        if (renumber[i] >= 0) {
            vertices.push_back(mesh.vertices[i]);
        }
    }
    // An index naming a removed vertex's group now names where the group went;
    // one naming no vertex keeps naming none once shifted past the new count.
    auto new_index = [&](std::int32_t v) -> std::int32_t {
        if (!Core::detail::names_vertex(v, n)) {
            return v;
        }
        return renumber[target[static_cast<std::size_t>(v)]];
    };
    if (!collapse) {
        for (Core::Face& face : mesh.faces) {
            for (std::int32_t& v : face.indices) {
                v = new_index(v);
            }
        }
    }
    std::vector<std::int32_t> ring;
    std::vector<bool> drop(mesh.faces.size(), false);
    std::size_t dropped = 0;
    for (std::size_t f = 0; f < mesh.faces.size() && collapse; ++f) {
        Core::IndexList& indices = mesh.faces[f].indices;
        const std::size_t k = indices.size();
        ring.clear();
        for (std::size_t i = 0; i < k; ++i) {
            const std::int32_t v = new_index(indices[i]);
            if (ring.empty() || ring.back() != v) {
                ring.push_back(v);
            }
        }
        while (ring.size() > 1 && ring.back() == ring.front()) {
            ring.pop_back();
        }
        if (ring.size() != k && ring.size() < 3) {
            drop[f] = true;
            ++dropped;
        }
        indices.assign(ring.data(), ring.size());
    }
    if (dropped > 0) {
        std::vector<Core::Face> faces;
        faces.reserve(mesh.faces.size() - dropped);
        for (std::size_t f = 0; f < mesh.faces.size(); ++f) {
            if (!drop[f]) {
                faces.push_back(std::move(mesh.faces[f]));
            }
        }
        mesh.faces.clear();
        mesh.faces.append_made(faces.size(), [&](std::size_t f) { return std::move(faces[f]); });
    }
    if (kept != n) {
        mesh.vertices.clear();
        mesh.vertices.append_made(vertices.size(), [&](std::size_t i) { return vertices[i]; });
    }
    mesh.calculate_normals();
    return n - kept;
}

}  // namespace

std::size_t weld_vertices(Core::Mesh& mesh, double tolerance) {
    const std::vector<std::uint32_t> target = tolerance > 0.0 ? near_groups(mesh, tolerance) : exact_groups(mesh);
    return apply_targets(mesh, target, std::vector<bool>(mesh.vertices.size(), true), true);
}

std::size_t remove_unused_vertices(Core::Mesh& mesh) {
    const std::size_t n = mesh.vertices.size();
    std::vector<bool> used(n, false);
    for (const Core::Face& face : mesh.faces) {
        for (std::int32_t v : face.indices) {
            if (Core::detail::names_vertex(v, n)) {
                used[static_cast<std::size_t>(v)] = true;
            }
        }
    }
    std::vector<std::uint32_t> target(n);
    for (std::size_t i = 0; i < n; ++i) {
        target[i] = static_cast<std::uint32_t>(i);
    }
    return apply_targets(mesh, target, used, false);
}

}  // namespace Zandrel::Geometry
