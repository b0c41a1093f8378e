#pragma once

// A thread's first C++ exception makes the C++ runtime set up that thread's
// exception state. In a library loaded at run time, as the extension modules
// and their C++ runtime are, thread-local data is normally allocated with
// malloc on a thread's first access, and glibc aborts the process ("cannot
// allocate memory for thread-local data") when that allocation fails: the first
// std::bad_alloc of a thread under memory pressure would kill the process
// instead of raising MemoryError. The build links the C++ runtime into each
// module, so that state is part of the module's own thread-local block, and
// this one variable, used with the initial-exec model, makes the loader place
// the whole block in the static TLS area when the module is loaded: threads
// that exist then get it in place, later threads get it together with their
// stack, and no thread allocates anything on first use.

namespace Zandrel::Core {

#if defined(__ELF__) && defined(__GNUC__)
inline thread_local char static_tls_anchor __attribute__((tls_model("initial-exec")));

//! Call once from a module's entry so that its thread-local block is static.
inline void require_static_tls() {
    // Taking the address is enough: it is what needs the initial-exec relocation.
    asm volatile("" : : "r"(&static_tls_anchor));
}
#else
inline void require_static_tls() {}
#endif

//! require_static_tls() for the native library's own thread-local block.
// The library is a binary of its own, loaded with the first module, and has
// its own copy of the C++ runtime; each module entry calls this as well.
void require_library_static_tls();

}  // namespace Zandrel::Core
