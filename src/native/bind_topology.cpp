/*
 * Runs the topology analysis once and returns its facts as one flat tuple, with scalars as Python
 * values and lists as new arrays.
 */
#include <pybind11/numpy.h>

#include <cstring>

#include "geometry/topology.h"
#include "native/native.h"

namespace Zandrel::Native {

namespace {

template <typename T>
py::array_t<T> to_array(const std::vector<T>& values) {
    py::array_t<T> out(static_cast<py::ssize_t>(values.size()));
    // An empty vector may have a null data pointer, which memcpy must not be given even for zero
    // bytes.
    if (!values.empty()) {
        std::memcpy(out.mutable_data(), values.data(), values.size() * sizeof(T));
    }
    return out;
}

//! (is_closed, is_manifold, is_oriented, euler_characteristic, pieces, loop_vertices, loop_start, face_piece).
py::tuple topology(Mesh& mesh) {
    constructed(mesh);
    const Geometry::TopologyFacts t = Geometry::analyse_topology(mesh);
    // Converted entry by entry to fix the array's type at int64, since to_array copies raw bytes
    // and takes its element type from the vector.
    std::vector<std::int64_t> loop_start(t.loop_start.begin(), t.loop_start.end());
    return py::make_tuple(t.is_closed, t.is_manifold, t.is_oriented, t.euler_characteristic, t.pieces,
                          to_array(t.loop_vertices), to_array(loop_start), to_array(t.face_piece));
}

}  // namespace

void bind_topology(py::module_& m) {
    m.def("topology", &topology, py::arg("mesh"),
          "(is_closed, is_manifold, is_oriented, euler_characteristic, pieces, loop_vertices, loop_start, "
          "face_piece) of a mesh.");
}

}  // namespace Zandrel::Native
