// Linked into the release build made against an older glibc
// (cmake/sysroot-toolchain.cmake). The static C++ runtime comes with the host
// compiler and was compiled against the host's newer glibc, so a few of its
// objects name symbols that glibc 2.31 does not have. These definitions are
// hidden: each module keeps its own, and the C library in the process is
// never asked for them.

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include <sys/random.h>

extern "C" {

// glibc 2.32 and later keep this true until a second thread starts, and the
// runtime skips atomic reference counts while it is. Always false here: the
// runtime then always takes the atomic path, which is correct in every process.
__attribute__((visibility("hidden"))) char __libc_single_threaded = 0;

// glibc 2.36 and later have it; the runtime's std::random_device names it (no
// code of this project makes one). The kernel's generator, as glibc uses it.
__attribute__((visibility("hidden"))) std::uint32_t arc4random() {
    std::uint32_t value;
    auto* out = reinterpret_cast<unsigned char*>(&value);
    std::size_t left = sizeof value;
    while (left > 0) {
        ssize_t got = getrandom(out, left, 0);
        if (got < 0) {
            if (errno == EINTR) continue;
            // glibc aborts too when the kernel gives no randomness.
            std::abort();
        }
        out += got;
        left -= static_cast<std::size_t>(got);
    }
    return value;
}

}  // extern "C"
