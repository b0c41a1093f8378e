/*
 * Binds the affine transform of a mesh. The linear part, the shift and the separate map for
 * normals arrive as double arrays and are checked before Geometry changes anything in place.
 */
#include <pybind11/numpy.h>

#include <cmath>

#include "geometry/transform.h"
#include "native/native.h"

namespace Zandrel::Native {

namespace {

void transform(Mesh& mesh, const py::handle& linear_arg, const py::handle& shift_arg, const py::handle& normal_arg,
               bool reverse_winding) {
    constructed(mesh);
    const auto linear = expect<double>(linear_arg, "linear", 3, 3);
    const auto shift = expect<double>(shift_arg, "shift", 3);
    const auto normal_map = expect<double>(normal_arg, "normal_map", 3, 3);
    // Walks the nine entries of each 3 by 3 matrix as a flat run. A single NaN or infinity in
    // either raises here, while the mesh is still unchanged.
    for (const auto* a : {linear.data(), normal_map.data()}) {
        for (int i = 0; i < 9; ++i) {
            if (!std::isfinite(a[i])) {
                throw py::value_error("transform: the maps must be finite");
            }
        }
    }
    Geometry::transform_mesh(mesh, linear.data(), shift.data(), normal_map.data(), reverse_winding);
}

}  // namespace

void bind_transform(py::module_& m) {
    m.def("transform", &transform, py::arg("mesh"), py::arg("linear"), py::arg("shift"), py::arg("normal_map"),
          py::arg("reverse_winding"), "Apply an affine map to a mesh in place.");
}

}  // namespace Zandrel::Native
