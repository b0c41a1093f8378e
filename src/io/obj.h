#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "io/faces.h"

namespace Zandrel::IO {

//! What read_obj finds in an OBJ file: flat tables, three floats per record (colours four).
// When faces name texture or normal records, vertices are split so that each
// carries one (uv, normal) pair (see split_corners) and uvs/normals hold one
// row per vertex (per_vertex_uvs/per_vertex_normals); otherwise they are the
// file's vt and vn records as they are.
struct ObjData {
    std::string name;  // the first 'o' record's, or empty
    std::vector<float> positions, uvs, normals;
    // RGBA per vertex as written (not scaled); empty when no v record has a colour.
    // What the file does not give (alpha, vertices without a colour) is unset_color.
    std::vector<float> colors;
    std::vector<std::int64_t> face_offsets{0};
    std::vector<std::int32_t> face_indices;
    bool per_vertex_uvs = false, per_vertex_normals = false;
    // Statements read past without keeping anything ("l", "g", "usemtl", ...) and how often each came.
    std::vector<std::pair<std::string, std::int64_t>> skipped;
};

//! Parse OBJ text; with check_indices, a face naming a record that does not exist is a ParseError.
ObjData read_obj(std::string_view text, bool check_indices);

//! Give each vertex one (uv, normal) pair: a vertex whose corners name different pairs is copied once per
//! further pair, the copies numbered after the file's vertices in order of first use.
// uv_refs and normal_refs hold each corner's record (-1 for none) or are empty
// (no corner names one). A vertex keeps its number and the pair of its first
// corner; a vertex no corner names takes the records of its own number where
// the file has as many as vertices, else zero uvs and normals.
void split_corners(ObjData& obj, const std::vector<std::int32_t>& uv_refs,
                   const std::vector<std::int32_t>& normal_refs);

//! Write an OBJ file: header text, then v (with colors when colors.values), vt (when uvs.values), vn (when
//! normals.values) and f records.
// uvs, normals and colors have one row per position; std::invalid_argument otherwise.
void write_obj(const std::string& path, std::string_view header, const FloatTable& positions, const FloatTable& colors,
               const FloatTable& uvs, const FloatTable& normals, const FaceTable& faces);

}  // namespace Zandrel::IO
