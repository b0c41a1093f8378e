/*
 * Finds and extracts the variable-length list records of binary PLY data, and writes whole binary
 * PLY files from tables. For reading, list_record_starts walks the counts once and returns the
 * record boundaries; gather_list_items then works from those boundaries alone and never decodes a
 * count again. For writing, write_binary_ply checks its tables first, then emits header, vertex
 * records and face records in that order. put_record and the put_ helpers write through a raw
 * pointer into room reserved from the Writer, so the size limits checked beforehand are what keep
 * them inside it.
 */
#include "io/ply.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <string>

#include "io/writer.h"

namespace Zandrel::IO {

// Each record's start depends on the previous count, which is why this is a loop.
std::vector<std::int64_t> list_record_starts(std::string_view data, std::int64_t pos, std::int64_t count,
                                             std::string_view count_type, std::int64_t item_size, std::int64_t before,
                                             std::int64_t after) {
    if (count_type.size() != 3 || (count_type[0] != '<' && count_type[0] != '>') ||
        std::string_view("iu").find(count_type[1]) == std::string_view::npos ||
        std::string_view("124").find(count_type[2]) == std::string_view::npos || item_size <= 0 || count < 0 ||
        before < 0 || after < 0) {
        throw std::invalid_argument("unsupported list count type " + std::string(count_type));
    }
    const bool big = count_type[0] == '>';
    const bool is_signed = count_type[1] == 'i';
    const int width = count_type[2] - '0';
    const auto* base = reinterpret_cast<const unsigned char*>(data.data());
    const auto size = static_cast<std::int64_t>(data.size());
    // One entry more than there are records, so that the end of the last one is stored too and
    // each record's length is a difference of neighbours.
    std::vector<std::int64_t> starts(static_cast<std::size_t>(count) + 1);
    for (std::int64_t r = 0; r < count; ++r) {
        starts[r] = pos;
        const std::int64_t at = pos + before;
        // The count itself must lie inside the data before its bytes are read.
        if (pos < 0 || at + width > size) {
            throw std::invalid_argument("byte " + std::to_string(pos));
        }
        std::uint64_t raw = 0;
        for (int b = 0; b < width; ++b) {
            // The shift puts each byte at its place value whatever the host's order. For ">u2" the
            // bytes 01 02 get shifts 8 and 0 and give 258; for "<u2" they get 0 and 8 and give
            // 513.
            const unsigned shift = 8u * static_cast<unsigned>(big ? width - 1 - b : b);
            raw |= std::uint64_t{base[at + b]} << shift;
        }
        auto items = static_cast<std::int64_t>(raw);
        // Sign extension by hand: for "<i1" the byte FF is 255 with its top bit set, so 256 is
        // taken off and -1 is left, which the next test refuses.
        if (is_signed && (raw >> (8 * width - 1)) != 0) {
            items -= std::int64_t{1} << (8 * width);
        }
        if (items < 0 || at + width + items * item_size + after > size) {
            throw std::invalid_argument("byte " + std::to_string(pos));
        }
        // With a one-byte count of 3, four-byte items and no other properties, a record at 0 puts
        // the next one at 0 + 1 + 12 = 13.
        pos = at + width + items * item_size + after;
    }
    starts[count] = pos;
    return starts;
}

// Two passes: the first checks every record and adds up the sizes, so the result is allocated once
// and the second can copy without tests. lead must include the width of the count, since the items
// begin right after it.
std::vector<unsigned char> gather_list_items(std::string_view data, const std::int64_t* starts, std::size_t records,
                                             std::int64_t lead, std::int64_t item_size, std::int64_t trail) {
    const auto size = static_cast<std::int64_t>(data.size());
    std::int64_t total = 0;
    for (std::size_t r = 0; r < records; ++r) {
        const std::int64_t bytes = starts[r + 1] - starts[r] - lead - trail;
        // A negative byte count means that the starts are out of order or closer together than
        // lead + trail. item_size is tested before the remainder is taken, so zero never becomes a
        // divisor.
        if (starts[r] < 0 || lead < 0 || trail < 0 || bytes < 0 || starts[r + 1] > size || item_size <= 0 ||
            bytes % item_size != 0) {
            throw std::invalid_argument("byte " + std::to_string(starts[r]));
        }
        total += bytes;
    }
    std::vector<unsigned char> items(static_cast<std::size_t>(total));
    unsigned char* out = items.data();
    for (std::size_t r = 0; r < records; ++r) {
        const auto bytes = static_cast<std::size_t>(starts[r + 1] - starts[r] - lead - trail);
        std::memcpy(out, data.data() + starts[r] + lead, bytes);
        out += bytes;
    }
    return items;
}

namespace {

// Little-endian whatever the machine's order (a compiler makes one store of these on x86 and ARM).
char* put_u32(char* p, std::uint32_t x) {
    p[0] = static_cast<char>(x & 0xffu);
    p[1] = static_cast<char>((x >> 8) & 0xffu);
    p[2] = static_cast<char>((x >> 16) & 0xffu);
    p[3] = static_cast<char>(x >> 24);
    return p + 4;
}

// The float's bits are copied into an integer, as shifts need one; put_u32 then fixes the byte
// order.
char* put_f32(char* p, float v) {
    std::uint32_t bits = 0;
    std::memcpy(&bits, &v, 4);
    return put_u32(p, bits);
}

#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
constexpr bool little_endian = true;  // floats go out as they are in memory
#else
// Also the choice when the compiler does not define the macros; put_f32 then writes the same bytes
// one value at a time.
constexpr bool little_endian = false;
#endif

//! One row of each column group, side by side; the caller has checked that it fits Writer::slack.
char* put_record(char* p, const std::vector<PlyColumns>& columns, std::size_t row) {
    for (const PlyColumns& c : columns) {
        const float* values = c.table.row(row);
        // A byte column scales 0..1 to 0..255 and rounds halves up: 0.5 gives 127.5, stored as
        // 128.
        if (c.bytes) {
            for (std::size_t k = 0; k < c.table.cols; ++k) {
                // Out of range clamps to 0 or 255, NaN gives 0.
                const float v = std::clamp(values[k], 0.0f, 1.0f);
                *p++ = static_cast<char>(v == v ? static_cast<unsigned>(std::lround(v * 255.0f)) : 0u);
            }
        } else if (little_endian) {
            std::memcpy(p, values, 4 * c.table.cols);
            p += 4 * c.table.cols;
        } else {
            for (std::size_t k = 0; k < c.table.cols; ++k) {
                p = put_f32(p, values[k]);
            }
        }
    }
    return p;
}

//! The bytes of one row of the column groups; std::invalid_argument unless each has `rows` rows.
std::size_t record_size(const std::vector<PlyColumns>& columns, std::size_t rows, const char* what) {
    std::size_t size = 0;
    for (const PlyColumns& c : columns) {
        if (c.table.rows != rows) {
            throw std::invalid_argument(std::string("every ") + what + " table must have one row per " + what);
        }
        // Must agree with what put_record writes: one byte per value for byte columns, four for
        // floats.
        size += c.table.cols * (c.bytes ? 1 : 4);
    }
    if (size > Writer::slack / 2) {
        throw std::invalid_argument(std::string("too many ") + what + " columns");
    }
    return size;
}

}  // namespace

void write_binary_ply(const std::string& path, std::string_view header, const std::vector<PlyColumns>& vertex,
                      const FaceTable& faces, int count_bytes, const std::vector<PlyColumns>& face) {
    if (count_bytes != 1 && count_bytes != 4) {
        throw std::invalid_argument("the index count takes 1 or 4 bytes");
    }
    // The first column group sets the vertex count and the others must match it; without any group
    // there are no vertex records.
    const std::size_t nv = vertex.empty() ? 0 : vertex[0].table.rows;
    // Called for their checks only; the sizes they return are not needed.
    record_size(vertex, nv, "vertex");
    record_size(face, faces.faces, "face");
    check_faces(faces);
    const std::int64_t* off = faces.offsets;
    const std::int32_t* idx = faces.indices;
    // One byte counts to 255 at most. The whole table is scanned before the Writer is made, so a
    // long face is refused before any output starts.
    if (count_bytes == 1) {
        for (std::size_t f = 0; f < faces.faces; ++f) {
            if (faces.size_of(f) > 255) {
                throw std::invalid_argument("a face of more than 255 indices needs a 4-byte count");
            }
        }
    }
    Writer w(path);
    w.text(header);
    for (std::size_t v = 0; v < nv; ++v) {
        w.commit(put_record(w.reserve(), vertex, v));
    }
    for (std::size_t f = 0; f < faces.faces; ++f) {
        char* p = w.reserve();
        const auto k = static_cast<std::uint32_t>(faces.size_of(f));
        if (count_bytes == 1) {
            *p++ = static_cast<char>(k);
        } else {
            p = put_u32(p, k);
        }
        constexpr std::uint32_t in_one_piece = 256;  // 1 KiB of indices: fits the record room with the count
        if (k <= in_one_piece) {
            // The cast keeps the index's bits, so the value reads back as the same signed int.
            for (std::int64_t j = off[f]; j < off[f + 1]; ++j) {
                p = put_u32(p, static_cast<std::uint32_t>(idx[j]));
            }
            w.commit(p);
        } else {
            // The count is committed first because each() does its own writing and the indices
            // must come after it. A face of 300 indices takes this path, with 1200 bytes of them.
            w.commit(p);
            w.each(off[f], off[f + 1],
                   [idx](char* q, std::int64_t j) { return put_u32(q, static_cast<std::uint32_t>(idx[j])); });
        }
        // The face's row gets a fresh reserve, since the indices may have used up the room taken
        // above.
        if (!face.empty()) {
            w.commit(put_record(w.reserve(), face, f));
        }
    }
    w.close();
}

}  // namespace Zandrel::IO
