/*
 * Moves meshes between NumPy arrays and files: OBJ, OFF, ASCII PLY and binary STL on the way out,
 * OBJ and OFF text on the way in, plus two helpers for reading binary PLY lists and STL corners.
 * Faces are held as one flat index array and an offsets array with one entry more than there are
 * faces. The writing functions check shapes and offsets first, then format records into a Writer,
 * whose close() must be called for the last bytes to reach the file. The readers walk a Cursor
 * over the input bytes, fill flat vectors and pass their storage to NumPy uncopied.
 */
#include "io_formats.h"

#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cmath>
#include <cstring>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace py = pybind11;

// Text mesh formats (OBJ, OFF and the body of ASCII PLY) read and written with
// std::to_chars / std::from_chars: the shortest text that reads back as the same
// float, and correctly rounded parsing straight to single precision, so a save
// and load gives every coordinate back bit for bit. The Python side validates
// the arrays, picks the format and handles file names and atomic replacement.

namespace {

using F32Array = py::array_t<float, py::array::c_style | py::array::forcecast>;
using I32Array = py::array_t<std::int32_t, py::array::c_style | py::array::forcecast>;
using I64Array = py::array_t<std::int64_t, py::array::c_style | py::array::forcecast>;

// A parse failure at a line of the input; Python adds the file name.
struct ParseError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Being noreturn, this can end functions such as resolve() without a dummy return value.
[[noreturn]] void fail_at(std::int64_t line, const std::string& what) {
    throw ParseError("line " + std::to_string(line) + ": " + what);
}

// Buffered output to a file opened by path; every write error is reported.
class Writer {
public:
    // When opening fails the constructor throws, so no Writer ever exists without an open file.
    explicit Writer(const std::string& path) : path_(path), file_(std::fopen(path.c_str(), "wb")) {
        if (file_ == nullptr) {
            raise_errno();
        }
        // The slack past kChunk is what lets reserve() promise kSlack free bytes even when exactly
        // kChunk bytes are in use.
        buffer_.resize(kChunk + kSlack);
    }
    // The object owns the FILE handle, so a copy would close it twice.
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;
    // Finds an open file only when close() was not reached, as when an exception unwinds a writing
    // function. It releases the handle but does not flush buffer_, so bytes still held there are
    // dropped.
    ~Writer() {
        if (file_ != nullptr) {
            std::fclose(file_);
        }
    }

    // Room for one record of at most kSlack bytes.
    char* reserve() {
        // Flushing happens here, before a record is begun, and never inside one. A pointer from an
        // earlier reserve() is therefore stale after the next call, which may have reset used_ to
        // 0.
        if (used_ > kChunk) {
            flush();
        }
        return buffer_.data() + used_;
    }
    // Takes the position just past the last byte written, which must come from the pointer of the
    // latest reserve().
    void commit(char* end) { used_ = static_cast<std::size_t>(end - buffer_.data()); }

    // Text longer than one record's room is cut into kSlack pieces: 10000 bytes go out as 4096,
    // 4096 and 1808. Nothing is appended, so a header that needs a final newline must bring its
    // own.
    void text(std::string_view s) {
        while (!s.empty()) {
            char* p = reserve();
            std::size_t n = std::min<std::size_t>(s.size(), kSlack);
            std::memcpy(p, s.data(), n);
            commit(p + n);
            s.remove_prefix(n);
        }
    }

    // Needed at the end of each successful write: it sends the remaining bytes and reports errors
    // that show up only when the file is closed.
    void close() {
        flush();
        FILE* f = file_;
        // Cleared before fclose, because the handle is gone even if fclose fails and the
        // destructor must not close it again. If flush() throws earlier, file_ is still set and
        // the destructor releases it.
        file_ = nullptr;
        if (std::fclose(f) != 0) {
            raise_errno();
        }
    }

    // Public because put_list sizes its pieces by it.
    static constexpr std::size_t kSlack = 4096;

private:
    static constexpr std::size_t kChunk = 1 << 20;

    void flush() {
        // A short count from fwrite is treated as a failure, not retried.
        if (used_ > 0 && std::fwrite(buffer_.data(), 1, used_, file_) != used_) {
            raise_errno();
        }
        used_ = 0;
    }
    // Must run right after the failing call, while errno still describes it, and with the GIL
    // held, since it sets a Python exception. The result is an OSError carrying the path.
    [[noreturn]] void raise_errno() {
        PyErr_SetFromErrnoWithFilename(PyExc_OSError, path_.c_str());
        throw py::error_already_set();
    }

