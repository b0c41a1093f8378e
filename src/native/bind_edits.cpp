/*
 * Binds the in-place mesh edits of Geometry. The three batch edits take a list of face numbers and
 * a parallel array with one value or row per listed face, check that the two lengths agree, and
 * pass raw pointers with a single shared count. The whole-mesh edits need no arrays and are bound
 * through small lambdas. Every entry calls constructed on the mesh before it reaches Geometry.
 */
#include <pybind11/numpy.h>

#include <cstdint>
#include <memory>

#include "geometry/edits.h"
#include "geometry/orientation.h"
#include "native/native.h"

namespace Zandrel::Native {

namespace {

using Longs = py::array_t<std::int64_t, py::array::c_style>;
using Floats = py::array_t<float, py::array::c_style>;

void extrude_faces(Mesh& mesh, const py::handle& faces_in, const py::handle& distances_in) {
    constructed(mesh);
    const Longs faces = expect<std::int64_t>(faces_in, "faces");
    // The length must equal that of faces, since Geometry gets one count for both pointers: 5
    // faces need 5 distances.
    const Floats distances = expect<float>(distances_in, "distances", faces.shape(0));
    Geometry::extrude_faces(mesh, faces.data(), distances.data(), static_cast<std::size_t>(faces.shape(0)));
}

void translate_faces(Mesh& mesh, const py::handle& faces_in, const py::handle& offsets_in) {
    constructed(mesh);
    const Longs faces = expect<std::int64_t>(faces_in, "faces");
    // One x, y, z row per listed face: 5 faces need shape (5, 3), read as 15 consecutive floats.
    const Floats offsets = expect<float>(offsets_in, "offsets", faces.shape(0), 3);
    Geometry::translate_faces(mesh, faces.data(), offsets.data(), static_cast<std::size_t>(faces.shape(0)));
}

void scale_faces(Mesh& mesh, const py::handle& faces_in, const py::handle& factors_in) {
    constructed(mesh);
    const Longs faces = expect<std::int64_t>(faces_in, "faces");
    const Floats factors = expect<float>(factors_in, "factors", faces.shape(0));
    Geometry::scale_faces(mesh, faces.data(), factors.data(), static_cast<std::size_t>(faces.shape(0)));
}

}  // namespace

void bind_edits(py::module_& m) {
    m.def("extrude_faces", &extrude_faces, py::arg("mesh"), py::arg("faces"), py::arg("distances"));
    m.def("translate_faces", &translate_faces, py::arg("mesh"), py::arg("faces"), py::arg("offsets"));
    m.def("scale_faces", &scale_faces, py::arg("mesh"), py::arg("faces"), py::arg("factors"));
    m.def(
        "flip", [](Mesh& mesh) { Geometry::flip(constructed(mesh)); }, py::arg("mesh"));
    // Unlike flip, this passes the result of the Geometry call back to Python.
    m.def(
        "orient_outward", [](Mesh& mesh) { return Geometry::orient_outward(constructed(mesh)); }, py::arg("mesh"));
    m.def(
        "triangulate", [](Mesh& mesh) { return Geometry::triangulate(constructed(mesh)); }, py::arg("mesh"));
}

}  // namespace Zandrel::Native
