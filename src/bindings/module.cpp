#include <pybind11/pybind11.h>

#include "bindings/bindings.h"
#include "core/static_tls.h"

// The module does not declare that it runs without the global interpreter lock:
// meshes have no locks of their own, so a free-threaded interpreter keeps the
// lock enabled while this module is loaded.
PYBIND11_MODULE(_zandrel_core, m) {
    Zandrel::Core::require_static_tls();
    Zandrel::Core::require_library_static_tls();
    m.doc() = "Zandrel Core C++ Module";
    // Classes come before every callable whose signature mentions them, so that
    // signatures show Python class names rather than C++ ones.
    Zandrel::Bindings::bind_vector3(m);
    Zandrel::Bindings::bind_vertex(m);
    Zandrel::Bindings::bind_face(m);
    Zandrel::Bindings::bind_mesh(m);
    Zandrel::Bindings::bind_primitives(m);
}