    std::string path_;
    FILE* file_;
    std::vector<char> buffer_;
    std::size_t used_ = 0;
};

// Without a precision argument to_chars picks the shortest round-trip form, so 0.1f becomes "0.1".
// The 32 bytes exceed the longest such text for a float, so the error code is not looked at.
inline char* put_float(char* p, float v) {
    return std::to_chars(p, p + 32, v).ptr;
}
inline char* put_int(char* p, std::int64_t v) {
    // A 64-bit integer takes at most 20 characters with its sign, so 24 always suffice.
    return std::to_chars(p, p + 24, v).ptr;
}

// Checks only the rank and row count; the number of columns is left to the caller, which is how
// write_obj can take uvs of differing widths.
void check_table(const F32Array& a, const char* what, py::ssize_t rows) {
    if (a.ndim() != 2 || a.shape(0) != rows) {
        throw py::value_error(std::string(what) + " must have one row per vertex");
    }
}

// Establishes what the face loops rely on: off[f] to off[f + 1] is a valid, possibly empty range
// of indices. Offsets {0, 3, 7} with 7 indices describe a triangle and a quad; {0} with no indices
// is a mesh without faces. The values of the indices themselves are not examined.
void check_faces(const I64Array& offsets, const I32Array& indices) {
    if (offsets.ndim() != 1 || offsets.shape(0) < 1 || indices.ndim() != 1) {
        throw py::value_error("face offsets and indices must be flat arrays, offsets at least one long");
    }
    const std::int64_t* off = offsets.data();
    py::ssize_t faces = offsets.shape(0) - 1;
    // Fixed ends together with the no-decrease test below keep every offset between 0 and the
    // index count.
    if (off[0] != 0 || off[faces] != indices.shape(0)) {
        throw py::value_error("face offsets must start at 0 and end at the number of indices");
    }
    for (py::ssize_t f = 0; f < faces; ++f) {
        if (off[f + 1] < off[f]) {
            throw py::value_error("face offsets must not decrease");
        }
    }
}

// Writes one row of floats separated by spaces.
inline char* put_row(char* p, const float* row, py::ssize_t n) {
    // Separators go before each value but the first, so a row has no trailing space and an empty
    // row writes nothing.
    for (py::ssize_t c = 0; c < n; ++c) {
        if (c > 0) {
            *p++ = ' ';
        }
        p = put_float(p, row[c]);
    }
    return p;
}

// Index lists can be long; write them in pieces that fit the writer's slack.
template <typename PutOne>
void put_list(Writer& w, std::int64_t begin, std::int64_t end, PutOne put_one) {
    // Budgets 64 bytes for each entry that put_one writes, giving 64 entries per piece. The
    // longest in use, an OBJ corner with three 11-character numbers, two slashes and a space, is
    // 36 bytes; a longer format would need a smaller piece.
    constexpr std::int64_t kPerPiece = Writer::kSlack / 64;
    // A face of 150 corners is written as entries 0 to 63, 64 to 127 and 128 to 149, each piece
    // with its own reserve(). An empty range writes nothing.
    for (std::int64_t i = begin; i < end; i += kPerPiece) {
        char* p = w.reserve();
        std::int64_t stop = std::min(end, i + kPerPiece);
        for (std::int64_t j = i; j < stop; ++j) {
            p = put_one(p, j);
        }
        w.commit(p);
    }
}

void write_obj(const std::string& path, const std::string& header, const F32Array& positions,
               std::optional<F32Array> uvs, std::optional<F32Array> normals, const I64Array& offsets,
               const I32Array& indices) {
    // The array types convert their input to contiguous C-ordered float32 or integers, so once the
    // shape is known, row v can be found by plain pointer arithmetic.
    if (positions.ndim() != 2 || positions.shape(1) != 3) {
        throw py::value_error("positions must have shape (V, 3)");
    }
    const py::ssize_t nv = positions.shape(0);
    if (uvs) {
        check_table(*uvs, "uvs", nv);
    }
    if (normals) {
        check_table(*normals, "normals", nv);
        if (normals->shape(1) != 3) {
            throw py::value_error("normals must have shape (V, 3)");
        }
    }
    check_faces(offsets, indices);
    // Opened only after the checks, because "wb" truncates an existing file at once and rejected
    // arguments should leave it alone.
    Writer w(path);
    w.text(header);
    const float* pos = positions.data();
    for (py::ssize_t v = 0; v < nv; ++v) {
        char* p = w.reserve();
        *p++ = 'v';
        *p++ = ' ';
        p = put_row(p, pos + 3 * v, 3);
        *p++ = '\n';
        w.commit(p);
    }
    if (uvs) {
        // The uv width is taken from the array, so two columns give "vt u v" and three give "vt u
        // v w".
        const py::ssize_t k = uvs->shape(1);
        const float* uv = uvs->data();
        for (py::ssize_t v = 0; v < nv; ++v) {
            char* p = w.reserve();
            *p++ = 'v';
            *p++ = 't';
            *p++ = ' ';
            p = put_row(p, uv + k * v, k);
            *p++ = '\n';
            w.commit(p);
        }
    }
    if (normals) {
        const float* n = normals->data();
        for (py::ssize_t v = 0; v < nv; ++v) {
            char* p = w.reserve();
            *p++ = 'v';
            *p++ = 'n';
            *p++ = ' ';
            p = put_row(p, n + 3 * v, 3);
            *p++ = '\n';
            w.commit(p);
        }
    }
    // Each vertex carries its own uv and normal, so a corner names the same
    // (1-based) number in all three places: "f 1/1/1", "f 1//1", "f 1/1" or "f 1".
    const bool with_uv = uvs.has_value();
    const bool with_normal = normals.has_value();
    const std::int64_t* off = offsets.data();
    const std::int32_t* idx = indices.data();
    const py::ssize_t nf = offsets.shape(0) - 1;
    for (py::ssize_t f = 0; f < nf; ++f) {
        char* p = w.reserve();
        *p++ = 'f';
        // Committed before put_list, which reserves for itself and continues from used_; p may not
        // be used again until the reserve() that follows the list.
        w.commit(p);
        put_list(w, off[f], off[f + 1], [&](char* q, std::int64_t j) {
            // Widened before adding 1, since the largest 32-bit index would overflow otherwise.
            std::int64_t one_based = std::int64_t{idx[j]} + 1;
            *q++ = ' ';
            q = put_int(q, one_based);
            if (with_uv || with_normal) {
                *q++ = '/';
                if (with_uv) {
                    q = put_int(q, one_based);
                }
                // The second slash is written only with normals. With normals but no uvs, index 4
                // gives "5//5"; with uvs alone it gives "5/5".
                if (with_normal) {
                    *q++ = '/';
                    q = put_int(q, one_based);
                }
            }
            return q;
        });
        p = w.reserve();
        *p++ = '\n';
        w.commit(p);
    }
    w.close();
}

// Vertex rows of floats, then one "k i0 i1 ..." line per face: the body of OFF
// and of ASCII PLY.
void write_counted(const std::string& path, const std::string& header, const F32Array& table,
                   const I64Array& offsets, const I32Array& indices) {
    if (table.ndim() != 2) {
        throw py::value_error("the vertex table must be two-dimensional");
    }
    // Only the offsets are checked here; index values are written as they come.
    check_faces(offsets, indices);
    Writer w(path);
    w.text(header);
    const py::ssize_t nv = table.shape(0);
    const py::ssize_t cols = table.shape(1);
    const float* t = table.data();
    for (py::ssize_t v = 0; v < nv; ++v) {
        char* p = w.reserve();
        p = put_row(p, t + cols * v, cols);
        *p++ = '\n';
        w.commit(p);
    }
    const std::int64_t* off = offsets.data();
    const std::int32_t* idx = indices.data();
    const py::ssize_t nf = offsets.shape(0) - 1;
    for (py::ssize_t f = 0; f < nf; ++f) {
        char* p = w.reserve();
        // The count is the difference of neighbouring offsets, so an empty face becomes a line
        // with just "0".
        p = put_int(p, off[f + 1] - off[f]);
        w.commit(p);
        put_list(w, off[f], off[f + 1], [&](char* q, std::int64_t j) {
            *q++ = ' ';
            // Indices stay 0-based here, unlike in OBJ.
            return put_int(q, idx[j]);
        });
        p = w.reserve();
        *p++ = '\n';
        w.commit(p);
    }
    w.close();
}

// Binary STL: an 80-byte header, the triangle count, then per triangle its unit
// normal, three corners and a zero attribute word (50 bytes, unaligned, which
// is why NumPy's record arrays are slow at it). Faces are fanned from their
// first index; faces of fewer than three indices give no triangle. Indices must
// have been checked by the caller.
void write_stl(const std::string& path, const std::string& header, const F32Array& positions,
               const I64Array& offsets, const I32Array& indices) {
    if (positions.ndim() != 2 || positions.shape(1) != 3) {
        throw py::value_error("positions must have shape (V, 3)");
    }
    check_faces(offsets, indices);
    const std::int64_t* off = offsets.data();
    const std::int32_t* idx = indices.data();
    const float* pos = positions.data();
    const py::ssize_t nf = offsets.shape(0) - 1;
    const py::ssize_t nv = positions.shape(0);
    // The format puts the triangle count ahead of the triangles, so it is worked out in a pass of
    // its own. A face of k indices gives k - 2 triangles: 5 indices give 3, and 2 give none.
    std::uint64_t triangles = 0;
    for (py::ssize_t f = 0; f < nf; ++f) {
        std::int64_t k = off[f + 1] - off[f];
        triangles += k >= 3 ? static_cast<std::uint64_t>(k - 2) : 0;
    }
    // The count field is 32 bits wide; without this test the cast below would wrap silently.
    if (triangles > 0xFFFFFFFFull) {
        throw py::value_error("more triangles than binary STL can count (2**32 - 1)");
    }
    // The writing loop dereferences positions through these indices, so a bad one is refused here,
    // before the output file is opened.
    for (py::ssize_t j = 0; j < indices.shape(0); ++j) {
        if (idx[j] < 0 || idx[j] >= nv) {
            throw py::value_error("a face names a vertex that does not exist");
        }
    }
    Writer w(path);
    // The header field has a fixed size: longer text is cut at 80 bytes and shorter text padded
    // with spaces, or everything after it would be shifted.
    std::string head = header.substr(0, 80);
    head.resize(80, ' ');
    w.text(head);
    char* p = w.reserve();
    const std::uint32_t count = static_cast<std::uint32_t>(triangles);
    std::memcpy(p, &count, 4);  // little-endian hosts only, as everywhere the module is built
    w.commit(p + 4);
    // The product is taken in 64 bits because 3 * i no longer fits 32 bits from i = 715827883 on.
    auto corner = [pos](std::int32_t i) { return pos + 3 * static_cast<std::int64_t>(i); };
    for (py::ssize_t f = 0; f < nf; ++f) {
        const std::int64_t first = off[f];
        // For a quad with indices i0 to i3, j takes two values and gives (i0, i1, i2) and (i0, i2,
        // i3). The loop condition yields exactly the k - 2 triangles counted above, and none for
        // faces of fewer than three indices.
        for (std::int64_t j = first + 1; j + 1 < off[f + 1]; ++j) {
            const float* a = corner(idx[first]);
            const float* b = corner(idx[j]);
            const float* c = corner(idx[j + 1]);
            float e1[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
            float e2[3] = {c[0] - a[0], c[1] - a[1], c[2] - a[2]};
            // The cross product of the two edges, so the normal follows the winding order of the
            // face. The nine remaining entries start at zero and receive the corners below.
            float record[12] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2],
                                e1[0] * e2[1] - e1[1] * e2[0]};
            float length = std::sqrt(record[0] * record[0] + record[1] * record[1] + record[2] * record[2]);
            for (int k = 0; k < 3; ++k) {
                // A triangle without area has length 0 and gets a zero normal instead of a
                // division by zero; a NaN length fails the comparison too and gives the same.
                record[k] = length > 0.0f ? record[k] / length : 0.0f;
                record[3 + k] = a[k];
                record[6 + k] = b[k];
                record[9 + k] = c[k];
            }
            p = w.reserve();
            std::memcpy(p, record, sizeof record);
            // The attribute bytes must be set explicitly, since the buffer is reused after a flush
            // and may hold old data. The 12 floats fill bytes 0 to 47.
            p[48] = 0;
            p[49] = 0;
            w.commit(p + 50);
        }
    }
    w.close();
}

