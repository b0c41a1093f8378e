#pragma once

#include <cstddef>
#include <cstdint>

namespace Zandrel::IO {

//! Faces as flat arrays: face f holds indices[offsets[f], offsets[f + 1]).
struct FaceTable {
    const std::int64_t* offsets;  // faces + 1 entries
    std::size_t faces;
    const std::int32_t* indices;
    std::size_t index_count;

    std::int64_t size_of(std::size_t f) const { return offsets[f + 1] - offsets[f]; }
};

//! A table of rows of floats: row r is values[r * cols, (r + 1) * cols).
struct FloatTable {
    const float* values;
    std::size_t rows;
    std::size_t cols;

    const float* row(std::size_t r) const { return values + r * cols; }
};

//! std::invalid_argument unless the offsets start at 0, never decrease and end at index_count.
void check_faces(const FaceTable& faces);

}  // namespace Zandrel::IO
