#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace Zandrel::IO {

//! The start of every record of a binary PLY element made of one list property, and the end of the last.
// count_type is a NumPy type code ("<u1", ">i4", ...): the list's count; each
// item takes item_size bytes. std::invalid_argument for an unsupported count
// type, or "byte N" for a record that does not fit the data.
std::vector<std::int64_t> list_record_starts(std::string_view data, std::int64_t pos, std::int64_t count,
                                             std::string_view count_type, std::int64_t item_size);

}  // namespace Zandrel::IO
