#include "geometry/crease.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numeric>
#include <stdexcept>
#include <utility>

namespace Zandrel::Geometry {

namespace {

//! Union-find whose every group is named by its smallest member.
class MinGroups {
public:
    explicit MinGroups(std::size_t count) : parent_(count) { std::iota(parent_.begin(), parent_.end(), 0); }

    std::size_t find(std::size_t x) {
        std::size_t root = x;
        while (parent_[root] != root) {
            root = parent_[root];
        }
        while (parent_[x] != root) {
            x = std::exchange(parent_[x], root);
        }
        return root;
    }

    // The larger root always hangs under the smaller, so a root is its group's smallest member.
    void join(std::size_t a, std::size_t b) {
        a = find(a);
        b = find(b);
        if (a < b) {
            parent_[b] = a;
        } else if (b < a) {
            parent_[a] = b;
        }
    }

private:
    std::vector<std::size_t> parent_;
};

//! Half-edges (a[h], b[h]) matched by their unordered ends, a != b for every one given.
struct EdgeUses {
    std::vector<std::pair<std::size_t, std::size_t>> pairs;  // the two of an edge used exactly twice
    std::vector<std::size_t> lone;                           // those of an edge used once, in order
};

//! Sort the half-edges listed in ids by their unordered ends (vertices below vertex_count).
// Bucketed by the smaller end, then sorted by the larger within a bucket: a
// vertex has few edges, so this is linear in practice.
EdgeUses match_edges(std::size_t vertex_count, const std::vector<std::size_t>& ids, const std::int64_t* a,
                     const std::int64_t* b) {
    std::vector<std::size_t> start(vertex_count + 1, 0);
    for (const std::size_t h : ids) {
        ++start[static_cast<std::size_t>(std::min(a[h], b[h])) + 1];
    }
    std::partial_sum(start.begin(), start.end(), start.begin());
    std::vector<std::pair<std::int64_t, std::size_t>> bucket(ids.size());
    {
        std::vector<std::size_t> fill(start.begin(), start.end() - 1);
        for (const std::size_t h : ids) {
            bucket[fill[static_cast<std::size_t>(std::min(a[h], b[h]))]++] = {std::max(a[h], b[h]), h};
        }
    }
    EdgeUses out;
    for (std::size_t v = 0; v < vertex_count; ++v) {
        const auto first = bucket.begin() + static_cast<std::ptrdiff_t>(start[v]);
        const auto last = bucket.begin() + static_cast<std::ptrdiff_t>(start[v + 1]);
        std::sort(first, last);
        for (auto run = first; run != last;) {
            auto end = run + 1;
            while (end != last && end->first == run->first) {
                ++end;
            }
            if (end - run == 2) {
                out.pairs.emplace_back(run->second, (run + 1)->second);
            } else if (end - run == 1) {
                out.lone.push_back(run->second);
            }
            run = end;
        }
    }
    std::sort(out.lone.begin(), out.lone.end());
    return out;
}

//! weld[v] for each of ends (sorted, distinct): the smallest of them at the same position within the tolerance.
// Positions are snapped to a grid of 2**-21 of the size of the finite ones,
// eight times, shifted by half a step along each combination of axes: two
// points closer than half a step on every axis share a cell in at least one
// grid, and points sharing a cell in any grid are one.
void weld_ends(const float* positions, const std::vector<std::int64_t>& ends, std::vector<std::int64_t>& weld) {
    std::vector<std::size_t> finite;
    std::vector<double> p;
    for (std::size_t k = 0; k < ends.size(); ++k) {
        const float* q = positions + 3 * static_cast<std::size_t>(ends[k]);
        if (std::isfinite(q[0]) && std::isfinite(q[1]) && std::isfinite(q[2])) {
            finite.push_back(k);
            p.insert(p.end(), {double{q[0]}, double{q[1]}, double{q[2]}});
        }
    }
    const std::size_t n = finite.size();
    if (n < 2) {
        return;
    }
    double lo[3] = {p[0], p[1], p[2]};
    double hi[3] = {p[0], p[1], p[2]};
    for (std::size_t i = 1; i < n; ++i) {
        for (int k = 0; k < 3; ++k) {
            lo[k] = std::min(lo[k], p[3 * i + k]);
            hi[k] = std::max(hi[k], p[3 * i + k]);
        }
    }
    const double size = std::max({hi[0] - lo[0], hi[1] - lo[1], hi[2] - lo[2]});
    const double step = size > 0 ? size * 0x1p-21 : 1.0;
    std::vector<double> cells(3 * n);
    for (std::size_t i = 0; i < 3 * n; ++i) {
        cells[i] = (p[i] - lo[i % 3]) / step;
    }
    MinGroups groups(n);
    using Cell = std::pair<std::array<std::int64_t, 3>, std::size_t>;
    std::vector<Cell> grid(n);
    for (int shift = 0; shift < 8; ++shift) {
        for (std::size_t i = 0; i < n; ++i) {
            for (int k = 0; k < 3; ++k) {
                const double offset = (shift >> (2 - k)) & 1 ? 0.5 : 0.0;
                grid[i].first[static_cast<std::size_t>(k)] = static_cast<std::int64_t>(std::floor(cells[3 * i + k] + offset));
            }
            grid[i].second = i;
        }
        std::sort(grid.begin(), grid.end());
        for (std::size_t i = 1; i < n; ++i) {
            if (grid[i].first == grid[i - 1].first) {
                groups.join(grid[i - 1].second, grid[i].second);
            }
        }
    }
    for (std::size_t i = 0; i < n; ++i) {
        weld[static_cast<std::size_t>(ends[finite[i]])] = ends[finite[groups.find(i)]];
    }
}

}  // namespace

CreasedVertices crease_normals(const float* positions, std::size_t vertex_count, const IO::FaceTable& faces,
                               const float* face_sums, double crease_angle) {
    IO::check_faces(faces);
    const std::size_t corners = faces.index_count;
    const std::int32_t* index = faces.indices;
    for (std::size_t c = 0; c < corners; ++c) {
        if (index[c] < 0 || static_cast<std::size_t>(index[c]) >= vertex_count) {
            throw std::invalid_argument("face_indices: every index must name a vertex of positions");
        }
    }

    // Unit normals in single precision, each operation rounded as the
    // vectorised form rounds it: ((x*x + y*y) + z*z), then the root.
    const std::size_t face_count = faces.faces;
    std::vector<float> unit(3 * face_count);
    std::vector<char> has_area(face_count);
    for (std::size_t f = 0; f < face_count; ++f) {
        const float* s = face_sums + 3 * f;
        const float length = std::sqrt(s[0] * s[0] + s[1] * s[1] + s[2] * s[2]);
        has_area[f] = length > 0;
        for (int k = 0; k < 3; ++k) {
            unit[3 * f + k] = has_area[f] ? s[k] / length : 0.0f;
        }
    }

    // Half-edges: corner c to the next corner of its face.
    std::vector<std::size_t> face_of(corners);
    std::vector<std::size_t> next(corners);
    for (std::size_t f = 0; f < face_count; ++f) {
        const auto first = static_cast<std::size_t>(faces.offsets[f]);
        const auto last = static_cast<std::size_t>(faces.offsets[f + 1]);
        for (std::size_t c = first; c < last; ++c) {
            face_of[c] = f;
            next[c] = c + 1 < last ? c + 1 : first;
        }
    }
    std::vector<std::int64_t> start(corners);
    std::vector<std::int64_t> end(corners);
    std::vector<std::size_t> edges;
    edges.reserve(corners);
    for (std::size_t c = 0; c < corners; ++c) {
        start[c] = index[c];
        end[c] = index[next[c]];
        if (start[c] != end[c]) {
            edges.push_back(c);
        }
    }
    // An edge is smooth only when exactly two half-edges share it.
    EdgeUses uses = match_edges(vertex_count, edges, start.data(), end.data());

    // Edges found once may meet their twins between welded vertices: the
    // generators repeat the vertices of a seam (to give them two texture
    // coordinates), and a seam is no crease.
    std::vector<std::size_t> collapsed;
    if (!uses.lone.empty()) {
        std::vector<std::int64_t> ends;
        ends.reserve(2 * uses.lone.size());
        for (const std::size_t h : uses.lone) {
            ends.push_back(start[h]);
            ends.push_back(end[h]);
        }
        std::sort(ends.begin(), ends.end());
        ends.erase(std::unique(ends.begin(), ends.end()), ends.end());
        std::vector<std::int64_t> weld(vertex_count);
        std::iota(weld.begin(), weld.end(), std::int64_t{0});
        weld_ends(positions, ends, weld);
        for (std::size_t c = 0; c < corners; ++c) {
            start[c] = weld[static_cast<std::size_t>(start[c])];
        }
        std::vector<std::size_t> welded_edges;
        for (const std::size_t h : uses.lone) {
            end[h] = weld[static_cast<std::size_t>(end[h])];
            if (start[h] == end[h]) {
                // An edge that welding shrinks to a point (a pole's faces name
                // a copy of the pole at each corner) joins its two corners.
                collapsed.push_back(h);
            } else {
                welded_edges.push_back(h);
            }
        }
        const EdgeUses welded = match_edges(vertex_count, welded_edges, start.data(), end.data());
        uses.pairs.insert(uses.pairs.end(), welded.pairs.begin(), welded.pairs.end());
    }

    const double cos_limit = crease_angle < 180.0 ? std::cos(crease_angle * (M_PI / 180.0)) : -2.0;
    const float limit = static_cast<float>(cos_limit) - static_cast<float>(1e-6);
    MinGroups groups(corners);
    for (const auto& [h1, h2] : uses.pairs) {
        const std::size_t f1 = face_of[h1];
        const std::size_t f2 = face_of[h2];
        const float* u1 = unit.data() + 3 * f1;
        const float* u2 = unit.data() + 3 * f2;
        const float dot = u1[0] * u2[0] + u1[1] * u2[1] + u1[2] * u2[2];
        // A consistently wound pair runs its edge in opposite directions.
        if (start[h1] != start[h2] && f1 != f2 && has_area[f1] && has_area[f2] && dot >= limit) {
            // h1's start meets h2's end and the other way round.
            groups.join(h1, next[h2]);
            groups.join(next[h1], h2);
        }
    }
    for (const std::size_t c : collapsed) {
        groups.join(c, next[c]);
    }

    // Each group's normal: its faces' sums added in corner order, in double precision.
    std::vector<std::size_t> group(corners);
    std::vector<std::size_t> slot(corners);
    std::vector<double> sum;
    for (std::size_t c = 0; c < corners; ++c) {
        const std::size_t root = groups.find(c);
        group[c] = root;
        if (root == c) {
            slot[c] = sum.size() / 3;
            sum.insert(sum.end(), {0.0, 0.0, 0.0});
        }
        double* acc = sum.data() + 3 * slot[root];
        const float* s = face_sums + 3 * face_of[c];
        for (int k = 0; k < 3; ++k) {
            acc[k] += double{s[k]};
        }
    }

    // A shading vertex per (vertex, group), numbered in that order: creaseless
    // meshes keep their numbering. A group spans the copies of a seam vertex.
    std::vector<std::size_t> first(vertex_count + 1, 0);
    for (std::size_t c = 0; c < corners; ++c) {
        ++first[static_cast<std::size_t>(index[c]) + 1];
    }
    std::partial_sum(first.begin(), first.end(), first.begin());
    std::vector<std::size_t> by_vertex(corners);
    {
        std::vector<std::size_t> fill(first.begin(), first.end() - 1);
        for (std::size_t c = 0; c < corners; ++c) {
            by_vertex[fill[static_cast<std::size_t>(index[c])]++] = c;
        }
    }
    CreasedVertices out;
    out.indices.resize(corners);
    std::vector<std::size_t> roots;
    for (std::size_t v = 0; v < vertex_count; ++v) {
        roots.clear();
        for (std::size_t i = first[v]; i < first[v + 1]; ++i) {
            roots.push_back(group[by_vertex[i]]);
        }
        std::sort(roots.begin(), roots.end());
        roots.erase(std::unique(roots.begin(), roots.end()), roots.end());
        const std::size_t base = out.source.size();
        for (const std::size_t root : roots) {
            out.source.push_back(static_cast<std::int64_t>(v));
            const double* n = sum.data() + 3 * slot[root];
            const double norm = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
            for (int k = 0; k < 3; ++k) {
                out.normals.push_back(norm > 0 ? static_cast<float>(n[k] / norm) : 0.0f);
            }
        }
        for (std::size_t i = first[v]; i < first[v + 1]; ++i) {
            const std::size_t c = by_vertex[i];
            const auto at = std::lower_bound(roots.begin(), roots.end(), group[c]) - roots.begin();
            out.indices[c] = static_cast<std::int32_t>(base + static_cast<std::size_t>(at));
        }
    }
    return out;
}

}  // namespace Zandrel::Geometry
