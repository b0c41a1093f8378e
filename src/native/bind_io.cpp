/*
 * Converts NumPy arrays and bytes objects into the pointer tables and views the IO codecs take,
 * and the readers' results back into arrays and dicts. Writers send their arrays through table and
 * faces first, so a wrongly shaped argument raises ValueError before the codec is entered. The
 * tables and views own nothing: the Python arguments must stay alive until the codec returns.
 * Binary PLY lists are read in two steps, with the offsets from list_record_starts serving as the
 * starts of gather_list_items. Codec exceptions reach Python through the translator that bind_io
 * installs.
 */
#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include <cerrno>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "io/errors.h"
#include "io/obj.h"
#include "io/off.h"
#include "io/ply.h"
#include "io/stl.h"
#include "native/native.h"

// The file codecs of the zandrel package (OBJ and OFF text, the body of ASCII
// PLY, binary PLY list records, binary STL). The Python side validates the
// arrays, picks the format and handles file names and atomic replacement.

namespace Zandrel::Native {

namespace {

using F32Array = py::array_t<float, py::array::c_style | py::array::forcecast>;
using I32Array = py::array_t<std::int32_t, py::array::c_style | py::array::forcecast>;
using I64Array = py::array_t<std::int64_t, py::array::c_style | py::array::forcecast>;

//! a as a table of rows, or ValueError(message) unless it is two-dimensional.
IO::FloatTable table(const F32Array& a, const char* message) {
    // Tests the number of dimensions alone; the row and column counts travel in the table for the
    // codec to use.
    if (a.ndim() != 2) {
        throw py::value_error(message);
    }
    // Borrows the array's memory, so the table is valid only as long as a is.
    return {a.data(), static_cast<std::size_t>(a.shape(0)), static_cast<std::size_t>(a.shape(1))};
}

//! An optional table: no values (null) when absent.
IO::FloatTable table(const std::optional<F32Array>& a, const char* message) {
    return a ? table(*a, message) : IO::FloatTable{nullptr, 0, 0};
}

IO::FaceTable faces(const I64Array& offsets, const I32Array& indices) {
    // The minimum of one offset keeps the face count below from going negative; a single offset
    // means no faces.
    if (offsets.ndim() != 1 || offsets.shape(0) < 1 || indices.ndim() != 1) {
        throw py::value_error("face offsets and indices must be flat arrays, offsets at least one long");
    }
    // Offsets 0, 3, 7 give 2 faces, the second spanning indices 3 to 6. The values of the offsets
    // are not looked at here.
    return {offsets.data(), static_cast<std::size_t>(offsets.shape(0) - 1), indices.data(),
            static_cast<std::size_t>(indices.shape(0))};
}

std::string_view bytes_view(const py::bytes& data) {
    // The view points into the bytes object's own buffer, so nothing is copied and the object must
    // outlive the view. The size is passed explicitly, so zero bytes inside the data do not cut it
    // short.
    char* ptr = nullptr;
    Py_ssize_t size = 0;
    if (PyBytes_AsStringAndSize(data.ptr(), &ptr, &size) != 0) {
        // The failed call has already set a Python error; this carries it through the C++ frames.
        throw py::error_already_set();
    }
    return {ptr, static_cast<std::size_t>(size)};
}

void write_obj(const std::string& path, const std::string& header, const F32Array& positions,
               const std::optional<F32Array>& colors, const std::optional<F32Array>& uvs,
               const std::optional<F32Array>& normals, const I64Array& offsets, const I32Array& indices) {
    // All the tables are built before the call is entered, so a bad shape in any argument leaves
    // the path untouched. Absent colours, uvs or normals arrive as null tables with zero rows.
    IO::write_obj(path, header, table(positions, "positions must have shape (V, 3)"),
                  table(colors, "colors must have one row per vertex"), table(uvs, "uvs must have one row per vertex"),
                  table(normals, "normals must have one row per vertex"), faces(offsets, indices));
}

void write_counted(const std::string& path, const std::string& header, const F32Array& vertex_table,
                   const I64Array& offsets, const I32Array& indices, const std::optional<F32Array>& face_table) {
    // The vertex table may have any number of columns here, and the face table may be absent,
    // which gives a null table.
    IO::write_counted(path, header, table(vertex_table, "the vertex table must be two-dimensional"),
                      faces(offsets, indices), table(face_table, "the face table must be two-dimensional"));
}

using Columns = std::vector<std::pair<F32Array, bool>>;

std::vector<IO::PlyColumns> ply_columns(const Columns& columns) {
    std::vector<IO::PlyColumns> out;
    // Bound by reference on purpose: the tables point into the arrays held by columns, which
    // therefore has to outlive the returned vector. The flag beside each array is handed on
    // unchanged.
    for (const auto& [values, bytes] : columns) {
        out.push_back({table(values, "every PLY column table must be two-dimensional"), bytes});
    }
    return out;
}

void write_binary_ply(const std::string& path, const std::string& header, const Columns& vertex,
                      const I64Array& offsets, const I32Array& indices, int count_bytes, const Columns& face) {
    // The temporary column vectors live until the end of this statement, so they last for the
    // whole write.
    IO::write_binary_ply(path, header, ply_columns(vertex), faces(offsets, indices), count_bytes, ply_columns(face));
}

void write_stl(const std::string& path, const std::string& header, const F32Array& positions, const I64Array& offsets,
               const I32Array& indices) {
    IO::write_stl(path, header, table(positions, "positions must have shape (V, 3)"), faces(offsets, indices));
}

py::tuple merge_corners(const F32Array& corners) {
    const IO::MergedCorners merged = IO::merge_corners(table(corners, "corners must have shape (N, 3)"));
    // The positions become rows of three, while the index stays flat with one entry per input
    // corner.
    return py::make_tuple(copied(merged.positions, 3), copied(merged.index));
}

//! The rows of values (width floats each) as an array, or None when there are none.
py::object copied_or_none(const std::vector<float>& values, std::size_t width) {
    // Both branches are cast to py::object because the conditional operator needs a common type.
    // Emptiness is the only sign of absence, so a file without any vertices also gives None for
    // its per-vertex values.
    return values.empty() ? py::object(py::none()) : py::object(copied(values, width));
}

py::dict read_obj(const py::bytes& data, bool check_indices) {
    const IO::ObjData obj = IO::read_obj(bytes_view(data), check_indices);
    py::dict out;
    out["name"] = py::bytes(obj.name);  // as written: the file says nothing of its encoding
    // Positions, uvs and normals are arrays even when the file has none; of the float tables,
    // colours alone can be None.
    out["positions"] = copied(obj.positions, 3);
    out["uvs"] = copied(obj.uvs, 3);
    out["normals"] = copied(obj.normals, 3);
    out["colors"] = copied_or_none(obj.colors, 4);
    out["face_offsets"] = copied(obj.face_offsets);
    out["face_indices"] = copied(obj.face_indices);
    // These two flags are passed on from the parser so that the caller can tell how uvs and
    // normals relate to the vertices.
    out["per_vertex_uvs"] = obj.per_vertex_uvs;
    out["per_vertex_normals"] = obj.per_vertex_normals;
    py::dict skipped;
    for (const auto& [key, count] : obj.skipped) {
        // The keys are bytes as well: turning a std::string into a Python str decodes it as UTF-8
        // and raises if that fails.
        skipped[py::bytes(key)] = count;
    }
    out["skipped"] = skipped;
    return out;
}

py::dict read_off(const py::bytes& data, bool check_indices) {
    const IO::OffData off = IO::read_off(bytes_view(data), check_indices);
    py::dict out;
    out["positions"] = copied(off.positions, 3);
    // Here normals, uvs and both kinds of colours may be None, unlike in read_obj, and uvs have
    // two columns instead of three.
    out["normals"] = copied_or_none(off.normals, 3);
    out["uvs"] = copied_or_none(off.uvs, 2);
    out["colors"] = copied_or_none(off.colors, 4);
    out["face_colors"] = copied_or_none(off.face_colors, 4);
    out["face_offsets"] = copied(off.face_offsets);
    out["face_indices"] = copied(off.face_indices);
    out["extra_vertex_values"] = off.extra_vertex_values;
    out["extra_face_values"] = off.extra_face_values;
    return out;
}

py::array_t<std::int64_t> list_record_starts(const py::bytes& data, std::int64_t pos, std::int64_t count,
                                             const std::string& count_type, std::int64_t item_size, std::int64_t before,
                                             std::int64_t after) {
    // The result holds one entry more than there are records, the last being the end of the
    // element: 3 records give 4 offsets.
    return copied(IO::list_record_starts(bytes_view(data), pos, count, count_type, item_size, before, after));
}

py::array_t<unsigned char> gather_list_items(const py::bytes& data, const I64Array& starts, std::int64_t lead,
                                             std::int64_t item_size, std::int64_t trail) {
    // At least the closing offset must be there, or the record count below would be -1 and wrap
    // round when cast to an unsigned type.
    if (starts.ndim() != 1 || starts.shape(0) < 1) {
        throw py::value_error("starts must be a flat array of at least one offset");
    }
    // The last offset is an end and not a record, so 4 starts mean 3 records.
    return copied(IO::gather_list_items(bytes_view(data), starts.data(), static_cast<std::size_t>(starts.shape(0) - 1),
                                        lead, item_size, trail));
}

}  // namespace

void bind_io(py::module_& m) {
    // A parse failure is a ValueError whose message starts with "line N:"; a
    // file that cannot be opened or written is an OSError naming it.
    static py::exception<IO::ParseError> parse_error(m, "_TextParseError", PyExc_ValueError);
    // The lambda captures nothing and can still use parse_error because that object is static. The
    // translator is local to this module, so other pybind11 modules keep their own handling of
    // exceptions.
    py::register_local_exception_translator([](std::exception_ptr p) {
        try {
            if (p) {
                // Rethrowing lets the catch clauses sort by type. An exception that matches
                // neither leaves the lambda, and pybind11 goes on to its other translators.
                std::rethrow_exception(p);
            }
        } catch (const IO::ParseError& e) {
            py::set_error(parse_error, e.what());
        } catch (const IO::FileError& e) {
            // The Python call below reads the global errno, which may have changed since the
            // failure, so the stored code is put back first.
            errno = e.error();
            // Python chooses the OSError subclass from the code: ENOENT, for example, surfaces as
            // FileNotFoundError.
            PyErr_SetFromErrnoWithFilename(PyExc_OSError, e.path());
        }
    });
    m.def("write_obj", &write_obj, py::arg("path"), py::arg("header"), py::arg("positions"), py::arg("colors"),
          py::arg("uvs"), py::arg("normals"), py::arg("face_offsets"), py::arg("face_indices"),
          "Write an OBJ file: header text, then v (with colours), vt, vn and f records.");
    m.def("write_counted", &write_counted, py::arg("path"), py::arg("header"), py::arg("table"),
          py::arg("face_offsets"), py::arg("face_indices"), py::arg("face_table") = py::none(),
          "Write header text, one line of floats per vertex row, then 'k i0 ... ik-1' per face and its face row.");
    m.def("write_binary_ply", &write_binary_ply, py::arg("path"), py::arg("header"), py::arg("vertex"),
          py::arg("face_offsets"), py::arg("face_indices"), py::arg("count_bytes"), py::arg("face"),
          "Write a binary little-endian PLY body from (table, as_bytes) column groups after the header text.");
    m.def("write_stl", &write_stl, py::arg("path"), py::arg("header"), py::arg("positions"), py::arg("face_offsets"),
          py::arg("face_indices"), "Write a binary STL file of the faces fanned into triangles.");
    m.def("merge_corners", &merge_corners, py::arg("corners"),
          "Distinct positions of (N, 3) corners in order of first appearance, and each corner's index.");
    m.def("read_obj", &read_obj, py::arg("data"), py::arg("check_indices"),
          "Parse OBJ text into arrays; with check_indices, a face naming a missing vertex is an error.");
    m.def("list_record_starts", &list_record_starts, py::arg("data"), py::arg("pos"), py::arg("count"),
          py::arg("count_type"), py::arg("item_size"), py::arg("before") = 0, py::arg("after") = 0,
          "Byte offsets of the records of a binary PLY element holding one list property (between before and after "
          "bytes of scalars), and its end.");
    m.def("gather_list_items", &gather_list_items, py::arg("data"), py::arg("starts"), py::arg("lead"),
          py::arg("item_size"), py::arg("trail") = 0,
          "The list items of binary PLY records starting at starts, back to back, as bytes.");
    m.def("read_off", &read_off, py::arg("data"), py::arg("check_indices"),
          "Parse OFF text into arrays; with check_indices, a face naming a missing vertex is an error.");
}

}  // namespace Zandrel::Native
