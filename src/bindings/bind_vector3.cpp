/*
 * Registers Vector3, whose objects also serve as the live views that vertex and face fields
 * return. Component reads go through one getter each, shared by the property and the faster
 * attribute lookup, while arithmetic builds new objects from copied values.
 */
#include <memory>
#include <string>

#include "bindings/bindings.h"
#include "bindings/fast_reads.h"
#include "bindings/views.h"

namespace Zandrel::Bindings {

namespace {

// std::to_string prints six decimals, so 0.4f shows as 0.400000.
std::string component_text(float value) { return std::to_string(static_cast<double>(value)); }

// Named functions, because answer_reads takes the getter as a template argument and must call the
// one the property uses.
float read_x(Vector3Object& self) { return self.get().x; }
float read_y(Vector3Object& self) { return self.get().y; }
float read_z(Vector3Object& self) { return self.get().z; }

}  // namespace

void bind_vector3(py::module_& m) {
    py::class_<Vector3Object> cls(m, "Vector3", self_managed_collected(traverse_vector3, clear_vector3));
    define_init<Vector3Object, float, float, float>(cls);
    field_property(cls, "x", read_x, [](Vector3Object& self, float value) { self.get().x = value; });
    field_property(cls, "y", read_y, [](Vector3Object& self, float value) { self.get().y = value; });
    field_property(cls, "z", read_z, [](Vector3Object& self, float value) { self.get().z = value; });
    // Has to follow the field_property calls: answer_reads looks the property up and fails if it
    // is missing. These take three of the four slots FastReads has per class.
    answer_reads<read_x>(cls, "x");
    answer_reads<read_y>(cls, "y");
    answer_reads<read_z>(cls, "z");
    // +, - and * are plain methods rather than pybind11's operator facility,
    // which would answer a foreign operand with NotImplemented.
    cls.def("length", [](Vector3Object& self) { return self.get().length(); })
        .def("normalize", [](Vector3Object& self) { self.get().normalize(); })
        .def("__add__",
             [](Vector3Object& self, const Vector3Object& other) {
                 // The sum is a new object, so adding two views leaves both fields unchanged.
                 return adopt(std::make_unique<Vector3Object>(self.value() + other.value()));
             })
        .def("__sub__",
             [](Vector3Object& self, const Vector3Object& other) {
                 return adopt(std::make_unique<Vector3Object>(self.value() - other.value()));
             })
        .def("__mul__",
             [](Vector3Object& self, float s) { return adopt(std::make_unique<Vector3Object>(self.value() * s)); })
        .def("__repr__", [](Vector3Object& self) {
            const Vec3 v = self.value();
            return "<Vector3 (" + component_text(v.x) + ", " + component_text(v.y) + ", " + component_text(v.z) + ")>";
        });
}

}  // namespace Zandrel::Bindings
