/*
 * Binds vertex welding and the removal of unused vertices; both change the mesh in place and
 * return the count from Geometry.
 */
#include <cmath>

#include "geometry/repair.h"
#include "native/native.h"

namespace Zandrel::Native {

namespace {

std::size_t weld(Mesh& mesh, double tolerance) {
    constructed(mesh);
    // Written as a negated comparison so that NaN, for which every ordering test is false, is
    // refused along with negative numbers. Zero is accepted.
    if (!(tolerance >= 0.0) || std::isinf(tolerance)) {
        throw py::value_error("tolerance: expected a finite number >= 0");
    }
    return Geometry::weld_vertices(mesh, tolerance);
}

std::size_t remove_unused(Mesh& mesh) {
    constructed(mesh);
    return Geometry::remove_unused_vertices(mesh);
}

}  // namespace

void bind_repair(py::module_& m) {
    m.def("weld", &weld, py::arg("mesh"), py::arg("tolerance"),
          "Merge vertices within tolerance of an earlier one; return how many were removed.");
    m.def("remove_unused", &remove_unused, py::arg("mesh"),
          "Drop vertices no face names; return how many were removed.");
}

}  // namespace Zandrel::Native
