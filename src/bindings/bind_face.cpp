#include <pybind11/stl.h>

#include <cstdint>
#include <vector>

#include "bindings/bindings.h"
#include "bindings/views.h"

namespace Zandrel::Bindings {

void bind_face(py::module_& m) {
    py::class_<FaceRef> cls(m, "Face", collected(traverse_element<FaceRef>, clear_element<FaceRef>));
    field_property(
        cls, "indices",
        [](FaceRef& self) {
            const Core::IndexList& list = self.get().indices;
            return std::vector<std::int32_t>(list.begin(), list.end());
        },
        [](FaceRef& self, const std::vector<std::int32_t>& value) {
            self.get().indices.assign(value.data(), value.size());
        });
    field_property(
        cls, "normal", [](FaceRef& self) { return Vector3Object::view_of(self, Field::face_normal); },
        [](FaceRef& self, const Vector3Object& value) {
            const Vec3 v = value.value();
            self.get().normal = v;
        });
}

}  // namespace Zandrel::Bindings
