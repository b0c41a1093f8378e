/*
 * Binds in-place subdivision of a mesh, handing the number of levels to Geometry::subdivide as
 * given.
 */
#include "geometry/subdivision.h"
#include "native/native.h"

namespace Zandrel::Native {

void bind_subdivision(py::module_& m) {
    m.def(
        "subdivide",
        [](Mesh& mesh, int levels) {
            constructed(mesh);
            Geometry::subdivide(mesh, levels);
        },
        py::arg("mesh"), py::arg("levels"), "Catmull-Clark subdivision in place, levels times");
}

}  // namespace Zandrel::Native