// ---------------------------------------------------------------- reading

// A cursor over the text with the current line number.
struct Cursor {
    // Both pointers refer to text owned elsewhere, which must outlive the cursor.
    const char* p;
    const char* end;
    // Advances only in next_line(). The other methods stop at a newline without crossing it, so
    // the number is right for whatever they report.
    std::int64_t line = 1;

    // The newline is left out on purpose, as it ends a record. Counting '\r' as blank makes files
    // with CRLF line ends read like any other.
    static bool blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v'; }

    void skip_blanks() {
        while (p < end && blank(*p)) {
            ++p;
        }
    }
    // A comment counts as the end of the line, so callers that skip blanks first need no separate
    // case for "#".
    bool at_line_end() const { return p >= end || *p == '\n' || *p == '#'; }
    // Moves past the rest of the line (comments included).
    void next_line() {
        const void* nl = p < end ? std::memchr(p, '\n', static_cast<std::size_t>(end - p)) : nullptr;
        if (nl == nullptr) {
            // A last line without a newline leaves the line number as it is, so errors at the end
            // of the file name the last line.
            p = end;
        } else {
            p = static_cast<const char*>(nl) + 1;
            ++line;
        }
    }
    // Gives an empty view at the end of a line. The view points into the text itself, which lets
    // read_off go back to the start of a word it has only peeked at.
    std::string_view word() {
        skip_blanks();
        const char* s = p;
        while (p < end && !blank(*p) && *p != '\n') {
            ++p;
        }
        return {s, static_cast<std::size_t>(p - s)};
    }
    // Reads one float on the current line. The character after it must be a blank, a newline, "#"
    // or the end of the text, so "1.5abc" is refused and "1.5#note" accepted.
    float number(const char* what) {
        skip_blanks();
        const char* s = p;
        // from_chars does not accept a leading plus sign, so it is stepped over here.
        if (s < end && *s == '+') {
            ++s;
        }
        float value = 0.0f;
        auto [ptr, ec] = std::from_chars(s, end, value);
        if (ec == std::errc::result_out_of_range) {
            // Out of float range: follow the usual strtof result (infinity or zero).
            value = std::strtof(std::string(s, ptr).c_str(), nullptr);
        } else if (ec != std::errc() || (ptr < end && !blank(*ptr) && *ptr != '\n' && *ptr != '#')) {
            fail_at(line, std::string("expected a number for ") + what + ", found '" + token_at(p) + "'");
        }
        p = ptr;
        return value;
    }
    // Stops at the first character that is not a digit and leaves it for the caller. read_obj
    // depends on this to find the slashes inside a corner such as "3/1/2".
    std::int64_t integer(const char* what) {
        skip_blanks();
        const char* s = p;
        if (s < end && *s == '+') {
            ++s;
        }
        std::int64_t value = 0;
        auto [ptr, ec] = std::from_chars(s, end, value);
        if (ec != std::errc()) {
            fail_at(line, std::string("expected an integer for ") + what + ", found '" + token_at(p) + "'");
        }
        p = ptr;
        return value;
    }
    // Describes the text at s for an error message. It is cut at 40 characters, so that a file
    // that is not text cannot produce a huge message.
    std::string token_at(const char* s) const {
        const char* e = s;
        while (e < end && !blank(*e) && *e != '\n' && e - s < 40) {
            ++e;
        }
        return e == s ? std::string(s < end ? "end of line" : "end of file") : std::string(s, e);
    }
};

