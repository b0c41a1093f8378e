#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cstddef>
#include <stdexcept>
#include <string>

#include "bindings/pybind11_internals.h"
#include "core/mesh.h"

namespace Zandrel::Native {

namespace py = pybind11;
using Core::Mesh;
using Vec3 = Math::Vector3<float>;

// A Mesh made by __new__ without __init__ holds uninitialised storage; every
// entry taking a Mesh passes it through constructed() (TypeError) before
// anything reads it. This module shares the binding library's instance
// registry with _zandrel_core, so the core's check works here unchanged.
using Bindings::Internals::constructed;

//! arr as a C-contiguous array of T, or an error naming it: 1-D when cols is 0, else (rows, cols).
// rows < 0 accepts any number of rows. The zandrel wrappers convert and check
// every argument first; this keeps the native entries safe on their own.
template <typename T>
py::array_t<T, py::array::c_style> expect(const py::handle& arr, const char* name, py::ssize_t rows = -1,
                                          py::ssize_t cols = 0) {
    if (!py::isinstance<py::array_t<T, py::array::c_style>>(arr)) {
        throw py::type_error(std::string(name) + ": expected a C-contiguous array of " +
                             py::str(py::dtype::of<T>()).cast<std::string>());
    }
    auto a = py::reinterpret_borrow<py::array_t<T, py::array::c_style>>(arr);
    const bool shape_ok = cols > 0 ? a.ndim() == 2 && a.shape(1) == cols && (rows < 0 || a.shape(0) == rows)
                                   : a.ndim() == 1 && (rows < 0 || a.shape(0) == rows);
    if (!shape_ok) {
        throw py::value_error(std::string(name) + ": wrong shape");
    }
    return a;
}

//! Give up reading a mesh that Python code keeps changing while its copy is allocated.
// Reading a mesh into fresh Python arrays allocates them first, which can run
// Python code (finalizers during a garbage collection); if that code changes
// the mesh, the read starts over, but not for ever.
inline void refuse_after_many(int attempt) {
    if (attempt >= 100) {
        throw std::runtime_error("the mesh kept changing while it was being read");
    }
}

//! Make room in mesh for vertex_total vertices and face_total faces in all.
// Every bulk operation of this module that grows or builds a mesh learns its
// final sizes before it writes anything and passes them through here, once:
// the place to refuse a request too large for the index range (OverflowError)
// or for memory, before any element is touched.
void make_room(Mesh& mesh, std::size_t vertex_total, std::size_t face_total, const char* operation);

void bind_arrays(py::module_& m);
void bind_edits(py::module_& m);
void bind_pickling(py::module_& m);
// Mesh analysis and repair: algorithms in src/geometry, one binding file each.
void bind_triangulation(py::module_& m);
void bind_measures(py::module_& m);
void bind_topology(py::module_& m);
void bind_repair(py::module_& m);
void bind_transform(py::module_& m);

}  // namespace Zandrel::Native
