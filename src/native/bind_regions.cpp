/*
 * Binds the two region edits, inset and extrusion, which change a mesh in place. Both copy the
 * listed faces into a vector through face_list and leave the grouping into regions to Geometry.
 */
#include <cstdint>
#include <vector>

#include "geometry/extrude_region.h"
#include "geometry/inset.h"
#include "native/native.h"

namespace Zandrel::Native {

namespace {

std::vector<std::int64_t> face_list(const py::handle& faces) {
    const auto arr = expect<std::int64_t>(faces, "faces");
    // The pair of pointers selects the range constructor, so the vector owns a copy of the entries
    // and no longer depends on the Python array.
    return {arr.data(), arr.data() + arr.shape(0)};
}

}  // namespace

void bind_regions(py::module_& m) {
    m.def(
        "inset_faces",
        [](Mesh& mesh, const py::handle& faces, double thickness, bool individual) {
            // Comes before face_list, so the mesh is checked before the face argument is.
            constructed(mesh);
            Geometry::inset_faces(mesh, face_list(faces), thickness, individual);
        },
        py::arg("mesh"), py::arg("faces"), py::arg("thickness"), py::arg("individual"),
        "Inset faces (int64 array) by thickness in place, each on its own or by edge-connected region");
    m.def(
        "extrude_region",
        [](Mesh& mesh, const py::handle& faces, double distance) {
            constructed(mesh);
            Geometry::extrude_region(mesh, face_list(faces), distance);
        },
        py::arg("mesh"), py::arg("faces"), py::arg("distance"),
        "Extrude each edge-connected region of faces (int64 array) along its average normal, in place");
}

}  // namespace Zandrel::Native
