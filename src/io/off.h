#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "io/faces.h"

namespace Zandrel::IO {

//! What read_off finds in an OFF file.
struct OffData {
    std::vector<float> positions;  // three per vertex
    std::vector<std::int64_t> face_offsets{0};
    std::vector<std::int32_t> face_indices;
};

//! Parse OFF text; with check_indices, a face naming a vertex that does not exist is a ParseError.
OffData read_off(std::string_view text, bool check_indices);

//! Write header text, one line of floats per row of table, then "k i0 ... ik-1" per face.
// The body of OFF and of ASCII PLY; rows may have any width.
void write_counted(const std::string& path, std::string_view header, const FloatTable& table, const FaceTable& faces);

}  // namespace Zandrel::IO
