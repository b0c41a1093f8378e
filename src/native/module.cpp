#include <pybind11/pybind11.h>

#include "core/static_tls.h"
#include "native/native.h"

namespace py = pybind11;

// zandrel._native: bulk work on the meshes of _zandrel_core. It links the same
// native library and works on the core's Mesh objects directly, which
// needs the pybind11 types registered by _zandrel_core to be visible here (the
// two modules share the binding library's internals only when they were built
// with the same pybind11 and a compatible compiler and standard library).
PYBIND11_MODULE(_native, m) {
    Zandrel::Core::require_static_tls();
    Zandrel::Core::require_library_static_tls();
    m.doc() = "Native bulk operations of the zandrel package";
    py::module_::import("_zandrel_core");
    if (!Zandrel::Bindings::Internals::registered<Zandrel::Core::Mesh>()) {
        throw py::import_error(
            "zandrel._native cannot see the Mesh type of _zandrel_core: the two extension modules were "
            "built with different pybind11 versions or compilers; rebuild both from one source tree");
    }
    Zandrel::Native::bind_arrays(m);
    Zandrel::Native::bind_edits(m);
    Zandrel::Native::bind_pickling(m);
    Zandrel::Native::bind_io(m);
    Zandrel::Native::bind_subdivision(m);
    Zandrel::Native::bind_smoothing(m);
    Zandrel::Native::bind_regions(m);
    Zandrel::Native::bind_triangulation(m);
    Zandrel::Native::bind_measures(m);
    Zandrel::Native::bind_topology(m);
    Zandrel::Native::bind_repair(m);
    Zandrel::Native::bind_transform(m);
    Zandrel::Native::bind_crease(m);
}
