/*
 * Parses OFF text in one forward pass and writes tables back out as counted text lines. read_off
 * moves a single cursor through the header word, the counts, the vertex lines and then the face
 * lines, so the loops must run in file order. Faces become one flat index list plus offsets: face
 * f owns the indices from offsets[f] up to, but not including, offsets[f + 1]. write_counted takes
 * the same layout the other way and sends it through a Writer.
 */
#include "io/off.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "io/errors.h"
#include "io/text_cursor.h"
#include "io/writer.h"

namespace Zandrel::IO {

OffData read_off(std::string_view text, bool check_indices) {
    TextCursor c{text.data(), text.data() + text.size()};
    // Comments and blank lines may come anywhere.
    auto next_content = [&c]() {
        for (;;) {
            c.skip_blanks();
            // A caller comes here only when more content is due, so the end of the text is an
            // error: five promised vertices with four lines stop here.
            if (c.p >= c.end) {
                fail_at(c.line, "unexpected end of file");
            }
            if (c.at_line_end()) {
                c.next_line();
                continue;
            }
            return;
        }
    };
    next_content();
    std::string_view magic = c.word();
    // The length test comes first so that size() - 3 cannot wrap. For "OFF" the first letter
    // outside STCN is at 0, which equals 3 - 3; for "XOFF" it is at 0 where 1 is needed, so the
    // word is refused.
    if (magic.size() < 3 || magic.substr(magic.size() - 3) != "OFF" ||
        magic.find_first_not_of("STCN") != magic.size() - 3) {
        fail_at(c.line, "not an OFF file: it starts with '" + std::string(magic.substr(0, 40)) + "'");
    }
    const std::string_view prefix = magic.substr(0, magic.size() - 3);
    const bool with_normals = prefix.find('N') != std::string_view::npos;
    const bool with_colors = prefix.find('C') != std::string_view::npos;
    const bool with_uvs = prefix.find("ST") != std::string_view::npos;
    c.skip_blanks();
    // The counts may follow the header word on its own line or start on a later one.
    if (c.at_line_end()) {
        c.next_line();
        next_content();
    }
    std::string_view probe = c.word();
    if (probe == "BINARY") {
        fail_at(c.line, "binary OFF is not supported");
    }
    // The probe consumed the first count, so the cursor goes back for integer() to read it.
    c.p = probe.data();
    const std::int64_t nv = c.integer("the vertex count");
    const std::int64_t nf = c.integer("the face count");
    if (nv < 0 || nf < 0 || nv > INT32_MAX || nf > INT32_MAX) {
        fail_at(c.line, "vertex and face counts must lie between 0 and 2147483647");
    }
    // Anything after the face count, such as an edge count, is dropped unread.
    c.next_line();
    OffData out;
    std::vector<float>& positions = out.positions;
    // A vertex line takes at least 6 bytes ("0 0 0\n") and a face line 2, so the
    // text bounds what a count that lies can make us reserve.
    const auto bytes = static_cast<std::int64_t>(text.size());
    positions.reserve(static_cast<std::size_t>(std::min<std::int64_t>(nv, bytes / 6 + 1)) * 3);
    for (std::int64_t v = 0; v < nv; ++v) {
        next_content();
        for (int k = 0; k < 3; ++k) {
            positions.push_back(c.number("a vertex coordinate"));
        }
        if (with_normals) {
            for (int k = 0; k < 3; ++k) {
                out.normals.push_back(c.number("a vertex normal"));
            }
        }
        // A colour has 3 or 4 numbers, so the rest of the line tells where it ends.
        float rest[8];
        int n = 0;
        while (n < 8 && c.try_number(rest[n])) {
            ++n;
        }
        if (with_uvs) {
            if (n < 2) {
                fail_at(c.line, "expected a texture coordinate s t after the vertex");
            }
            // The texture coordinate is the last pair read. With six values left on an STCOFF
            // line, rest[4] and rest[5] become the uv and n falls to 4, so the colour test below
            // sees r, g, b, a.
            n -= 2;
            out.uvs.insert(out.uvs.end(), rest + n, rest + n + 2);
        }
        if (with_colors && (n == 3 || n == 4)) {
            out.colors.insert(out.colors.end(), rest, rest + 3);
            out.colors.push_back(n == 4 ? rest[3] : unset_color);
        } else if (with_colors) {
            // Hand-made COFF files leave some vertices without a colour: they are white.
            out.colors.insert(out.colors.end(), 4, unset_color);
            out.extra_vertex_values += n > 0 || !c.at_line_end() ? 1 : 0;
        } else if (n > 0 || !c.at_line_end()) {
            ++out.extra_vertex_values;
        }
        c.next_line();
    }
    std::vector<std::int64_t>& offsets = out.face_offsets;
    std::vector<std::int32_t>& indices = out.face_indices;
    // The final + 1 is room for the leading 0 that face_offsets starts with.
    offsets.reserve(static_cast<std::size_t>(std::min<std::int64_t>(nf, bytes / 2 + 1)) + 1);
    for (std::int64_t f = 0; f < nf; ++f) {
        next_content();
        const std::int64_t k = c.integer("a face's index count");
        if (k < 0) {
            fail_at(c.line, "a face cannot have " + std::to_string(k) + " indices");
        }
        for (std::int64_t j = 0; j < k; ++j) {
            c.skip_blanks();
            if (c.at_line_end()) {
                fail_at(c.line, "face has " + std::to_string(j) + " of its " + std::to_string(k) + " indices");
            }
            const std::int64_t i = c.integer("a face's vertex index");
            // The 32-bit range is enforced even without check_indices, because the cast below
            // could not hold a larger number.
            if (i < INT32_MIN || i > INT32_MAX || (check_indices && (i < 0 || i >= nv))) {
                fail_at(c.line, "face names vertex " + std::to_string(i) + " but the file has " + std::to_string(nv) +
                                    " (numbered from 0)");
            }
            indices.push_back(static_cast<std::int32_t>(i));
        }
        // Pushed for every face, even one without indices, which repeats the previous offset. A
        // triangle and then a quad give 0, 3, 7.
        offsets.push_back(static_cast<std::int64_t>(indices.size()));
        float color[5];
        int n = 0;
        while (n < 5 && c.try_number(color[n])) {
            ++n;
        }
        if (n == 3 || n == 4) {
            // Fills the rows of earlier faces that had no colour. If face 2 is the first with one,
            // this makes 8 values and its colour starts at 8.
            out.face_colors.resize(4 * static_cast<std::size_t>(f), unset_color);
            out.face_colors.insert(out.face_colors.end(), color, color + 3);
            out.face_colors.push_back(n == 4 ? color[3] : unset_color);
        } else if (n > 0 || !c.at_line_end()) {
            ++out.extra_face_values;
        }
        c.next_line();
    }
    if (!out.face_colors.empty()) {
        // Covers uncoloured faces after the last coloured one; with no face colour at all the
        // table stays empty.
        out.face_colors.resize(4 * static_cast<std::size_t>(nf), unset_color);
    }
    return out;
}

void write_counted(const std::string& path, std::string_view header, const FloatTable& table, const FaceTable& faces,
                   const FloatTable& face_table) {
    check_faces(faces);
    const bool with_face_rows = face_table.values != nullptr;
    // Tested before the Writer is made, as the loop below takes one row for each face.
    if (with_face_rows && face_table.rows != faces.faces) {
        throw std::invalid_argument("the face table must have one row per face");
    }
    Writer w(path);
    w.text(header);
    for (std::size_t v = 0; v < table.rows; ++v) {
        w.row("", table.row(v), table.cols);
    }
    const std::int64_t* off = faces.offsets;
    const std::int32_t* idx = faces.indices;
    for (std::size_t f = 0; f < faces.faces; ++f) {
        char* p = w.reserve();
        w.commit(put_int(p, off[f + 1] - off[f]));
        w.each(off[f], off[f + 1], [idx](char* q, std::int64_t j) {
            *q++ = ' ';
            return put_int(q, idx[j]);
        });
        if (with_face_rows) {
            w.put(' ');
            w.floats(face_table.row(f), face_table.cols);
        }
        w.put('\n');
    }
    w.close();
}

}  // namespace Zandrel::IO
