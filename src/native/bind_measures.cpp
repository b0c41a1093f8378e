#include <pybind11/numpy.h>

#include <algorithm>

#include "geometry/measures.h"
#include "native/native.h"

namespace Zandrel::Native {

namespace {

//! (bounds (2, 3), area, volume, centroid (3,), face_areas (F,), invalid_faces) of mesh.
py::tuple measure(Mesh& mesh) {
    constructed(mesh);
    // Allocating the array can run Python code; the mesh is read only after it.
    py::array_t<double> face_areas(static_cast<py::ssize_t>(mesh.faces.size()));
    if (static_cast<std::size_t>(face_areas.shape(0)) != mesh.faces.size()) {
        throw std::runtime_error("the mesh changed while it was being measured");
    }
    const Geometry::MeshMeasures m = Geometry::measure_mesh(mesh, face_areas.mutable_data());
    py::array_t<double> bounds({py::ssize_t{2}, py::ssize_t{3}});
    std::copy(m.bounds, m.bounds + 6, bounds.mutable_data());
    py::array_t<double> centroid(py::ssize_t{3});
    std::copy(m.centroid, m.centroid + 3, centroid.mutable_data());
    return py::make_tuple(bounds, m.area, m.volume, centroid, face_areas, m.invalid_faces);
}

}  // namespace

void bind_measures(py::module_& m) {
    m.def("measure", &measure, py::arg("mesh"),
          "(bounds, area, volume, centroid, face_areas, invalid_faces) of a mesh, in double precision.");
}

}  // namespace Zandrel::Native
