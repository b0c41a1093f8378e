/*
 * Exposes the shape generators as module functions: pybind11 converts the arguments, a generator
 * builds the mesh, and adopt moves its ownership into a new Python object without copying the
 * mesh.
 */
#include <cstdint>

#include "bindings/bindings.h"
#include "bindings/instances.h"
#include "primitives/primitives.h"

namespace Zandrel::Bindings {

namespace py = pybind11;

void bind_primitives(py::module_& m) {
    // Defaults are single-precision values, so Python sees them as the floats
    // those values are exactly (0.4 shows as 0.4000000059604645).
    using std::int32_t;
    // If the Python object cannot be made, adopt frees the mesh and the error reaches the caller.
    m.def(
        "create_cube", [](float size) { return adopt(Core::create_cube(size)); }, "Create a cube mesh",
        py::arg("size") = 1.0f);
    // A count that does not fit in int32_t, or is given as a float, is refused with TypeError
    // before the generator runs.
    m.def(
        "create_sphere",
        [](float radius, int32_t segments, int32_t rings) {
            return adopt(Core::create_sphere(radius, segments, rings));
        },
        "Create a sphere mesh", py::arg("radius") = 1.0f, py::arg("segments") = 16, py::arg("rings") = 16);
    m.def(
        "create_cylinder",
        [](float radius, float height, int32_t segments) {
            return adopt(Core::create_cylinder(radius, height, segments));
        },
        "Create a cylinder mesh", py::arg("radius") = 1.0f, py::arg("height") = 2.0f, py::arg("segments") = 16);
    m.def(
        "create_cone",
        [](float radius, float height, int32_t segments) { return adopt(Core::create_cone(radius, height, segments)); },
        "Create a cone mesh", py::arg("radius") = 1.0f, py::arg("height") = 2.0f, py::arg("segments") = 16);
    // The py::arg names are the keywords Python callers use, so renaming one breaks calls such as
    // create_torus(tube_radius=0.2).
    m.def(
        "create_torus",
        [](float main_radius, float tube_radius, int32_t main_segments, int32_t tube_segments) {
            return adopt(Core::create_torus(main_radius, tube_radius, main_segments, tube_segments));
        },
        "Create a torus mesh", py::arg("main_radius") = 1.0f, py::arg("tube_radius") = 0.4f,
        py::arg("main_segments") = 32, py::arg("tube_segments") = 16);
    m.def(
        "create_plane", [](float size, int32_t subdivisions) { return adopt(Core::create_plane(size, subdivisions)); },
        "Create a plane mesh", py::arg("size") = 2.0f, py::arg("subdivisions") = 1);
}

}  // namespace Zandrel::Bindings
