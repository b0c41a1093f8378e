#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "io/faces.h"

namespace Zandrel::IO {

//! What read_obj finds in an OBJ file: flat tables, three floats per record.
struct ObjData {
    std::string name;  // the first 'o' record's, or empty
    std::vector<float> positions, uvs, normals;
    std::vector<std::int64_t> face_offsets{0};
    std::vector<std::int32_t> face_indices;
    // Each corner's texture and normal record (-1 for none); empty when no corner names any.
    std::vector<std::int32_t> uv_indices, normal_indices;
};

//! Parse OBJ text; with check_indices, a face naming a record that does not exist is a ParseError.
ObjData read_obj(std::string_view text, bool check_indices);

//! Write an OBJ file: header text, then v, vt (when uvs.values), vn (when normals.values) and f records.
// uvs and normals have one row per position; std::invalid_argument otherwise.
void write_obj(const std::string& path, std::string_view header, const FloatTable& positions, const FloatTable& uvs,
               const FloatTable& normals, const FaceTable& faces);

}  // namespace Zandrel::IO
