/*
 * Registers the Python class Face over FaceRef, with its vertex indices and a live view of its
 * normal.
 */
#include <pybind11/stl.h>

#include <cstdint>
#include <vector>

#include "bindings/bindings.h"

namespace Zandrel::Bindings {

void bind_face(py::module_& m) {
    py::class_<FaceRef> cls(m, "Face", self_managed_collected(traverse_element<FaceRef>, clear_element<FaceRef>));
    field_property(
        cls, "indices",
        [](FaceRef& self) {
            // The list is a copy: changing it in Python leaves the face alone until it is assigned
            // back.
            const Core::IndexList& list = self.get().indices;
            return std::vector<std::int32_t>(list.begin(), list.end());
        },
        [](FaceRef& self, const std::vector<std::int32_t>& value) {
            self.get().indices.assign(value.data(), value.size());
        });
    vector_field<Field::face_normal>(cls, "normal");
}

}  // namespace Zandrel::Bindings
