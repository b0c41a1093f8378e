#include "geometry/transform.h"

#include <algorithm>
#include <cmath>

namespace Zandrel::Geometry {

namespace {

Core::Vec3 map_point(const double* l, const double* t, const Core::Vec3& p) {
    const double x = p.x, y = p.y, z = p.z;
    return Core::Vec3{static_cast<float>(((l[0] * x + l[1] * y) + l[2] * z) + t[0]),
                      static_cast<float>(((l[3] * x + l[4] * y) + l[5] * z) + t[1]),
                      static_cast<float>(((l[6] * x + l[7] * y) + l[8] * z) + t[2])};
}

Core::Vec3 map_normal(const double* m, const Core::Vec3& n) {
    const double x = n.x, y = n.y, z = n.z;
    const double a = (m[0] * x + m[1] * y) + m[2] * z;
    const double b = (m[3] * x + m[4] * y) + m[5] * z;
    const double c = (m[6] * x + m[7] * y) + m[8] * z;
    const double length = std::sqrt(a * a + b * b + c * c);
    if (!(length > 0.0)) {
        return n;  // a zero normal stays zero
    }
    return Core::Vec3{static_cast<float>(a / length), static_cast<float>(b / length), static_cast<float>(c / length)};
}

}  // namespace

void transform_mesh(Core::Mesh& mesh, const double* linear, const double* shift, const double* normal_map,
                    bool reverse_winding) {
    for (Core::Vertex& v : mesh.vertices) {
        v.position = map_point(linear, shift, v.position);
        v.normal = map_normal(normal_map, v.normal);
    }
    for (Core::Face& f : mesh.faces) {
        f.normal = map_normal(normal_map, f.normal);
        if (reverse_winding) {
            std::reverse(f.indices.begin(), f.indices.end());
        }
    }
}

}  // namespace Zandrel::Geometry
