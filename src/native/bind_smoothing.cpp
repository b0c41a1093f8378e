/*
 * Binds in-place smoothing, turning the method name from Python into the enumeration that
 * Geometry::smooth expects. The other settings are passed on as they come.
 */
#include <string>

#include "geometry/smoothing.h"
#include "native/native.h"

namespace Zandrel::Native {

void bind_smoothing(py::module_& m) {
    m.def(
        "smooth",
        [](Mesh& mesh, int iterations, const std::string& method, float factor, bool keep_boundary) {
            constructed(mesh);
            Geometry::SmoothingMethod how{};
            // The match is exact and case-sensitive, so "Laplacian" is refused. The final branch
            // throws, so the initial value of how never reaches Geometry::smooth and the mesh
            // positions stay as they were.
            if (method == "laplacian") {
                how = Geometry::SmoothingMethod::laplacian;
            } else if (method == "taubin") {
                how = Geometry::SmoothingMethod::taubin;
            } else {
                throw py::value_error("method: expected \"laplacian\" or \"taubin\", got \"" + method + "\"");
            }
            Geometry::smooth(mesh, iterations, how, factor, keep_boundary);
        },
        py::arg("mesh"), py::arg("iterations"), py::arg("method"), py::arg("factor"), py::arg("keep_boundary"),
        "Laplacian or Taubin smoothing of the positions in place");
}

}  // namespace Zandrel::Native
