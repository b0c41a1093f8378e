#include "bindings/bindings.h"
#include "bindings/views.h"

namespace Zandrel::Bindings {

namespace {

//! A Vector3 field of a vertex: reads give the live view, writes copy the value in.
void vector_field(py::class_<VertexRef>& cls, const char* name, Field field, Vec3 Core::Vertex::*member) {
    field_property(
        cls, name, [field](VertexRef& self) { return Vector3Object::view_of(self, field); },
        [member](VertexRef& self, const Vector3Object& value) {
            const Vec3 v = value.value();
            self.get().*member = v;
        });
}

}  // namespace

void bind_vertex(py::module_& m) {
    py::class_<VertexRef> cls(m, "Vertex", collected(traverse_element<VertexRef>, clear_element<VertexRef>));
    vector_field(cls, "position", Field::position, &Core::Vertex::position);
    vector_field(cls, "normal", Field::normal, &Core::Vertex::normal);
    vector_field(cls, "uv", Field::uv, &Core::Vertex::uv);
    field_property(
        cls, "index", [](VertexRef& self) { return self.get().index; },
        [](VertexRef& self, std::int32_t value) { self.get().index = value; });
}

}  // namespace Zandrel::Bindings
