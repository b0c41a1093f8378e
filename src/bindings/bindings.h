#pragma once

#include <pybind11/pybind11.h>

#include <utility>

#include "bindings/fast_reads.h"
#include "bindings/views.h"

namespace Zandrel::Bindings {

//! A read-write property shown like a plain field: both accessors are methods, so signatures name self.
template <typename Class, typename Getter, typename Setter>
void field_property(Class& cls, const char* name, Getter&& get, Setter&& set,
                    pybind11::return_value_policy policy = pybind11::return_value_policy::automatic) {
    cls.def_property(name, pybind11::cpp_function(std::forward<Getter>(get), pybind11::is_method(cls), policy),
                     pybind11::cpp_function(std::forward<Setter>(set), pybind11::is_method(cls)));
}

//! A read-only property shown like a plain field.
template <typename Class, typename Getter>
void readonly_property(Class& cls, const char* name, Getter&& get,
                       pybind11::return_value_policy policy = pybind11::return_value_policy::automatic) {
    cls.def_property_readonly(name,
                              pybind11::cpp_function(std::forward<Getter>(get), pybind11::is_method(cls), policy));
}

//! The live view of field F of a vertex or face.
template <typename Element, Field F>
Instance<Vector3Object> read_view(ElementRefOf<Element>& self) {
    return Vector3Object::view_of(self, F);
}

//! A Vector3 field of a vertex or face: reads give the live view, writes copy the value in.
template <Field F, typename Element>
void vector_field(pybind11::class_<ElementRefOf<Element>>& cls, const char* name) {
    field_property(cls, name, read_view<Element, F>, [](ElementRefOf<Element>& self, const Vector3Object& value) {
        const Vec3 v = value.value();  // read first: the argument may view this very field
        constructed(self).field(F) = v;
    });
    answer_reads<read_view<Element, F>>(cls, name);
}

// One registration function per class and one for the generators; the module
// entry calls them in a fixed order.
void bind_vector3(pybind11::module_& m);
void bind_vertex(pybind11::module_& m);
void bind_face(pybind11::module_& m);
void bind_mesh(pybind11::module_& m);
void bind_primitives(pybind11::module_& m);

}  // namespace Zandrel::Bindings
