#include "bindings/bindings.h"
#include "primitives/primitives.h"

namespace Zandrel::Bindings {

namespace py = pybind11;

void bind_primitives(py::module_& m) {
    // Defaults are single-precision values, so Python sees them as the floats
    // those values are exactly (0.4 shows as 0.4000000059604645).
    m.def("create_cube", &Core::create_cube, "Create a cube mesh", py::arg("size") = 1.0f);
    m.def("create_sphere", &Core::create_sphere, "Create a sphere mesh", py::arg("radius") = 1.0f,
          py::arg("segments") = 16, py::arg("rings") = 16);
    m.def("create_cylinder", &Core::create_cylinder, "Create a cylinder mesh", py::arg("radius") = 1.0f,
          py::arg("height") = 2.0f, py::arg("segments") = 16);
    m.def("create_cone", &Core::create_cone, "Create a cone mesh", py::arg("radius") = 1.0f,
          py::arg("height") = 2.0f, py::arg("segments") = 16);
    m.def("create_torus", &Core::create_torus, "Create a torus mesh", py::arg("main_radius") = 1.0f,
          py::arg("tube_radius") = 0.4f, py::arg("main_segments") = 32, py::arg("tube_segments") = 16);
    m.def("create_plane", &Core::create_plane, "Create a plane mesh", py::arg("size") = 2.0f,
          py::arg("subdivisions") = 1);
}

}  // namespace Zandrel::Bindings
