#include "geometry/crease.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <numeric>
#include <stdexcept>
#include <utility>

namespace Zandrel::Geometry {

namespace {

// Everything here is indexed by I: 32 bits when the corners and vertices fit,
// which halves the memory a million-face mesh walks through (the pass is
// bound by memory, not arithmetic).

//! Union-find whose every group is named by its smallest member.
template <typename I>
class MinGroups {
public:
    explicit MinGroups(std::size_t count) : parent_(count) { std::iota(parent_.begin(), parent_.end(), I{0}); }

    I find(I x) {
        I root = x;
        while (parent_[root] != root) {
            root = parent_[root];
        }
        while (parent_[x] != root) {
            x = std::exchange(parent_[x], root);
        }
        return root;
    }

    // The larger root always hangs under the smaller, so a root is its group's smallest member.
    void join(I a, I b) {
        a = find(a);
        b = find(b);
        if (a < b) {
            parent_[b] = a;
        } else if (b < a) {
            parent_[a] = b;
        }
    }

private:
    std::vector<I> parent_;
};

//! Sort [first, last): a vertex's edges and groups are a handful, where insertion sort beats std::sort.
template <typename It>
void sort_few(It first, It last) {
    if (last - first > 16) {
        std::sort(first, last);
        return;
    }
    for (It i = first; i != last; ++i) {
        for (It j = i; j != first && *j < *(j - 1); --j) {
            std::iter_swap(j, j - 1);
        }
    }
}

//! Half-edges matched by their unordered ends.
template <typename I>
struct EdgeUses {
    std::vector<std::pair<I, I>> pairs;  // the two of an edge used exactly twice
    std::vector<I> lone;  // those of an edge used once, in order
};

//! The half-edges ids matched by their unordered ends ends(h) (two different vertices below vertex_count).
// Bucketed by the smaller end, then sorted by the larger within a bucket: a
// vertex has few edges, so this is linear in practice.
template <typename I, typename Ends>
EdgeUses<I> match_edges(std::size_t vertex_count, const std::vector<I>& ids, Ends ends) {
    std::vector<I> first(vertex_count + 1, 0);
    for (const I h : ids) {
        const auto [a, b] = ends(h);
        ++first[std::min(a, b) + 1];
    }
    std::partial_sum(first.begin(), first.end(), first.begin());
    std::vector<std::pair<I, I>> bucket(ids.size());
    {
        std::vector<I> fill(first.begin(), first.end() - 1);
        for (const I h : ids) {
            const auto [a, b] = ends(h);
            bucket[fill[std::min(a, b)]++] = {std::max(a, b), h};
        }
    }
    EdgeUses<I> out;
    out.pairs.reserve(ids.size() / 2);
    for (std::size_t v = 0; v < vertex_count; ++v) {
        const auto begin = bucket.begin() + static_cast<std::ptrdiff_t>(first[v]);
        const auto last = bucket.begin() + static_cast<std::ptrdiff_t>(first[v + 1]);
        sort_few(begin, last);
        for (auto run = begin; run != last;) {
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
// grid, and points sharing a cell in any grid are one. The cells are found in
// double precision, as (p - lo) / step with p, lo and step doubles.
template <typename I>
void weld_ends(const float* positions, const std::vector<I>& ends, std::vector<I>& weld) {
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
        for (std::size_t k = 0; k < 3; ++k) {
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
    MinGroups<std::size_t> groups(n);
    std::vector<std::pair<std::array<std::int64_t, 3>, std::size_t>> grid(n);
    for (unsigned shift = 0; shift < 8; ++shift) {
        for (std::size_t i = 0; i < n; ++i) {
            for (std::size_t k = 0; k < 3; ++k) {
                const double offset = (shift >> (2 - k)) & 1U ? 0.5 : 0.0;
                grid[i].first[k] = static_cast<std::int64_t>(std::floor(cells[3 * i + k] + offset));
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
        weld[ends[finite[i]]] = ends[finite[groups.find(i)]];
    }
}

//! NumPy's pairwise sum of terms[0, n) in single precision: sequential under 8 terms, else 8 running sums.
float pairwise_sum(const float* terms, std::size_t n) {
    if (n < 8) {
        float sum = -0.0f;
        for (std::size_t i = 0; i < n; ++i) {
            sum += terms[i];
        }
        return sum;
    }
    if (n <= 128) {
        float r[8];
        std::copy_n(terms, 8, r);
        std::size_t i = 8;
        for (; i < n - n % 8; i += 8) {
            for (std::size_t j = 0; j < 8; ++j) {
                r[j] += terms[i + j];
            }
        }
        float sum = ((r[0] + r[1]) + (r[2] + r[3])) + ((r[4] + r[5]) + (r[6] + r[7]));
        for (; i < n; ++i) {
            sum += terms[i];
        }
        return sum;
    }
    std::size_t half = n / 2;
    half -= half % 8;
    return pairwise_sum(terms, half) + pairwise_sum(terms + half, n - half);
}

void check_indices(const IO::FaceTable& faces, std::size_t vertex_count) {
    for (std::size_t c = 0; c < faces.index_count; ++c) {
        if (faces.indices[c] < 0 || static_cast<std::size_t>(faces.indices[c]) >= vertex_count) {
            throw std::invalid_argument("face_indices: every index must name a vertex of positions");
        }
    }
}

template <typename I>
CreasedVertices split(const float* positions, std::size_t vertex_count, const IO::FaceTable& faces,
                      const float* face_sums, double crease_angle) {
    const std::size_t corners = faces.index_count;
    const std::size_t face_count = faces.faces;
    const auto vertex = [&](std::size_t c) { return static_cast<I>(faces.indices[c]); };

    // Unit normals in single precision, each operation rounded as the
    // vectorised form rounds it: ((x*x + y*y) + z*z), then the root.
    std::vector<float> unit(3 * face_count);
    std::vector<char> has_area(face_count);
    for (std::size_t f = 0; f < face_count; ++f) {
        const float* s = face_sums + 3 * f;
        const float length = std::sqrt(s[0] * s[0] + s[1] * s[1] + s[2] * s[2]);
        has_area[f] = length > 0;
        for (std::size_t k = 0; k < 3; ++k) {
            unit[3 * f + k] = has_area[f] ? s[k] / length : 0.0f;
        }
    }

    // Half-edges: corner c to the next corner of its face.
    std::vector<I> face_of(corners);
    for (std::size_t f = 0; f < face_count; ++f) {
        std::fill(face_of.begin() + faces.offsets[f], face_of.begin() + faces.offsets[f + 1], static_cast<I>(f));
    }
    const auto next = [&](I c) {
        const I f = face_of[c];
        return c + 1 < static_cast<I>(faces.offsets[f + 1]) ? static_cast<I>(c + 1) : static_cast<I>(faces.offsets[f]);
    };
    std::vector<I> edges;
    edges.reserve(corners);
    for (std::size_t c = 0; c < corners; ++c) {
        if (vertex(c) != vertex(next(static_cast<I>(c)))) {
            edges.push_back(static_cast<I>(c));
        }
    }
    // An edge is smooth only when exactly two half-edges share it.
    EdgeUses<I> uses = match_edges<I>(vertex_count, edges, [&](I h) { return std::pair{vertex(h), vertex(next(h))}; });
    edges = std::vector<I>();

    // Edges found once may meet their twins between welded vertices: the
    // generators repeat the vertices of a seam (to give them two texture
    // coordinates), and a seam is no crease.
    std::vector<I> weld;
    std::vector<I> collapsed;
    if (!uses.lone.empty()) {
        std::vector<I> ends;
        ends.reserve(2 * uses.lone.size());
        for (const I h : uses.lone) {
            ends.push_back(vertex(h));
            ends.push_back(vertex(next(h)));
        }
        std::sort(ends.begin(), ends.end());
        ends.erase(std::unique(ends.begin(), ends.end()), ends.end());
        weld.resize(vertex_count);
        std::iota(weld.begin(), weld.end(), I{0});
        weld_ends(positions, ends, weld);
        std::vector<I> welded_edges;
        for (const I h : uses.lone) {
            if (weld[vertex(h)] == weld[vertex(next(h))]) {
                // An edge that welding shrinks to a point (a pole's faces name
                // a copy of the pole at each corner) joins its two corners.
                collapsed.push_back(h);
            } else {
                welded_edges.push_back(h);
            }
        }
        const EdgeUses<I> welded = match_edges<I>(vertex_count, welded_edges, [&](I h) {
            return std::pair{weld[vertex(h)], weld[vertex(next(h))]};
        });
        uses.pairs.insert(uses.pairs.end(), welded.pairs.begin(), welded.pairs.end());
    }
    const auto welded_start = [&](I h) { return weld.empty() ? vertex(h) : weld[vertex(h)]; };

    const double cos_limit = crease_angle < 180.0 ? std::cos(crease_angle * (M_PI / 180.0)) : -2.0;
    const float limit = static_cast<float>(cos_limit) - static_cast<float>(1e-6);
    MinGroups<I> groups(corners);
    for (const auto& [h1, h2] : uses.pairs) {
        const I f1 = face_of[h1];
        const I f2 = face_of[h2];
        const float* u1 = unit.data() + 3 * static_cast<std::size_t>(f1);
        const float* u2 = unit.data() + 3 * static_cast<std::size_t>(f2);
        const float dot = u1[0] * u2[0] + u1[1] * u2[1] + u1[2] * u2[2];
        // A consistently wound pair runs its edge in opposite directions.
        if (welded_start(h1) != welded_start(h2) && f1 != f2 && has_area[f1] && has_area[f2] && dot >= limit) {
            // h1's start meets h2's end and the other way round.
            groups.join(h1, next(h2));
            groups.join(next(h1), h2);
        }
    }
    for (const I c : collapsed) {
        groups.join(c, next(c));
    }
    uses = EdgeUses<I>();

    // Each group's normal: its faces' sums added in corner order, in double
    // precision. group[c] is c's root, slot[root] the row of its sum.
    std::vector<I> group(corners);
    std::vector<I> slot(corners);
    std::vector<double> sum;
    sum.reserve(3 * vertex_count);  // about a group per vertex
    for (std::size_t c = 0; c < corners; ++c) {
        const I root = groups.find(static_cast<I>(c));
        group[c] = root;
        if (root == c) {
            slot[c] = static_cast<I>(sum.size() / 3);
            sum.insert(sum.end(), {0.0, 0.0, 0.0});
        }
        double* acc = sum.data() + 3 * static_cast<std::size_t>(slot[root]);
        const float* s = face_sums + 3 * static_cast<std::size_t>(face_of[c]);
        for (std::size_t k = 0; k < 3; ++k) {
            acc[k] += double{s[k]};
        }
    }

    std::vector<I> first(vertex_count + 1, 0);
    for (std::size_t c = 0; c < corners; ++c) {
        ++first[vertex(c) + 1];
    }
    std::partial_sum(first.begin(), first.end(), first.begin());
    std::vector<I> by_vertex(corners);
    {
        std::vector<I> fill(first.begin(), first.end() - 1);
        for (std::size_t c = 0; c < corners; ++c) {
            by_vertex[fill[vertex(c)]++] = static_cast<I>(c);
        }
    }
    CreasedVertices out;
    out.indices.resize(corners);
    out.source.reserve(vertex_count);
    out.normals.reserve(3 * vertex_count);
    std::vector<I> roots;
    for (std::size_t v = 0; v < vertex_count; ++v) {
        roots.clear();
        for (I i = first[v]; i < first[v + 1]; ++i) {
            roots.push_back(group[by_vertex[i]]);
        }
        sort_few(roots.begin(), roots.end());
        roots.erase(std::unique(roots.begin(), roots.end()), roots.end());
        const std::size_t base = out.source.size();
        for (const I root : roots) {
            out.source.push_back(static_cast<std::int64_t>(v));
            const double* n = sum.data() + 3 * static_cast<std::size_t>(slot[root]);
            const double norm = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
            for (std::size_t k = 0; k < 3; ++k) {
                out.normals.push_back(norm > 0 ? static_cast<float>(n[k] / norm) : 0.0f);
            }
        }
        for (I i = first[v]; i < first[v + 1]; ++i) {
            const I c = by_vertex[i];
            const auto at = std::lower_bound(roots.begin(), roots.end(), group[c]) - roots.begin();
            out.indices[c] = static_cast<std::int32_t>(base + static_cast<std::size_t>(at));
        }
    }
    return out;
}

}  // namespace

CreasedVertices crease_normals(const float* positions, std::size_t vertex_count, const IO::FaceTable& faces,
                               const float* face_sums, double crease_angle) {
    IO::check_faces(faces);
    check_indices(faces, vertex_count);
    // Shading vertices are numbered in 32 bits, as the corners name them.
    constexpr std::size_t narrow = std::numeric_limits<std::uint32_t>::max() - 1;
    if (faces.index_count < narrow && vertex_count < narrow && faces.faces < narrow) {
        return split<std::uint32_t>(positions, vertex_count, faces, face_sums, crease_angle);
    }
    return split<std::size_t>(positions, vertex_count, faces, face_sums, crease_angle);
}

void face_normal_sums(const float* positions, std::size_t vertex_count, const std::int32_t* indices,
                      std::size_t face_count, std::size_t corners, float* out) {
    if (corners != 3 && corners != 4) {
        throw std::invalid_argument("corners: expected 3 or 4 per face");
    }
    check_indices({nullptr, 0, indices, face_count * corners}, vertex_count);
    // Triangle (a, b, c): (b - a) x (c - a); quad (a, b, c, d): (c - a) x (d - b).
    const std::size_t from2 = corners == 3 ? 0 : 1;
    const std::size_t to2 = corners == 3 ? 2 : 3;
    const std::size_t to1 = corners == 3 ? 1 : 2;
    for (std::size_t f = 0; f < face_count; ++f) {
        const std::int32_t* face = indices + f * corners;
        const float* a1 = positions + 3 * static_cast<std::size_t>(face[0]);
        const float* b1 = positions + 3 * static_cast<std::size_t>(face[to1]);
        const float* a2 = positions + 3 * static_cast<std::size_t>(face[from2]);
        const float* b2 = positions + 3 * static_cast<std::size_t>(face[to2]);
        const float e1[3] = {b1[0] - a1[0], b1[1] - a1[1], b1[2] - a1[2]};
        const float e2[3] = {b2[0] - a2[0], b2[1] - a2[1], b2[2] - a2[2]};
        float* n = out + 3 * f;
        n[0] = e1[1] * e2[2] - e1[2] * e2[1];
        n[1] = e1[2] * e2[0] - e1[0] * e2[2];
        n[2] = e1[0] * e2[1] - e1[1] * e2[0];
    }
}

void newell_sums(const float* positions, std::size_t vertex_count, const IO::FaceTable& faces, float* out) {
    IO::check_faces(faces);
    check_indices(faces, vertex_count);
    std::vector<float> terms[3];
    for (std::size_t f = 0; f < faces.faces; ++f) {
        const auto first = static_cast<std::size_t>(faces.offsets[f]);
        const auto size = static_cast<std::size_t>(faces.offsets[f + 1]) - first;
        float* n = out + 3 * f;
        if (size < 3) {
            n[0] = n[1] = n[2] = 0.0f;
            continue;
        }
        const float* base = positions + 3 * static_cast<std::size_t>(faces.indices[first]);
        for (auto& t : terms) {
            t.resize(size);
        }
        for (std::size_t i = 0; i < size; ++i) {
            const float* p = positions + 3 * static_cast<std::size_t>(faces.indices[first + i]);
            const float* q = positions + 3 * static_cast<std::size_t>(faces.indices[first + (i + 1) % size]);
            const float a[3] = {p[0] - base[0], p[1] - base[1], p[2] - base[2]};
            const float b[3] = {q[0] - base[0], q[1] - base[1], q[2] - base[2]};
            terms[0][i] = a[1] * b[2] - a[2] * b[1];
            terms[1][i] = a[2] * b[0] - a[0] * b[2];
            terms[2][i] = a[0] * b[1] - a[1] * b[0];
        }
        for (std::size_t k = 0; k < 3; ++k) {
            n[k] = terms[k][0] + pairwise_sum(terms[k].data() + 1, size - 1);
        }
    }
}

}  // namespace Zandrel::Geometry
