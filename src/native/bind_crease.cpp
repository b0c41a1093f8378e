/*
 * Exposes the crease-normal and face-normal routines of Geometry to Python as functions over NumPy
 * arrays. Each entry passes its arguments through expect, checks what the arrays must satisfy
 * together, describes them to Geometry as raw pointers with counts, and returns the resulting
 * vectors as new arrays. The face sums that crease_normals takes have the one-row-per-face layout
 * that face_normal_sums and newell_sums return. Only crease_normals gives up the interpreter lock
 * while it computes; the other two hold it throughout.
 */
#include <pybind11/numpy.h>

#include <cstdint>
#include <vector>

#include "geometry/crease.h"
#include "native/native.h"

namespace Zandrel::Native {

namespace {

//! (source, normals, indices) of the shading vertices of a polygon mesh by the crease rule.
py::tuple crease_normals(const py::handle& positions, const py::handle& face_offsets, const py::handle& face_indices,
                         const py::handle& face_sums, double crease_angle) {
    const auto p = expect<float>(positions, "positions", -1, 3);
    const auto offsets = expect<std::int64_t>(face_offsets, "face_offsets");
    const auto indices = expect<std::int32_t>(face_indices, "face_indices");
    // Tested before the subtraction below: with no entries the expected row count would become -1,
    // the value that leaves the row count of positions open, and own_offsets.size() - 1 would wrap
    // round to a huge face count.
    if (offsets.shape(0) < 1) {
        throw py::value_error("face_offsets: must hold at least one entry");
    }
    // N offsets bound N - 1 faces: offsets 0, 4, 7 describe a quad and a triangle, so the sums
    // must have 2 rows.
    const auto sums = expect<float>(face_sums, "face_sums", offsets.shape(0) - 1, 3);
    // The arrays could change under another thread once the lock is released:
    // the faces, which steer every read, are copied first. The floats are only
    // read as values.
    const std::vector<std::int64_t> own_offsets(offsets.data(), offsets.data() + offsets.shape(0));
    const std::vector<std::int32_t> own_indices(indices.data(), indices.data() + indices.shape(0));
    // Points into the two copies, so they must outlive the call below.
    const IO::FaceTable faces{own_offsets.data(), own_offsets.size() - 1, own_indices.data(), own_indices.size()};
    Geometry::CreasedVertices split;
    {
        // The inner scope ends the release before the tuple is built, because creating Python
        // objects needs the lock. It is also taken back if the call throws.
        py::gil_scoped_release released;
        split =
            Geometry::crease_normals(p.data(), static_cast<std::size_t>(p.shape(0)), faces, sums.data(), crease_angle);
    }
    return py::make_tuple(copied(split.source), copied(split.normals, 3), copied(split.indices));
}

//! (F, 3) face normal sums of F faces of `corners` (3 or 4) indices each.
py::array_t<float> face_normal_sums(const py::handle& positions, const py::handle& face_indices, std::size_t corners) {
    const auto p = expect<float>(positions, "positions", -1, 3);
    const auto indices = expect<std::int32_t>(face_indices, "face_indices");
    // Has to come before the modulo, which would divide by zero for corners 0.
    if (corners != 3 && corners != 4) {
        throw py::value_error("corners: expected 3 or 4");
    }
    const auto count = static_cast<std::size_t>(indices.shape(0));
    if (count % corners != 0) {
        throw py::value_error("face_indices: the length must be a multiple of corners");
    }
    // Three floats per face: 12 indices with 4 corners make 3 faces and 9 floats. The division is
    // exact thanks to the check above.
    std::vector<float> out(count / corners * 3);
    Geometry::face_normal_sums(p.data(), static_cast<std::size_t>(p.shape(0)), indices.data(), count / corners, corners,
                               out.data());
    return copied(out, 3);
}

//! (F, 3) Newell's sums of the faces.
py::array_t<float> newell_sums(const py::handle& positions, const py::handle& face_offsets,
                               const py::handle& face_indices) {
    const auto p = expect<float>(positions, "positions", -1, 3);
    const auto offsets = expect<std::int64_t>(face_offsets, "face_offsets");
    const auto indices = expect<std::int32_t>(face_indices, "face_indices");
    if (offsets.shape(0) < 1) {
        throw py::value_error("face_offsets: must hold at least one entry");
    }
    // Uses the arrays' own memory without copying, which relies on the lock being held for the
    // whole call.
    const IO::FaceTable faces{offsets.data(), static_cast<std::size_t>(offsets.shape(0) - 1), indices.data(),
                              static_cast<std::size_t>(indices.shape(0))};
    std::vector<float> out(3 * faces.faces);
    Geometry::newell_sums(p.data(), static_cast<std::size_t>(p.shape(0)), faces, out.data());
    return copied(out, 3);
}

}  // namespace

void bind_crease(py::module_& m) {
    m.def("crease_normals", &crease_normals, py::arg("positions"), py::arg("face_offsets"), py::arg("face_indices"),
          py::arg("face_sums"), py::arg("crease_angle"),
          "(source, normals, indices): shading vertices of a polygon mesh split along creases, with their normals");
    m.def("face_normal_sums", &face_normal_sums, py::arg("positions"), py::arg("face_indices"), py::arg("corners"),
          "Per face of 3 or 4 corners, twice its area times its unit normal, (F, 3)");
    m.def("newell_sums", &newell_sums, py::arg("positions"), py::arg("face_offsets"), py::arg("face_indices"),
          "Per face, Newell's sum: twice its area times its unit normal, (F, 3)");
}

}  // namespace Zandrel::Native
