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
// Kept vertices are filed in a hash of grid cells as wide as the tolerance, so
// a vertex looks at the 27 cells around its own.
std::vector<std::uint32_t> near_groups(const Core::Mesh& mesh, double tolerance) {
    const std::size_t n = mesh.vertices.size();
    std::vector<std::uint32_t> first(n);
    struct Slot {
        std::int64_t cell[3];
        std::uint32_t head;  // the latest kept vertex filed here; earlier ones follow through chain
    };
    std::vector<Slot> slots(table_size(n), Slot{{0, 0, 0}, none});
    std::vector<std::uint32_t> chain(n, none);
    const std::size_t mask = slots.size() - 1;
    const Core::Vertex* vs = mesh.vertices.data();
    const double limit = tolerance * tolerance;
    // Cells past this range are clamped: coordinates that large are farther
    // apart than any tolerance anyway, or lie in one clamped cell and are compared directly.
    constexpr double cell_range = 4.0e18;
    auto cell_of = [&](float x) {
        const double c = std::floor(double(x) / tolerance);
        return static_cast<std::int64_t>(std::fmax(-cell_range, std::fmin(cell_range, c)));
    };
    auto find_slot = [&](const std::int64_t* c) -> Slot& {
        std::size_t at = mix(mix(static_cast<std::uint64_t>(c[0])) ^ static_cast<std::uint64_t>(c[1]) * 0x9e3779b97f4a7c15ULL ^
                             static_cast<std::uint64_t>(c[2]) * 0xbf58476d1ce4e5b9ULL) &
                         mask;
        for (;; at = (at + 1) & mask) {
            Slot& s = slots[at];
            if (s.head == none || (s.cell[0] == c[0] && s.cell[1] == c[1] && s.cell[2] == c[2])) {
                return s;
            }
        }
    };
    for (std::size_t i = 0; i < n; ++i) {
        const Core::Vec3& p = vs[i].position;
        first[i] = static_cast<std::uint32_t>(i);
        if (std::isnan(p.x) || std::isnan(p.y) || std::isnan(p.z)) {
            continue;
        }
        const std::int64_t home[3] = {cell_of(p.x), cell_of(p.y), cell_of(p.z)};
        std::uint32_t found = none;
        for (int dx = -1; dx <= 1; ++dx) {
            for (int dy = -1; dy <= 1; ++dy) {
                for (int dz = -1; dz <= 1; ++dz) {
                    const std::int64_t c[3] = {home[0] + dx, home[1] + dy, home[2] + dz};
                    const Slot& s = find_slot(c);
                    for (std::uint32_t j = s.head; j != none; j = chain[j]) {
                        const Core::Vec3& q = vs[j].position;
                        const double ex = double(q.x) - p.x, ey = double(q.y) - p.y, ez = double(q.z) - p.z;
                        if (ex * ex + ey * ey + ez * ez <= limit && j < found) {
                            found = j;
                        }
                    }
                }
            }
        }
        if (found != none) {
            first[i] = found;
            continue;
        }
        Slot& s = find_slot(home);
        if (s.head == none) {
            std::memcpy(s.cell, home, sizeof home);
        }
        chain[i] = s.head;
        s.head = static_cast<std::uint32_t>(i);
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
