#include "geometry/triangulation.h"

#include <cmath>
#include <cstddef>

#include "core/growth.h"

namespace Zandrel::Geometry {

static_assert(sizeof(Core::Vertex) % sizeof(float) == 0 && offsetof(Core::Vertex, position) == 0,
              "vertex records are read as strided floats");

Points Points::of(const Core::Mesh& mesh) {
    const Core::Vertex* vs = mesh.vertices.data();
    return Points{vs != nullptr ? &vs->position.x : nullptr, sizeof(Core::Vertex) / sizeof(float),
                  mesh.vertices.size()};
}

bool names_points(const std::int32_t* ring, std::size_t k, std::size_t count) {
    for (std::size_t i = 0; i < k; ++i) {
        if (!Core::detail::names_vertex(ring[i], count)) {
            return false;
        }
    }
    return true;
}

namespace {

void fan(const std::int32_t* ring, std::size_t k, std::vector<std::int32_t>& out) {
    for (std::size_t i = 1; i + 1 < k; ++i) {
        out.push_back(ring[0]);
        out.push_back(ring[i]);
        out.push_back(ring[i + 1]);
    }
}

//! Twice the signed area of the 2-D triangle (a, b, c).
double turn(const PolygonScratch& s, std::uint32_t a, std::uint32_t b, std::uint32_t c) {
    return (s.u[b] - s.u[a]) * (s.v[c] - s.v[a]) - (s.v[b] - s.v[a]) * (s.u[c] - s.u[a]);
}

bool same_point(const PolygonScratch& s, std::uint32_t a, std::uint32_t b) {
    return s.u[a] == s.u[b] && s.v[a] == s.v[b];
}

//! How far turn(a, b, c) may be from 0 and still count as straight.
// Single-precision corners of a polygon in a tilted plane are off the plane by
// their rounding, which leaves straight runs turning a little either way; a
// tolerance relative to the two edges keeps them straight.
double straight(const PolygonScratch& s, std::uint32_t a, std::uint32_t b, std::uint32_t c) {
    const double e1 = (s.u[b] - s.u[a]) * (s.u[b] - s.u[a]) + (s.v[b] - s.v[a]) * (s.v[b] - s.v[a]);
    const double e2 = (s.u[c] - s.u[b]) * (s.u[c] - s.u[b]) + (s.v[c] - s.v[b]) * (s.v[c] - s.v[b]);
    return 1e-6 * std::sqrt(e1 * e2);
}

//! True when corner p lies inside the 2-D triangle (a, b, c) of positive area, or on it up to straight().
bool inside(const PolygonScratch& s, std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t p) {
    return turn(s, a, b, p) >= -straight(s, a, b, p) && turn(s, b, c, p) >= -straight(s, b, c, p) &&
           turn(s, c, a, p) >= -straight(s, c, a, p);
}

}  // namespace

void triangulate_polygon(const Points& points, const std::int32_t* ring, std::size_t k, std::vector<std::int32_t>& out,
                         PolygonScratch& s) {
    if (k == 3) {
        out.insert(out.end(), ring, ring + 3);
        return;
    }
    // The plane that fits best is the one across the Newell normal, the
    // polygon's area vector; projecting along its largest component keeps the
    // shape's inside and outside, and is exact enough for deciding turns.
    double n[3] = {0.0, 0.0, 0.0};
    for (std::size_t i = 0; i < k; ++i) {
        const float* a = points.at(ring[i]);
        const float* b = points.at(ring[i + 1 == k ? 0 : i + 1]);
        n[0] += (double(a[1]) - b[1]) * (double(a[2]) + b[2]);
        n[1] += (double(a[2]) - b[2]) * (double(a[0]) + b[0]);
        n[2] += (double(a[0]) - b[0]) * (double(a[1]) + b[1]);
    }
    int axis = 0;
    if (std::fabs(n[1]) > std::fabs(n[axis])) {
        axis = 1;
    }
    if (std::fabs(n[2]) > std::fabs(n[axis])) {
        axis = 2;
    }
    if (!(std::fabs(n[axis]) > 0.0)) {  // no area (or NaN): nothing better than the fan
        fan(ring, k, out);
        return;
    }
    // (u, v) are the two other axes in cyclic order, with v negated when the
    // normal points down the dropped axis: the polygon then runs counter-clockwise.
    const int ua = (axis + 1) % 3;
    const int va = (axis + 2) % 3;
    const double flip = n[axis] > 0.0 ? 1.0 : -1.0;
    s.u.resize(k);
    s.v.resize(k);
    for (std::size_t i = 0; i < k; ++i) {
        const float* p = points.at(ring[i]);
        s.u[i] = p[ua];
        s.v[i] = flip * p[va];
    }
    bool convex = true;
    for (std::size_t i = 0; i < k && convex; ++i) {
        const auto a = static_cast<std::uint32_t>(i == 0 ? k - 1 : i - 1);
        const auto c = static_cast<std::uint32_t>(i + 1 == k ? 0 : i + 1);
        const auto b = static_cast<std::uint32_t>(i);
        convex = turn(s, a, b, c) >= -straight(s, a, b, c);
    }
    if (convex) {
        fan(ring, k, out);
        return;
    }
    // Ear clipping: cut off a convex corner whose triangle holds no other
    // remaining corner, until a triangle is left. A polygon that has no such
    // corner (it crosses itself) loses its most convex corner instead, so the
    // count is always k - 2.
    s.next.resize(k);
    s.prev.resize(k);
    for (std::size_t i = 0; i < k; ++i) {
        s.next[i] = static_cast<std::uint32_t>(i + 1 == k ? 0 : i + 1);
        s.prev[i] = static_cast<std::uint32_t>(i == 0 ? k - 1 : i - 1);
    }
    std::uint32_t at = 0;
    for (std::size_t left = k; left > 3; --left) {
        std::uint32_t ear = at;
        std::uint32_t best = at;
        double best_turn = -INFINITY;
        bool found = false;
        std::uint32_t i = at;
        for (std::size_t tried = 0; tried < left; ++tried, i = s.next[i]) {
            const std::uint32_t a = s.prev[i];
            const std::uint32_t c = s.next[i];
            const double t = turn(s, a, i, c);
            if (t > best_turn) {
                best_turn = t;
                best = i;
            }
            if (!(t > straight(s, a, i, c))) {
                continue;
            }
            bool empty = true;
            for (std::uint32_t p = s.next[c]; p != a && empty; p = s.next[p]) {
                if (!same_point(s, p, a) && !same_point(s, p, i) && !same_point(s, p, c) && inside(s, a, i, c, p)) {
                    empty = false;
                }
            }
            if (empty) {
                ear = i;
                found = true;
                break;
            }
        }
        if (!found) {
            ear = best;
        }
        const std::uint32_t a = s.prev[ear];
        const std::uint32_t c = s.next[ear];
        out.push_back(ring[a]);
        out.push_back(ring[ear]);
        out.push_back(ring[c]);
        s.next[a] = c;
        s.prev[c] = a;
        at = c;
    }
    out.push_back(ring[s.prev[at]]);
    out.push_back(ring[at]);
    out.push_back(ring[s.next[at]]);
}

std::vector<std::int32_t> triangulate_faces(const Points& points, const std::int64_t* offsets, std::size_t face_count,
                                            const std::int32_t* indices, std::vector<std::uint32_t>* face_of) {
    std::size_t total = 0;
    for (std::size_t f = 0; f < face_count; ++f) {
        const auto k = static_cast<std::size_t>(offsets[f + 1] - offsets[f]);
        total += k >= 3 ? k - 2 : 0;
    }
    std::vector<std::int32_t> out;
    out.reserve(3 * total);
    if (face_of != nullptr) {
        face_of->clear();
        face_of->reserve(total);
    }
    PolygonScratch scratch;
    for (std::size_t f = 0; f < face_count; ++f) {
        const std::int32_t* ring = indices + offsets[f];
        const auto k = static_cast<std::size_t>(offsets[f + 1] - offsets[f]);
        if (k < 3 || !names_points(ring, k, points.count)) {
            continue;
        }
        triangulate_polygon(points, ring, k, out, scratch);
        if (face_of != nullptr) {
            face_of->insert(face_of->end(), k - 2, static_cast<std::uint32_t>(f));
        }
    }
    return out;
}

}  // namespace Zandrel::Geometry
