#include "io/obj.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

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

//! Count one more statement of kind key (a few dozen kinds at most are told apart).
void note_skipped(std::vector<std::pair<std::string, std::int64_t>>& skipped, const std::string& key) {
    for (auto& [name, count] : skipped) {
        if (name == key) {
            ++count;
            return;
        }
    }
    if (skipped.size() < 31) {
        skipped.emplace_back(key, 1);
    } else if (skipped.size() == 31) {
        skipped.emplace_back("other statements", 1);
    } else {
        ++skipped.back().second;
    }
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
    std::vector<float>& colors = out.colors;
    std::vector<std::int32_t> ti, ni;  // each corner's texture and normal record, -1 for none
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
            // "v x y z" may go on with a weight w (skipped: meshes are not rational),
            // or with a colour "r g b" or "r g b a".
            float extra[5];
            int n = 0;
            while (n < 5 && c.try_number(extra[n])) {
                ++n;
            }
            if (n == 3 || n == 4) {
                const std::size_t vertex = positions.size() / 3 - 1;
                colors.resize(4 * vertex, unset_color);
                colors.insert(colors.end(), extra, extra + 3);
                colors.push_back(n == 4 ? extra[3] : unset_color);
            } else if (n > 1) {
                note_skipped(out.skipped, "v with " + std::to_string(3 + n) + " numbers");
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
        } else if (key == "o") {
            if (!out.name.empty()) {
                c.next_line();
                continue;
            }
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
        } else {
            // Anything else (groups, materials, smoothing, lines, points, curves)
            // carries nothing the mesh holds: skipped, and reported.
            note_skipped(out.skipped, std::string(key.substr(0, 40)));
        }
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
    if (!colors.empty()) {
        colors.resize(4 * static_cast<std::size_t>(nverts), unset_color);
    }
    if (!any_uv_ref) {
        ti = {};
    }
    if (!any_normal_ref) {
        ni = {};
    }
    if (any_uv_ref || any_normal_ref) {
        split_corners(out, ti, ni);
    }
    return out;
}

namespace {

struct Corner {
    std::int32_t vertex, uv, normal;
    bool operator==(const Corner& o) const { return vertex == o.vertex && uv == o.uv && normal == o.normal; }
};

struct CornerHash {
    std::size_t operator()(const Corner& k) const {
        std::uint64_t h = static_cast<std::uint32_t>(k.vertex);
        h = h * 0x9E3779B97F4A7C15ull ^ static_cast<std::uint32_t>(k.uv);
        h = h * 0x9E3779B97F4A7C15ull ^ static_cast<std::uint32_t>(k.normal);
        return static_cast<std::size_t>(h ^ (h >> 29));
    }
};

//! Rows `refs` of a 3-float table, one per vertex: row -1 (or past the table) gives zeros.
std::vector<float> rows_of(const std::vector<float>& table, const std::vector<std::int32_t>& refs) {
    std::vector<float> out(3 * refs.size(), 0.0f);
    const std::size_t records = table.size() / 3;
    for (std::size_t v = 0; v < refs.size(); ++v) {
        const std::int32_t r = refs[v];
        if (r >= 0 && static_cast<std::size_t>(r) < records) {
            std::copy_n(table.data() + 3 * static_cast<std::size_t>(r), 3, out.data() + 3 * v);
        }
    }
    return out;
}

}  // namespace

void split_corners(ObjData& obj, const std::vector<std::int32_t>& uv_refs,
                   const std::vector<std::int32_t>& normal_refs) {
    constexpr std::int32_t unset = -2;
    const std::size_t nverts = obj.positions.size() / 3;
    std::vector<std::int32_t>& vi = obj.face_indices;
    // Each vertex's pair: that of the first corner naming it; copies get theirs appended.
    std::vector<std::int32_t> uv_of(nverts, unset), normal_of(nverts, unset), source;
    std::unordered_map<Corner, std::int32_t, CornerHash> copies;
    for (std::size_t j = 0; j < vi.size(); ++j) {
        const std::int32_t v = vi[j];
        if (v < 0 || static_cast<std::size_t>(v) >= nverts) {
            continue;  // unchecked files may name vertices that do not exist: left as they are
        }
        const std::int32_t t = uv_refs.empty() ? -1 : uv_refs[j];
        const std::int32_t n = normal_refs.empty() ? -1 : normal_refs[j];
        if (uv_of[v] == unset) {
            uv_of[v] = t;
            normal_of[v] = n;
            continue;
        }
        if (uv_of[v] == t && normal_of[v] == n) {
            continue;
        }
        const auto [at, added] = copies.try_emplace(Corner{v, t, n}, 0);
        if (added) {
            if (nverts + source.size() >= static_cast<std::size_t>(INT32_MAX)) {
                throw std::length_error("too many vertices after splitting them at their corners");
            }
            at->second = static_cast<std::int32_t>(nverts + source.size());
            source.push_back(v);
            uv_of.push_back(t);
            normal_of.push_back(n);
        }
        vi[j] = at->second;
    }
    // A vertex no corner names takes the records of its own number where the
    // file numbers them like its vertices (as this package writes them).
    const bool uvs_like_vertices = obj.uvs.size() / 3 == nverts,
               normals_like_vertices = obj.normals.size() / 3 == nverts;
    for (std::size_t v = 0; v < nverts; ++v) {
        if (uv_of[v] == unset) {
            uv_of[v] = uvs_like_vertices && !uv_refs.empty() ? static_cast<std::int32_t>(v) : -1;
            normal_of[v] = normals_like_vertices && !normal_refs.empty() ? static_cast<std::int32_t>(v) : -1;
        }
    }
    for (const std::int32_t v : source) {
        const float* p = obj.positions.data() + 3 * static_cast<std::size_t>(v);
        obj.positions.insert(obj.positions.end(), p, p + 3);
        if (!obj.colors.empty()) {
            const std::size_t at = 4 * static_cast<std::size_t>(v);
            for (std::size_t k = 0; k < 4; ++k) {
                obj.colors.push_back(obj.colors[at + k]);
            }
        }
    }
    if (!uv_refs.empty()) {
        obj.uvs = rows_of(obj.uvs, uv_of);
        obj.per_vertex_uvs = true;
    }
    if (!normal_refs.empty()) {
        obj.normals = rows_of(obj.normals, normal_of);
        obj.per_vertex_normals = true;
    }
}

void write_obj(const std::string& path, std::string_view header, const FloatTable& positions, const FloatTable& colors,
               const FloatTable& uvs, const FloatTable& normals, const FaceTable& faces) {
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
    const bool with_color = colors.values != nullptr;
    if (with_color && (colors.rows != nv || (colors.cols != 3 && colors.cols != 4))) {
        throw std::invalid_argument("colors must have shape (V, 3) or (V, 4)");
    }
    if (with_normal && normals.cols != 3) {
        throw std::invalid_argument("normals must have shape (V, 3)");
    }
    check_faces(faces);
    Writer w(path);
    w.text(header);
    if (with_color) {
        // "v x y z r g b [a]": one row of 6 or 7 numbers.
        const std::size_t width = 3 + colors.cols;
        std::vector<float> row(width);
        for (std::size_t v = 0; v < nv; ++v) {
            std::copy_n(positions.row(v), 3, row.data());
            std::copy_n(colors.row(v), colors.cols, row.data() + 3);
            w.row("v ", row.data(), width);
        }
    } else {
        for (std::size_t v = 0; v < nv; ++v) {
            w.row("v ", positions.row(v), 3);
        }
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
