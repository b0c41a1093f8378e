#include <pybind11/pybind11.h>

#include "bindings/bindings.h"

namespace {

// A thread's first C++ exception makes the C++ runtime set up that thread's
// exception state. In a library loaded at run time, as this module and its C++
// runtime are, thread-local data is normally allocated with malloc on a
// thread's first access, and glibc aborts the process ("cannot allocate memory
// for thread-local data") when that allocation fails: the first std::bad_alloc
// of a thread under memory pressure used to kill the process instead of raising
// MemoryError. The build links the C++ runtime into this module, so that state
// is part of the module's own thread-local block, and this one variable, used
// with the initial-exec model, makes the loader place the whole block in the
// static TLS area when the module is loaded: threads that exist then get it in
// place, later threads get it together with their stack, and no thread
// allocates anything on first use.
#if defined(__ELF__) && defined(__GNUC__)
thread_local char static_tls_anchor __attribute__((tls_model("initial-exec")));

void require_static_tls() {
    // Taking the address is enough: it is what needs the initial-exec relocation.
    asm volatile("" : : "r"(&static_tls_anchor));
}
#else
void require_static_tls() {}
#endif

}  // namespace

// The module does not declare that it runs without the global interpreter lock:
// meshes have no locks of their own, so a free-threaded interpreter keeps the
// lock enabled while this module is loaded.
PYBIND11_MODULE(_zandrel_core, m) {
    require_static_tls();
    m.doc() = "Zandrel Core C++ Module";
    // Classes come before every callable whose signature mentions them, so that
    // signatures show Python class names rather than C++ ones.
    Zandrel::Bindings::bind_vector3(m);
    Zandrel::Bindings::bind_vertex(m);
    Zandrel::Bindings::bind_face(m);
    Zandrel::Bindings::bind_mesh(m);
    Zandrel::Bindings::bind_primitives(m);
}
