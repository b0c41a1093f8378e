#pragma once

#include <cstdint>
#include <new>
#include <stdexcept>
#include <string>
#include <string_view>

#include "core/mesh.h"

// A request whose final size is known up front (a generator's mesh, the copy a
// join appends, a batch of meshes) is checked against the memory the machine
// has before anything is allocated. Allocation alone cannot catch an absurd
// request: with overcommit the system grants address space far beyond its
// memory, and the process only fails, or is killed, once it has filled it.

namespace Zandrel::Core {

//! A request larger than the machine's physical memory and swap.
// A std::bad_alloc, so it surfaces in Python as MemoryError, with a message
// that gives the bytes needed and the bytes the machine has.
class MemoryBudgetExceeded : public std::bad_alloc {
public:
    explicit MemoryBudgetExceeded(const std::string& message) : message_(message) {}
    const char* what() const noexcept override { return message_.what(); }

private:
    std::runtime_error message_;  // holds the text; copying it cannot throw
};

//! Bytes of physical memory plus swap on this machine; 0 when that cannot be read.
std::uint64_t machine_memory_bytes() noexcept;
//! Bytes of physical memory on this machine, swap left out; 0 when that cannot be read.
std::uint64_t physical_memory_bytes() noexcept;

//! Bytes of the vertex and face records of a mesh with these numbers of elements.
// Faces of up to four indices, as every generator makes, need nothing more.
constexpr std::uint64_t mesh_record_bytes(std::uint64_t vertex_total, std::uint64_t face_total) {
    return vertex_total * sizeof(Vertex) + face_total * sizeof(Face);
}

namespace detail {
// Below this no request is checked: it costs nothing for everyday sizes, and no
// machine this runs on has less memory and swap than this.
inline constexpr std::uint64_t budget_check_from = std::uint64_t{64} << 20;

void check_memory_budget_slow(std::uint64_t bytes, std::string_view operation, std::string_view arguments);
}  // namespace detail

//! Throw MemoryBudgetExceeded when an operation that will need bytes in all
//! cannot fit in the machine's physical memory and swap.
// operation and arguments name the request in the message, as "create_plane
// with subdivisions=20000" (operation alone when arguments is empty).
inline void check_memory_budget(std::uint64_t bytes, std::string_view operation, std::string_view arguments = {}) {
    if (bytes >= detail::budget_check_from) {
        detail::check_memory_budget_slow(bytes, operation, arguments);
    }
}

}  // namespace Zandrel::Core
