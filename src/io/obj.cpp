#include "io/obj.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "io/errors.h"
#include "io/text_cursor.h"
#include "io/writer.h"

// OBJ text read and written with std::to_chars / std::from_chars: the shortest
// text that reads back as the same float, and correctly rounded parsing
// straight to single precision, so a save and load gives every coordinate back
// bit for bit.

namespace Zandrel::IO {

namespace {

// Resolves an OBJ index (1-based, or negative counting back from the last one
// defined so far) to a 0-based one; 0 is never valid.
// Unchecked (to report bad files rather than refuse them), an index that names
// nothing comes out as the number it would be, which may be negative.
std::int64_t resolve(std::int64_t i, std::size_t defined, std::int64_t line, const char* what, bool check) {
    if (i > 0) {
        return i - 1;
    }
    if (i < 0 && (static_cast<std::int64_t>(defined) + i >= 0 || !check)) {
        return static_cast<std::int64_t>(defined) + i;
    }
    if (!check) {
        return -1;
    }
    fail_at(line, std::string(what) + " index " + std::to_string(i) + " names no " + what + " (there are " +
                      std::to_string(defined) + " so far)");
}

}  // namespace

ObjData read_obj(std::string_view text, bool check_indices) {
    TextCursor c{text.data(), text.data() + text.size()};
    ObjData out;
    std::vector<float>& positions = out.positions;
    std::vector<float>& uvs = out.uvs;
    std::vector<float>& normals = out.normals;
    std::vector<std::int64_t>& offsets = out.face_offsets;
    std::vector<std::int32_t>& vi = out.face_indices;
    std::vector<std::int32_t>& ti = out.uv_indices;
    std::vector<std::int32_t>& ni = out.normal_indices;
    std::vector<std::int64_t> face_lines;
    bool any_uv_ref = false, any_normal_ref = false;
    positions.reserve(text.size() / 12);

    while (c.p < c.end) {
        c.skip_blanks();
        if (c.at_line_end()) {
            c.next_line();
            continue;
        }
        std::string_view key = c.word();
        if (key == "v") {
            for (int k = 0; k < 3; ++k) {
                positions.push_back(c.number("a vertex coordinate"));
            }
        } else if (key == "vn") {
            for (int k = 0; k < 3; ++k) {
                normals.push_back(c.number("a normal coordinate"));
            }
        } else if (key == "vt") {
            uvs.push_back(c.number("a texture coordinate"));
            for (int k = 1; k < 3; ++k) {
                c.skip_blanks();
                uvs.push_back(c.at_line_end() ? 0.0f : c.number("a texture coordinate"));
            }
        } else if (key == "f") {
            const std::size_t nverts = positions.size() / 3, nuv = uvs.size() / 3, nnorm = normals.size() / 3;
            for (;;) {
                c.skip_blanks();
                if (c.at_line_end()) {
                    break;
                }
                std::int64_t v = resolve(c.integer("a face's vertex"), nverts, c.line, "vertex", check_indices);
                if (v > INT32_MAX || v < INT32_MIN) {
                    fail_at(c.line, "vertex index " + std::to_string(v + 1) + " is past the 32-bit range");
                }
                std::int64_t t = -1, n = -1;
                if (c.p < c.end && *c.p == '/') {
                    ++c.p;
                    if (c.p < c.end && *c.p != '/') {
                        t = resolve(c.integer("a face's texture coordinate"), nuv, c.line, "texture coordinate",
                                    check_indices);
                        any_uv_ref = true;
                    }
                    if (c.p < c.end && *c.p == '/') {
                        ++c.p;
                        n = resolve(c.integer("a face's normal"), nnorm, c.line, "normal", check_indices);
                        any_normal_ref = true;
                    }
                }
                if (c.p < c.end && !TextCursor::blank(*c.p) && *c.p != '\n' && *c.p != '#') {
                    fail_at(c.line, "malformed face corner '" + c.token_at(c.p) + "'");
                }
                vi.push_back(static_cast<std::int32_t>(v));
                ti.push_back(static_cast<std::int32_t>(std::clamp<std::int64_t>(t, -1, INT32_MAX)));
                ni.push_back(static_cast<std::int32_t>(std::clamp<std::int64_t>(n, -1, INT32_MAX)));
            }
            offsets.push_back(static_cast<std::int64_t>(vi.size()));
            face_lines.push_back(c.line);
        } else if (key == "o" && out.name.empty()) {
            c.skip_blanks();
            const char* s = c.p;
            while (c.p < c.end && *c.p != '\n') {
                ++c.p;
            }
            const char* e = c.p;
            while (e > s && TextCursor::blank(e[-1])) {
                --e;
            }
            out.name.assign(s, e);
        }
        // Anything else (groups, materials, smoothing, lines, points) carries no
        // geometry the mesh holds and is skipped.
        c.next_line();
    }

    // Forward references are legal in OBJ, so ranges are checked once all is read.
    const std::int64_t nverts = static_cast<std::int64_t>(positions.size() / 3);
    const std::int64_t nuv = static_cast<std::int64_t>(uvs.size() / 3);
    const std::int64_t nnorm = static_cast<std::int64_t>(normals.size() / 3);
    for (std::size_t f = 0; f + 1 < offsets.size(); ++f) {
        for (std::int64_t j = offsets[f]; j < offsets[f + 1]; ++j) {
            if (!check_indices) {
                // Texture and normal records that do not exist are simply not used.
                ti[j] = ti[j] < nuv ? ti[j] : -1;
                ni[j] = ni[j] < nnorm ? ni[j] : -1;
                continue;
            }
            if (vi[j] >= nverts) {
                fail_at(face_lines[f], "face names vertex " + std::to_string(std::int64_t{vi[j]} + 1) +
                                           " but the file has " + std::to_string(nverts));
            }
            if (ti[j] >= nuv) {
                fail_at(face_lines[f], "face names texture coordinate " + std::to_string(std::int64_t{ti[j]} + 1) +
                                           " but the file has " + std::to_string(nuv));
            }
            if (ni[j] >= nnorm) {
                fail_at(face_lines[f], "face names normal " + std::to_string(std::int64_t{ni[j]} + 1) +
                                           " but the file has " + std::to_string(nnorm));
            }
        }
    }
    if (!any_uv_ref) {
        ti = {};
    }
    if (!any_normal_ref) {
        ni = {};
    }
    return out;
}

void write_obj(const std::string& path, std::string_view header, const FloatTable& positions, const FloatTable& uvs,
               const FloatTable& normals, const FaceTable& faces) {
    if (positions.cols != 3) {
        throw std::invalid_argument("positions must have shape (V, 3)");
    }
    const std::size_t nv = positions.rows;
    const bool with_uv = uvs.values != nullptr;
    const bool with_normal = normals.values != nullptr;
    if (with_uv && uvs.rows != nv) {
        throw std::invalid_argument("uvs must have one row per vertex");
    }
    if (with_normal && normals.rows != nv) {
        throw std::invalid_argument("normals must have one row per vertex");
    }
    if (with_normal && normals.cols != 3) {
        throw std::invalid_argument("normals must have shape (V, 3)");
    }
    check_faces(faces);
    Writer w(path);
    w.text(header);
    for (std::size_t v = 0; v < nv; ++v) {
        w.row("v ", positions.row(v), 3);
    }
    if (with_uv) {
        for (std::size_t v = 0; v < nv; ++v) {
            w.row("vt ", uvs.row(v), uvs.cols);
        }
    }
    if (with_normal) {
        for (std::size_t v = 0; v < nv; ++v) {
            w.row("vn ", normals.row(v), 3);
        }
    }
    // Each vertex carries its own uv and normal, so a corner names the same
    // (1-based) number in all three places: "f 1/1/1", "f 1//1", "f 1/1" or "f 1".
    const std::int64_t* off = faces.offsets;
    const std::int32_t* idx = faces.indices;
    for (std::size_t f = 0; f < faces.faces; ++f) {
        w.put('f');
        w.each(off[f], off[f + 1], [&](char* q, std::int64_t j) {
            const std::int64_t one_based = std::int64_t{idx[j]} + 1;
            *q++ = ' ';
            q = put_int(q, one_based);
            if (with_uv || with_normal) {
                *q++ = '/';
                if (with_uv) {
                    q = put_int(q, one_based);
                }
                if (with_normal) {
                    *q++ = '/';
                    q = put_int(q, one_based);
                }
            }
            return q;
        });
        w.put('\n');
    }
    w.close();
}

}  // namespace Zandrel::IO
