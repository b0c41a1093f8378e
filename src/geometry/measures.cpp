/*
 * Measures a mesh in one pass over its faces, splitting larger polygons into triangles and adding
 * each triangle's area, signed volume and first moments to one shared set of sums. The constant
 * factors are divided out only after the pass. The centroid is chosen last, because it depends on
 * the finished sums and, when the volume is not zero, on a check of the mesh's edges.
 */
#include "geometry/measures.h"

#include <cmath>
#include <limits>
#include <vector>

#include "geometry/topology.h"
#include "geometry/triangulation.h"

namespace Zandrel::Geometry {

namespace {

// The factors come from the centroids: a tetrahedron with one corner at the origin has its
// centroid at (a + b + c) / 4 and volume det / 6, hence 24; a triangle's is at (a + b + c) / 3,
// hence 3.
struct Sums {
    double area = 0.0;
    double volume6 = 0.0;  // six times the signed volume
    double volume_moment[3] = {};  // 24 times the first moment of the volume
    double area_moment[3] = {};  // 3 times the first moment of the surface
};

//! Add triangle (a, b, c) to sums; return its area.
double add_triangle(const float* a, const float* b, const float* c, Sums& s) {
    const double ax = a[0], ay = a[1], az = a[2];
    const double bx = b[0], by = b[1], bz = b[2];
    const double cx = c[0], cy = c[1], cz = c[2];
    const double ux = bx - ax, uy = by - ay, uz = bz - az;
    const double vx = cx - ax, vy = cy - ay, vz = cz - az;
    const double nx = uy * vz - uz * vy;
    const double ny = uz * vx - ux * vz;
    const double nz = ux * vy - uy * vx;
    const double area = 0.5 * std::sqrt(nx * nx + ny * ny + nz * nz);
    // The tetrahedron from the origin: six times its volume is a . (b x c).
    const double det = ax * (by * cz - bz * cy) + ay * (bz * cx - bx * cz) + az * (bx * cy - by * cx);
    const double sx = ax + bx + cx, sy = ay + by + cy, sz = az + bz + cz;
    s.area += area;
    // det is negative where the triangle's normal points towards the origin's side, so over a
    // closed, consistently wound mesh the parts outside the solid cancel. For (1,0,0), (0,1,0),
    // (0,0,1) it is 1, a volume of 1/6.
    s.volume6 += det;
    s.volume_moment[0] += det * sx;
    s.volume_moment[1] += det * sy;
    s.volume_moment[2] += det * sz;
    s.area_moment[0] += area * sx;
    s.area_moment[1] += area * sy;
    s.area_moment[2] += area * sz;
    return area;
}

void widen(double* bounds, const float* p) {
    for (int axis = 0; axis < 3; ++axis) {
        // fmin and fmax return the other operand when one is NaN, so a NaN coordinate leaves the
        // bounds as they were.
        bounds[axis] = std::fmin(bounds[axis], p[axis]);
        bounds[3 + axis] = std::fmax(bounds[3 + axis], p[axis]);
    }
}

}  // namespace

MeshMeasures measure_mesh(const Core::Mesh& mesh, double* face_areas) {
    const Points points = Points::of(mesh);
    const double inf = std::numeric_limits<double>::infinity();
    // The bounds start inside out, so the first vertex widened in sets both minimum and maximum.
    MeshMeasures out{{inf, inf, inf, -inf, -inf, -inf}, 0.0, 0.0, {0.0, 0.0, 0.0}, 0};
    Sums sums;
    PolygonScratch scratch;
    std::vector<std::int32_t> triangles;
    bool any_used = false;
    const std::size_t face_total = mesh.faces.size();
    for (std::size_t f = 0; f < face_total; ++f) {
        const Core::IndexList& ring = mesh.faces[f].indices;
        const std::size_t k = ring.size();
        double area = 0.0;
        if (!names_points(ring.data(), k, points.count)) {
            ++out.invalid_faces;
        } else if (k >= 3) {
            any_used = true;
            for (std::int32_t v : ring) {
                widen(out.bounds, points.at(v));
            }
            if (k == 3) {
                area = add_triangle(points.at(ring[0]), points.at(ring[1]), points.at(ring[2]), sums);
            } else {
                // One list serves all the polygons; clearing it keeps its capacity for the next.
                triangles.clear();
                triangulate_polygon(points, ring.data(), k, triangles, scratch);
                for (std::size_t t = 0; t < triangles.size(); t += 3) {
                    area += add_triangle(points.at(triangles[t]), points.at(triangles[t + 1]),
                                         points.at(triangles[t + 2]), sums);
                }
            }
        }
        // Skipped faces are written too, as 0, so the caller's array needs no clearing beforehand.
        if (face_areas != nullptr) {
            face_areas[f] = area;
        }
    }
    const double nan = std::numeric_limits<double>::quiet_NaN();
    if (!any_used) {
        for (std::size_t v = 0; v < points.count; ++v) {
            widen(out.bounds, points.at(static_cast<std::int32_t>(v)));
        }
        if (points.count == 0) {
            for (double& b : out.bounds) {
                // NaN replaces the starting infinities, and the midpoint formula at the end
                // carries it into the centroid.
                b = nan;
            }
        }
    }
    out.area = sums.area;
    out.volume = sums.volume6 / 6.0;
    // The zero test comes first: it guards the division below and spares collecting the edges when
    // the volume cannot be used.
    if (sums.volume6 != 0.0 && every_edge_twice(collect_edges(mesh))) {
        for (int axis = 0; axis < 3; ++axis) {
            // (moment / 24) / (volume6 / 6) leaves the 4. The tetrahedron of the origin and the
            // three unit points has moment 1 and volume6 1, so each coordinate is 0.25. Reversing
            // every face flips both signs and gives the same point.
            out.centroid[axis] = sums.volume_moment[axis] / (4.0 * sums.volume6);
        }
    } else if (sums.area > 0.0) {
        for (int axis = 0; axis < 3; ++axis) {
            // This is the mean of the triangle centroids weighted by area: a single triangle with
            // x at 0, 3 and 0 gives 3 / 3 = 1.
            out.centroid[axis] = sums.area_moment[axis] / (3.0 * sums.area);
        }
    } else {
        // No volume and no area: the middle of the bounds (NaN without vertices).
        for (int axis = 0; axis < 3; ++axis) {
            out.centroid[axis] = 0.5 * (out.bounds[axis] + out.bounds[3 + axis]);
        }
    }
    return out;
}

}  // namespace Zandrel::Geometry
