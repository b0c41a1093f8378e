#include <pybind11/numpy.h>

#include <cstring>

#include "geometry/triangulation.h"
#include "native/native.h"

namespace Zandrel::Native {

namespace {

// The GIL stays held in these entries: the arrays and meshes they read are
// Python objects other threads could change meanwhile.

//! The triangles (T, 3) of polygons given as offsets into an index list, over positions (V, 3).
py::array_t<std::int32_t> triangulate_arrays(const py::handle& positions_arg, const py::handle& offsets_arg,
                                             const py::handle& indices_arg) {
    const auto positions = expect<float>(positions_arg, "positions", -1, 3);
    const auto offsets = expect<std::int64_t>(offsets_arg, "face_offsets");
    const auto indices = expect<std::int32_t>(indices_arg, "face_indices");
    const std::int64_t* off = offsets.data();
    const py::ssize_t face_total = offsets.shape(0) - 1;
    if (face_total < 0 || off[0] != 0 || off[face_total] != indices.shape(0)) {
        throw py::value_error("face_offsets: must run from 0 to the length of face_indices");
    }
    for (py::ssize_t f = 0; f < face_total; ++f) {
        if (off[f + 1] < off[f]) {
            throw py::value_error("face_offsets: must not decrease");
        }
    }
    const Geometry::Points points{positions.data(), 3, static_cast<std::size_t>(positions.shape(0))};
    const std::vector<std::int32_t> triangles =
        Geometry::triangulate_faces(points, off, static_cast<std::size_t>(face_total), indices.data());
    py::array_t<std::int32_t> out({static_cast<py::ssize_t>(triangles.size() / 3), py::ssize_t{3}});
    if (!triangles.empty()) {
        std::memcpy(out.mutable_data(), triangles.data(), triangles.size() * sizeof(std::int32_t));
    }
    return out;
}

}  // namespace

void bind_triangulation(py::module_& m) {
    m.def("triangulate_arrays", &triangulate_arrays, py::arg("positions"), py::arg("face_offsets"),
          py::arg("face_indices"),
          "Triangles (T, 3) of every polygon of three or more indices that name positions; convex ones fanned.");
}

}  // namespace Zandrel::Native
