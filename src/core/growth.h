#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "core/mesh.h"

namespace Zandrel::Core::detail {

//! Throw OverflowError-style if appending extra elements would pass the 32-bit index range.
inline void check_room(std::size_t current, std::size_t extra, const char* operation, const char* what) {
    if (!fits_index_range(current, extra)) {
        throw std::overflow_error(std::string(operation) + " would give the mesh " +
                                  std::to_string(static_cast<std::uint64_t>(current) + extra) + " " + what + ", " +
                                  index_limit_text());
    }
}

//! True when index names a vertex of a list with vertex_total entries.
inline bool names_vertex(std::int32_t index, std::size_t vertex_total) {
    return static_cast<std::uint32_t>(index) < vertex_total;
}

}  // namespace Zandrel::Core::detail
