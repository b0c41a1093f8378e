/*
 * Connects Python to the array functions of Geometry. This layer handles what concerns Python: it
 * checks shapes, allocates the result arrays and keeps them alive, while Geometry receives only
 * raw pointers and counts and does the copying. Arrays are therefore all obtained and checked
 * before their pointers are taken. bind_arrays puts the three functions on the module.
 */
#include <pybind11/numpy.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "geometry/arrays.h"
#include "native/native.h"

namespace Zandrel::Native {

namespace {

using Floats = py::array_t<float, py::array::c_style>;
using Ints = py::array_t<std::int32_t, py::array::c_style>;
using Longs = py::array_t<std::int64_t, py::array::c_style>;

//! Fresh arrays holding every field of mesh.
py::tuple to_arrays(Mesh& mesh) {
    constructed(mesh);
    // Measured once, then used both to shape the arrays and by copy_out, so the two agree on how
    // much is written.
    const Geometry::ArraySizes sizes = Geometry::array_sizes(mesh);
    const auto v = static_cast<py::ssize_t>(sizes.vertices);
    const auto f = static_cast<py::ssize_t>(sizes.faces);
    // Declared outside the block so that they outlive the guard inside it; the empty arrays made
    // here are replaced by the assignments.
    Floats positions, normals, uvs, face_normals;
    Ints vertex_indices, face_indices;
    Longs face_offsets;
    {
        // Allocating arrays can set off a garbage collection whose finalizers might change the
        // mesh and make sizes stale. The guard's scope covers just the allocations and ends before
        // the copy.
        CollectorPaused paused;
        positions = fresh<float>({v, 3});
        normals = fresh<float>({v, 3});
        uvs = fresh<float>({v, 3});
        vertex_indices = fresh<std::int32_t>({v});
        face_normals = fresh<float>({f, 3});
        face_offsets = fresh<std::int64_t>({f + 1});
        face_indices = fresh<std::int32_t>({static_cast<py::ssize_t>(sizes.corners)});
    }
    // The pointers are matched by position, not by name. Several share a type, so swapping two of
    // them, such as normals and uvs, would still compile and silently mix up the fields.
    Geometry::copy_out(
        mesh, sizes,
        {positions.mutable_data(), normals.mutable_data(), uvs.mutable_data(), vertex_indices.mutable_data(),
         face_normals.mutable_data(), face_offsets.mutable_data(), face_indices.mutable_data()});
    return py::make_tuple(positions, normals, uvs, vertex_indices, face_normals, face_offsets, face_indices);
}

//! A new mesh from arrays already converted to their dtypes; optional fields may be None.
// Only the shapes are checked here besides the face offsets; the zandrel
// wrapper converts and checks everything else and names the arguments.
std::unique_ptr<Mesh> build_mesh(const std::string& name, const py::handle& positions_in, const py::handle& offsets_in,
                                 const py::handle& indices_in, const py::handle& normals_in, const py::handle& uvs_in,
                                 const py::handle& vertex_indices_in, const py::handle& face_normals_in) {
    const Floats positions = expect<float>(positions_in, "positions", -1, 3);
    const py::ssize_t v = positions.shape(0);
    const Longs offsets = expect<std::int64_t>(offsets_in, "face offsets");
    const Ints indices = expect<std::int32_t>(indices_in, "face indices");
    // Needed before the subtraction below, which would give -1 faces for an empty array, and a
    // huge count once cast to size_t.
    if (offsets.shape(0) < 1) {
        throw py::value_error("faces: the offsets must have at least one entry (0)");
    }
    const py::ssize_t f = offsets.shape(0) - 1;
    // Runs before any face is built from the offsets, and gets the number of indices to compare
    // them with. Three offsets such as {0, 3, 7} describe two faces.
    Geometry::check_face_offsets(offsets.data(), static_cast<std::size_t>(f), static_cast<std::size_t>(indices.size()));
    std::optional<Floats> normals, uvs, face_normals;
    std::optional<Ints> vertex_indices;
    // The optionals stay in scope through the Geometry call, so they own the data behind the
    // pointers passed there. An absent array is passed as a null pointer.
    if (!normals_in.is_none()) normals = expect<float>(normals_in, "normals", v, 3);
    if (!uvs_in.is_none()) uvs = expect<float>(uvs_in, "uvs", v, 3);
    if (!vertex_indices_in.is_none()) vertex_indices = expect<std::int32_t>(vertex_indices_in, "vertex_indices", v);
    if (!face_normals_in.is_none()) face_normals = expect<float>(face_normals_in, "face_normals", f, 3);

    // Nothing below runs Python code: the arrays stay as they are while they are read.
    return Geometry::build_mesh(
        name,
        {positions.data(), static_cast<std::size_t>(v), offsets.data(), static_cast<std::size_t>(f), indices.data(),
         static_cast<std::size_t>(indices.size()), normals ? normals->data() : nullptr, uvs ? uvs->data() : nullptr,
         vertex_indices ? vertex_indices->data() : nullptr, face_normals ? face_normals->data() : nullptr});
}

void set_positions(Mesh& mesh, const py::handle& positions_in) {
    constructed(mesh);
    const Floats positions = expect<float>(positions_in, "positions", -1, 3);
    const std::size_t count = mesh.vertices.size();
    // Geometry::set_positions is given a bare pointer without a length, so the row count has to be
    // compared with the vertex count here, before anything is written.
    if (static_cast<std::size_t>(positions.shape(0)) != count) {
        throw py::value_error("positions: expected shape (" + std::to_string(count) + ", 3) for a mesh of " +
                              std::to_string(count) + " vertices, got (" + std::to_string(positions.shape(0)) + ", 3)");
    }
    Geometry::set_positions(mesh, positions.data());
}

}  // namespace

// The order of the py::arg names must follow the parameter order of each function, since pybind11
// pairs them by position.
void bind_arrays(py::module_& m) {
    m.def("to_arrays", &to_arrays, py::arg("mesh"),
          "(positions, normals, uvs, vertex_indices, face_normals, face_offsets, face_indices) of mesh, as fresh "
          "arrays");
    m.def("build_mesh", &build_mesh, py::arg("name"), py::arg("positions"), py::arg("face_offsets"),
          py::arg("face_indices"), py::arg("normals"), py::arg("uvs"), py::arg("vertex_indices"),
          py::arg("face_normals"), "A new mesh from converted arrays (see zandrel.from_arrays)");
    m.def("set_positions", &set_positions, py::arg("mesh"), py::arg("positions"),
          "Overwrite every vertex position of mesh from a (V, 3) float32 array");
}

}  // namespace Zandrel::Native