// Hands the vector's storage to NumPy without copying. The vector moves to the heap and a capsule,
// set as the array's base, deletes it once the array is gone. With cols above 0 the shape is (size
// / cols, cols), so the size must be a multiple of cols; an empty vector gives zero rows.
template <typename T>
py::array_t<T> to_numpy(std::vector<T>&& v, py::ssize_t cols = 0) {
    auto* owned = new std::vector<T>(std::move(v));
    py::capsule free_it(owned, [](void* ptr) { delete static_cast<std::vector<T>*>(ptr); });
    if (cols > 0) {
        return py::array_t<T>({static_cast<py::ssize_t>(owned->size()) / cols, cols}, owned->data(), free_it);
    }
    return py::array_t<T>({static_cast<py::ssize_t>(owned->size())}, owned->data(), free_it);
}

// The view borrows the bytes object's memory and is valid only while that object lives. The
// callers here keep it as a function argument throughout.
std::string_view bytes_view(const py::bytes& data) {
    char* ptr = nullptr;
    Py_ssize_t size = 0;
    if (PyBytes_AsStringAndSize(data.ptr(), &ptr, &size) != 0) {
        throw py::error_already_set();
    }
    return {ptr, static_cast<std::size_t>(size)};
}

// Resolves an OBJ index (1-based, or negative counting back from the last one
// defined so far) to a 0-based one; 0 is never valid.
// Unchecked (to report bad files rather than refuse them), an index that names
// nothing comes out as the number it would be, which may be negative.
std::int64_t resolve(std::int64_t i, std::size_t defined, std::int64_t line, const char* what, bool check) {
    // Positive indices are not compared with defined, as they may refer to records further down
    // the file; read_obj checks them at the end.
    if (i > 0) {
        return i - 1;
    }
    // With 5 records defined, -1 gives 4 and -5 gives 0. An index of -6 would give -1, which is an
    // error when checking and is returned as it is otherwise.
    if (i < 0 && (static_cast<std::int64_t>(defined) + i >= 0 || !check)) {
        return static_cast<std::int64_t>(defined) + i;
    }
    if (!check) {
        return -1;
    }
    fail_at(line, std::string(what) + " index " + std::to_string(i) + " names no " + what +
                      " (there are " + std::to_string(defined) + " so far)");
}

