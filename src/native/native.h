#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "bindings/pybind11_internals.h"
#include "core/mesh.h"

// The bindings of zandrel._native: they convert arguments, hold or release
// the interpreter's lock and translate errors; the work is done by the
// geometry and file-format library (src/geometry, src/io).

namespace Zandrel::Native {

namespace py = pybind11;
using Core::Mesh;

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

// How native data leaves this module, the same for arrays, pickles and files:
// the sizes are taken from native memory, the fresh arrays are allocated with
// the garbage collector paused, and only then is native memory read into them.
// Allocating is the one step that could run Python code (finalizers during a
// collection), and with the collector paused it cannot: nothing can change a
// mesh between the moment its sizes are taken and the moment it is read, and
// the arrays own their data like any other.

//! While alive, no automatic garbage collection (and so no finalizer) runs.
class CollectorPaused {
public:
    CollectorPaused() : was_enabled_(PyGC_Disable() != 0) {}
    CollectorPaused(const CollectorPaused&) = delete;
    CollectorPaused& operator=(const CollectorPaused&) = delete;
    ~CollectorPaused() {
        if (was_enabled_) {
            PyGC_Enable();
        }
    }

private:
    bool was_enabled_;
};

//! A fresh C-contiguous array of T of the given shape, for native data to be copied into.
// Call it with a CollectorPaused alive.
template <typename T>
py::array_t<T, py::array::c_style> fresh(std::vector<py::ssize_t> shape) {
    return py::array_t<T, py::array::c_style>(std::move(shape));
}

//! A fresh array holding a copy of values, with cols columns (one dimension when cols is 0).
template <typename T>
py::array_t<T, py::array::c_style> copied(const std::vector<T>& values, py::ssize_t cols = 0) {
    const auto n = static_cast<py::ssize_t>(values.size());
    py::array_t<T, py::array::c_style> out;
    {
        CollectorPaused paused;
        out = cols > 0 ? fresh<T>({n / cols, cols}) : fresh<T>({n});
    }
    if (n != 0) {
        std::memcpy(out.mutable_data(), values.data(), values.size() * sizeof(T));
    }
    return out;
}

void bind_arrays(py::module_& m);
void bind_edits(py::module_& m);
void bind_pickling(py::module_& m);
void bind_io(py::module_& m);
void bind_subdivision(py::module_& m);
void bind_smoothing(py::module_& m);
void bind_regions(py::module_& m);
// Mesh analysis and repair: algorithms in src/geometry, one binding file each.
void bind_triangulation(py::module_& m);
void bind_measures(py::module_& m);
void bind_topology(py::module_& m);
void bind_repair(py::module_& m);
void bind_transform(py::module_& m);
void bind_crease(py::module_& m);

}  // namespace Zandrel::Native
