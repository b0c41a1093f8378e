/*
 * Registers the Python class Vertex over VertexRef: position, normal and uv read as live views and
 * copy in what is assigned, while index is a plain integer.
 */
#include "bindings/bindings.h"

namespace Zandrel::Bindings {

void bind_vertex(py::module_& m) {
    py::class_<VertexRef> cls(m, "Vertex",
                              self_managed_collected(traverse_element<VertexRef>, clear_element<VertexRef>));
    vector_field<Field::position>(cls, "position");
    vector_field<Field::normal>(cls, "normal");
    vector_field<Field::uv>(cls, "uv");
    field_property(
        cls, "index", [](VertexRef& self) { return self.get().index; },
        [](VertexRef& self, std::int32_t value) { self.get().index = value; });
}

}  // namespace Zandrel::Bindings
