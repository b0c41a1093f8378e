#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "core/mesh.h"

namespace Zandrel::Core::detail {

//! Throw OverflowError-style if appending extra elements would pass the 32-bit index range.
inline void check_room(std::size_t current, std::size_t extra, const char* operation, const char* what) {
    if (static_cast<std::int64_t>(extra) > max_elements - static_cast<std::int64_t>(current)) {
        throw std::overflow_error(std::string(operation) + " would give the mesh " +
                                  std::to_string(static_cast<std::uint64_t>(current) + extra) + " " + what +
                                  ", more than the 2147483647 a signed 32-bit index can name");
    }
}

//! Make room for extra more elements, growing geometrically so repeated appends stay amortised O(1).
template <typename List>
void grow_for(List& list, std::size_t extra) {
    const std::size_t needed = list.size() + extra;
    if (needed > list.capacity()) {
        const std::size_t doubled = list.capacity() * 2;
        list.reserve(needed > doubled ? needed : doubled);
    }
}

//! True when index names a vertex of a list with vertex_total entries.
inline bool names_vertex(std::int32_t index, std::size_t vertex_total) {
    return static_cast<std::uint32_t>(index) < vertex_total;
}

}  // namespace Zandrel::Core::detail
