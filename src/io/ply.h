#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "io/faces.h"

namespace Zandrel::IO {

//! The start of every record of a binary PLY element made of one list property between `before` and `after`
//! bytes of scalar properties, and the end of the last.
// count_type is a NumPy type code ("<u1", ">i4", ...): the list's count; each
// item takes item_size bytes. std::invalid_argument for an unsupported count
// type, or "byte N" for a record that does not fit the data.
std::vector<std::int64_t> list_record_starts(std::string_view data, std::int64_t pos, std::int64_t count,
                                             std::string_view count_type, std::int64_t item_size,
                                             std::int64_t before = 0, std::int64_t after = 0);

//! The list items of the records that start at starts[0, records), back to back: each record has `lead`
//! bytes (scalars and the count) before its items and `trail` bytes after them; starts[records] is where
//! the last record ends.
// std::invalid_argument unless every record lies in data after the previous one.
std::vector<unsigned char> gather_list_items(std::string_view data, const std::int64_t* starts, std::size_t records,
                                             std::int64_t lead, std::int64_t item_size, std::int64_t trail = 0);

//! Columns of a PLY element's records: each row's floats, stored as little-endian float32, or as bytes
//! (round(value * 255), for colours from 0 to 1) when bytes is set.
struct PlyColumns {
    FloatTable table;
    bool bytes = false;
};

//! Write a binary little-endian PLY file straight from the tables: header text, one vertex record per row
//! of the vertex columns (side by side), then per face its index count (uchar when count_bytes is 1, else
//! uint), its indices (int) and its row of the face columns.
// Every table has one row per vertex (per face); std::invalid_argument otherwise.
void write_binary_ply(const std::string& path, std::string_view header, const std::vector<PlyColumns>& vertex,
                      const FaceTable& faces, int count_bytes, const std::vector<PlyColumns>& face);

}  // namespace Zandrel::IO