// Reads the text in one pass, one record per line, and then checks or cleans up the indices in a
// second. vi, ti and ni grow together, one entry per face corner, and offsets marks where each
// face ends in all three.
py::dict read_obj(const py::bytes& data, bool check_indices) {
    std::string_view text = bytes_view(data);
    Cursor c{text.data(), text.data() + text.size()};
    std::vector<float> positions, uvs, normals;
    std::vector<std::int64_t> offsets{0};
    std::vector<std::int64_t> face_lines;
    std::vector<std::int32_t> vi, ti, ni;
    std::string name;
    bool any_uv_ref = false, any_normal_ref = false;
    // Only a starting guess from the text size; the vector still grows if it falls short.
    positions.reserve(text.size() / 12);

    while (c.p < c.end) {
        c.skip_blanks();
        if (c.at_line_end()) {
            c.next_line();
            continue;
        }
        std::string_view key = c.word();
        if (key == "v") {
            // Values after the third, such as a weight or colours, are passed over by next_line()
            // at the end of the loop.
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
                // Each vt stores exactly three values, absent ones as 0, so "vt 0.5" is kept as
                // 0.5 0 0. The division by 3 that counts uvs relies on this.
                uvs.push_back(c.at_line_end() ? 0.0f : c.number("a texture coordinate"));
            }
        } else if (key == "f") {
            // Taken once per face, as negative indices count back from the records defined before
            // this line.
            const std::size_t nverts = positions.size() / 3, nuv = uvs.size() / 3, nnorm = normals.size() / 3;
            for (;;) {
                c.skip_blanks();
                if (c.at_line_end()) {
                    break;
                }
                std::int64_t v = resolve(c.integer("a face's vertex"), nverts, c.line, "vertex", check_indices);
                // Applies in both modes because vi holds 32-bit values and the cast below would
                // otherwise change the number. The message adds 1 to return to OBJ numbering.
                if (v > INT32_MAX || v < INT32_MIN) {
                    fail_at(c.line, "vertex index " + std::to_string(v + 1) + " is past the 32-bit range");
                }
                // -1 stands for a corner that names no texture coordinate or normal.
                std::int64_t t = -1, n = -1;
                if (c.p < c.end && *c.p == '/') {
                    ++c.p;
                    // In "1//3" the character after the first slash is another slash, so t stays
                    // -1 and the 3 is read as the normal.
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
                // Catches what the integers left behind, as in "1/2/3/4" or "1.5".
                if (c.p < c.end && !Cursor::blank(*c.p) && *c.p != '\n' && *c.p != '#') {
                    fail_at(c.line, "malformed face corner '" + c.token_at(c.p) + "'");
                }
                vi.push_back(static_cast<std::int32_t>(v));
                // Clamping keeps a far too large index out of range instead of letting the cast
                // wrap it onto a real record: 4294967297 resolves to 4294967296, which would wrap
                // to 0 but is stored as 2147483647.
                ti.push_back(static_cast<std::int32_t>(std::clamp<std::int64_t>(t, -1, INT32_MAX)));
                ni.push_back(static_cast<std::int32_t>(std::clamp<std::int64_t>(n, -1, INT32_MAX)));
            }
            // Done even when the line had no corners, which records an empty face and keeps
            // offsets and face_lines in step.
            offsets.push_back(static_cast<std::int64_t>(vi.size()));
            face_lines.push_back(c.line);
        } else if (key == "o" && name.empty()) {
            // The name is the rest of the line, with inner spaces and any "#" kept and trailing
            // blanks, including a '\r', removed. The first name that is not empty wins, since the
            // branch is taken only while name is empty.
            c.skip_blanks();
            const char* s = c.p;
            while (c.p < c.end && *c.p != '\n') {
                ++c.p;
            }
            const char* e = c.p;
            while (e > s && Cursor::blank(e[-1])) {
                --e;
            }
            name.assign(s, e);
        }
        // Anything else (groups, materials, smoothing, lines, points) carries no
        // geometry the mesh holds and is skipped.
        c.next_line();
    }

    // Forward references are legal in OBJ, so ranges are checked once all is read.
    const std::int64_t nverts = static_cast<std::int64_t>(positions.size() / 3);
    const std::int64_t nuv = static_cast<std::int64_t>(uvs.size() / 3);
    const std::int64_t nnorm = static_cast<std::int64_t>(normals.size() / 3);
    // Goes face by face, not straight over the corners, because f is needed to look up the line
    // number for a message.
    for (std::size_t f = 0; f + 1 < offsets.size(); ++f) {
        for (std::int64_t j = offsets[f]; j < offsets[f + 1]; ++j) {
            // Vertex indices are left alone in this mode, so the caller receives them even when
            // they name nothing.
            if (!check_indices) {
                // Texture and normal records that do not exist are simply not used.
                ti[j] = ti[j] < nuv ? ti[j] : -1;
                ni[j] = ni[j] < nnorm ? ni[j] : -1;
                continue;
            }
            // Only the upper end needs testing: with checking on, resolve() has already refused 0
            // and negative indices that reach too far back. The -1 of an absent texture coordinate
            // or normal passes the tests below.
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

    py::dict out;
    out["name"] = py::bytes(name);  // as written: the file says nothing of its encoding
    out["positions"] = to_numpy(std::move(positions), 3);
    out["uvs"] = to_numpy(std::move(uvs), 3);
    out["normals"] = to_numpy(std::move(normals), 3);
    out["face_offsets"] = to_numpy(std::move(offsets));
    out["face_indices"] = to_numpy(std::move(vi));
    // None tells the caller that no corner named a texture coordinate; otherwise there is one
    // entry per corner, -1 where it named none. Normals work the same way.
    out["uv_indices"] = any_uv_ref ? py::object(to_numpy(std::move(ti))) : py::object(py::none());
    out["normal_indices"] = any_normal_ref ? py::object(to_numpy(std::move(ni))) : py::object(py::none());
    return out;
}

// Reads the keyword and counts, then exactly that many vertex and face records, each on a line of
// its own. Text after the last face is ignored.
py::dict read_off(const py::bytes& data, bool check_indices) {
    std::string_view text = bytes_view(data);
    Cursor c{text.data(), text.data() + text.size()};
    // Comments and blank lines may come anywhere.
    auto next_content = [&c]() {
        for (;;) {
            c.skip_blanks();
            // Running out of text throws, so code after a call can rely on standing at the first
            // character of a record.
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
    // Accepts "OFF" with any mix of the letters S, T, C and N in front. In "STOFF" the first
    // character outside that set is the O at position 2, which is 5 - 3; in "XOFF" it is at 0
    // instead of 1, so the word is refused.
    if (magic.size() < 3 || magic.substr(magic.size() - 3) != "OFF" ||
        magic.find_first_not_of("STCN") != magic.size() - 3) {
        fail_at(c.line, "not an OFF file: it starts with '" + std::string(magic.substr(0, 40)) + "'");
    }
    c.skip_blanks();
    // The counts may share the keyword's line, as in "OFF 8 6 12", or follow on a later one.
    if (c.at_line_end()) {
        c.next_line();
        next_content();
    }
    std::string_view probe = c.word();
    if (probe == "BINARY") {
        fail_at(c.line, "binary OFF is not supported");
    }
    // Goes back to the start of the peeked word so that it can be read as the vertex count. The
    // line number needs no change, as word() never crosses a newline.
    c.p = probe.data();
    std::int64_t nv = c.integer("the vertex count");
    std::int64_t nf = c.integer("the face count");
    if (nv < 0 || nf < 0 || nv > INT32_MAX || nf > INT32_MAX) {
        fail_at(c.line, "vertex and face counts must lie between 0 and 2147483647");
    }
    // Passes over the rest of the counts line, such as an edge count, without requiring one.
    c.next_line();
    std::vector<float> positions;
    // A vertex line takes at least 6 bytes ("0 0 0\n") and a face line 2, so the
    // text bounds what a count that lies can make us reserve.
    const auto bytes = static_cast<std::int64_t>(text.size());
    // A 600-byte file claiming 2000000000 vertices reserves room for 101. The loop then fails at
    // the end of the text.
    positions.reserve(static_cast<std::size_t>(std::min<std::int64_t>(nv, bytes / 6 + 1)) * 3);
    for (std::int64_t v = 0; v < nv; ++v) {
        next_content();
        for (int k = 0; k < 3; ++k) {
            positions.push_back(c.number("a vertex coordinate"));
        }
        c.next_line();  // colours, normals and the like after the position are skipped
    }
    std::vector<std::int64_t> offsets{0};
    std::vector<std::int32_t> indices;
    offsets.reserve(static_cast<std::size_t>(std::min<std::int64_t>(nf, bytes / 2 + 1)) + 1);
    for (std::int64_t f = 0; f < nf; ++f) {
        next_content();
        std::int64_t k = c.integer("a face's index count");
        if (k < 0) {
            fail_at(c.line, "a face cannot have " + std::to_string(k) + " indices");
        }
        // Nothing is reserved from k, so an inflated count only runs into the end-of-line test
        // below.
        for (std::int64_t j = 0; j < k; ++j) {
            c.skip_blanks();
            if (c.at_line_end()) {
                fail_at(c.line, "face has " + std::to_string(j) + " of its " + std::to_string(k) + " indices");
            }
            std::int64_t i = c.integer("a face's vertex index");
            // The 32-bit limit holds in both modes because of the cast that follows. As nv is
            // known from the header, the vertex range can be tested on the spot, unlike in OBJ.
            if (i < INT32_MIN || i > INT32_MAX || (check_indices && (i < 0 || i >= nv))) {
                fail_at(c.line, "face names vertex " + std::to_string(i) + " but the file has " +
                                    std::to_string(nv) + " (numbered from 0)");
            }
            indices.push_back(static_cast<std::int32_t>(i));
        }
        offsets.push_back(static_cast<std::int64_t>(indices.size()));
        c.next_line();
    }
    py::dict out;
    out["positions"] = to_numpy(std::move(positions), 3);
    out["face_offsets"] = to_numpy(std::move(offsets));
    out["face_indices"] = to_numpy(std::move(indices));
    return out;
}

// The start of every record of a binary PLY element made of one list property
// (count, then count items), and the end of the last: n + 1 byte offsets. Each
// record's start depends on the previous count, which is why this is a loop.
py::array_t<std::int64_t> list_record_starts(const py::bytes& data, std::int64_t pos, std::int64_t n,
                                             const std::string& count_type, std::int64_t item_size) {
    std::string_view bytes = bytes_view(data);
    if (count_type.size() != 3 || (count_type[0] != '<' && count_type[0] != '>') ||
        std::string_view("iu").find(count_type[1]) == std::string_view::npos ||
        std::string_view("124").find(count_type[2]) == std::string_view::npos || item_size <= 0 || n < 0) {
        throw py::value_error("unsupported list count type " + count_type);
    }
    // The type string has three characters: byte order, signedness and width in bytes. "<i4" is a
    // little-endian signed 4-byte count.
    const bool big = count_type[0] == '>';
    const bool is_signed = count_type[1] == 'i';
    const int width = count_type[2] - '0';
    const auto* base = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::int64_t size = static_cast<std::int64_t>(bytes.size());
    std::vector<std::int64_t> starts(static_cast<std::size_t>(n) + 1);
    for (std::int64_t r = 0; r < n; ++r) {
        starts[r] = pos;
        if (pos < 0 || pos + width > size) {
            // The message holds only the offset at which the failing record starts; pos has not
            // moved past it yet.
            throw py::value_error("byte " + std::to_string(pos));
        }
        std::uint64_t raw = 0;
        for (int b = 0; b < width; ++b) {
            // Puts the count together byte by byte, independent of the host's byte order and of
            // alignment. The bytes 01 02 give 258 when big-endian and 513 when little-endian.
            unsigned shift = 8u * static_cast<unsigned>(big ? width - 1 - b : b);
            raw |= std::uint64_t{base[pos + b]} << shift;
        }
        std::int64_t count = static_cast<std::int64_t>(raw);
        // Turns the raw bits into a signed value when the top bit is set: a one-byte 0xFF is 255 -
        // 256 = -1, which the next test refuses.
        if (is_signed && (raw >> (8 * width - 1)) != 0) {
            count -= std::int64_t{1} << (8 * width);
        }
        if (count < 0 || pos + width + count * item_size > size) {
            throw py::value_error("byte " + std::to_string(pos));
        }
        // With a one-byte count of 3 and 4-byte items, a record at byte 100 is followed by one at
        // 113.
        pos += width + count * item_size;
    }
    starts[n] = pos;
    return to_numpy(std::move(starts));
}

// STL repeats every corner: one vertex per distinct position, numbered in order
// of first appearance, and each corner's vertex. Positions are compared by
// value (0.0 and -0.0 are one vertex; a NaN equals nothing, so each is its own).
// An open-addressing hash table does in one pass what sorting does in several.
py::tuple merge_corners(const F32Array& corners) {
    if (corners.ndim() != 2 || corners.shape(1) != 3) {
        throw py::value_error("corners must have shape (N, 3)");
    }
    const py::ssize_t n = corners.shape(0);
    if (n > INT32_MAX) {
        throw py::value_error("more corners than 32-bit indices can number");
    }
    const float* c = corners.data();
    std::size_t slots = 16;
    // The table size is a power of two, so a mask can replace the remainder, and at least twice
    // the corner count: 100 corners get 256 slots. At most half the slots are ever filled, so each
    // probe sequence ends at an empty one.
    while (slots < 2 * static_cast<std::size_t>(n)) {
        slots <<= 1;
    }
    // Holds vertex numbers, with -1 for a free slot.
    std::vector<std::int32_t> table(slots, -1);
    std::vector<float> unique;
    unique.reserve(static_cast<std::size_t>(n));  // at most one per corner; usually a sixth
    std::vector<std::int32_t> index(static_cast<std::size_t>(n));
    const std::size_t mask = slots - 1;
    for (py::ssize_t i = 0; i < n; ++i) {
        // Values that compare equal must hash alike, and the two zeros have different bit
        // patterns. Adding +0 leaves other numbers unchanged.
        const float x = c[3 * i] + 0.0f, y = c[3 * i + 1] + 0.0f, z = c[3 * i + 2] + 0.0f;  // -0 becomes +0
        std::uint32_t bx, by, bz;
        std::memcpy(&bx, &x, 4);
        std::memcpy(&by, &y, 4);
        std::memcpy(&bz, &z, 4);
        std::uint64_t h = bx * 0x9E3779B97F4A7C15ull ^ by * 0xC2B2AE3D27D4EB4Full ^ bz * 0x165667B19E3779F9ull;
        // Brings high bits down to where the mask looks. Round values such as 1.0f (0x3F800000)
        // have long runs of zero low bits, which multiplication preserves, so without this step
        // many of them would share slot 0.
        h ^= h >> 29;
        std::size_t slot = static_cast<std::size_t>(h) & mask;
        for (;;) {
            const std::int32_t v = table[slot];
            if (v < 0) {
                const auto id = static_cast<std::int32_t>(unique.size() / 3);
                table[slot] = id;
                // Stores the coordinates as given, not the adjusted x, y and z, so a vertex keeps
                // the sign of zero of its first corner.
                unique.insert(unique.end(), {c[3 * i], c[3 * i + 1], c[3 * i + 2]});
                index[static_cast<std::size_t>(i)] = id;
                break;
            }
            const float* u = unique.data() + 3 * static_cast<std::size_t>(v);
            // Different positions can share a slot, so the coordinates decide and the hash does
            // not. A NaN fails this test even against itself, moves on to a free slot and becomes
            // a new vertex.
            if (u[0] == x && u[1] == y && u[2] == z) {
                index[static_cast<std::size_t>(i)] = v;
                break;
            }
            slot = (slot + 1) & mask;
        }
    }
    // The array returned keeps this vector alive, so unused capacity would be held as long as the
    // array is.
    unique.shrink_to_fit();
    return py::make_tuple(to_numpy(std::move(unique), 3), to_numpy(std::move(index)));
}

}  // namespace

// Called with the module object to register the exception and the functions on it.
void bind_io_formats(py::module_& m) {
    // A parse failure is a ValueError whose message starts with "line N:".
    static py::exception<ParseError> parse_error(m, "_TextParseError", PyExc_ValueError);
    // pybind11 takes a plain function here, so the lambda captures nothing and reaches parse_error
    // because that is static. Exceptions of other types leave the try block uncaught and pass to
    // the next translator.
    py::register_exception_translator([](std::exception_ptr p) {
        try {
            if (p) {
                std::rethrow_exception(p);
            }
        } catch (const ParseError& e) {
            py::set_error(parse_error, e.what());
        }
    });
    // uvs and normals are optional arguments in C++, so Python passes None to leave them out.
    m.def("write_obj", &write_obj, py::arg("path"), py::arg("header"), py::arg("positions"), py::arg("uvs"),
          py::arg("normals"), py::arg("face_offsets"), py::arg("face_indices"),
          "Write an OBJ file: header text, then v, vt, vn and f records.");
    m.def("write_counted", &write_counted, py::arg("path"), py::arg("header"), py::arg("table"),
          py::arg("face_offsets"), py::arg("face_indices"),
          "Write header text, one line of floats per vertex row, then 'k i0 ... ik-1' per face.");
    m.def("write_stl", &write_stl, py::arg("path"), py::arg("header"), py::arg("positions"), py::arg("face_offsets"),
          py::arg("face_indices"), "Write a binary STL file of the faces fanned into triangles.");
    m.def("merge_corners", &merge_corners, py::arg("corners"),
          "Distinct positions of (N, 3) corners in order of first appearance, and each corner's index.");
    m.def("read_obj", &read_obj, py::arg("data"), py::arg("check_indices"),
          "Parse OBJ text into arrays; with check_indices, a face naming a missing vertex is an error.");
    m.def("list_record_starts", &list_record_starts, py::arg("data"), py::arg("pos"), py::arg("count"),
          py::arg("count_type"), py::arg("item_size"),
          "Byte offsets of the records of a binary PLY element holding one list property, and its end.");
    m.def("read_off", &read_off, py::arg("data"), py::arg("check_indices"),
          "Parse OFF text into arrays; with check_indices, a face naming a missing vertex is an error.");
}
