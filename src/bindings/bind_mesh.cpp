#include <pybind11/stl.h>
#include <pybind11/typing.h>

#include <cstdint>
#include <string>
#include <vector>

#include "bindings/bindings.h"
#include "bindings/views.h"

namespace Zandrel::Bindings {

namespace {

//! The Python object that owns mesh (it exists: mesh is the caller's self).
py::object owner_of(Core::Mesh& mesh) { return py::cast(&mesh, py::return_value_policy::reference); }

//! A new list of the element objects of mesh.
template <typename Ref>
py::typing::List<Ref> elements_of(Core::Mesh& mesh, std::size_t count) {
    return py::reinterpret_steal<py::typing::List<Ref>>(Ref::all(owner_of(mesh), mesh, count).release());
}

}  // namespace

void bind_mesh(py::module_& m) {
    // Every method goes through a lambda taking the mesh by reference and
    // checks that it was constructed (see constructed()). Every Vector3
    // argument is read once, before the operation starts, so a view into the
    // same mesh can neither change nor vanish while it runs.
    using Core::Mesh;
    py::class_<Mesh> cls(m, "Mesh");
    define_init<Mesh, std::string>(cls);
    field_property(
        cls, "name", [](Mesh& self) -> const std::string& { return constructed(self).name; },
        [](Mesh& self, const std::string& name) { constructed(self).name = name; });
    cls.def("add_vertex",
            [](Mesh& self, const Vector3Object& position) { constructed(self).add_vertex(position.value()); })
        .def("add_face",
             [](Mesh& self, const std::vector<std::int32_t>& indices) { constructed(self).add_face(indices); })
        .def("calculate_normals", [](Mesh& self) { constructed(self).calculate_normals(); })
        .def("clear", [](Mesh& self) { constructed(self).clear(); })
        .def("translate", [](Mesh& self, const Vector3Object& offset) { constructed(self).translate(offset.value()); })
        .def("scale", [](Mesh& self, const Vector3Object& factors) { constructed(self).scale(factors.value()); })
        .def("rotate_x", [](Mesh& self, float angle) { constructed(self).rotate_x(angle); })
        .def("rotate_y", [](Mesh& self, float angle) { constructed(self).rotate_y(angle); })
        .def("rotate_z", [](Mesh& self, float angle) { constructed(self).rotate_z(angle); })
        .def("extrude_face", [](Mesh& self, std::int32_t face_index,
                                float distance) { constructed(self).extrude_face(face_index, distance); })
        .def("scale_face", [](Mesh& self, std::int32_t face_index,
                              float factor) { constructed(self).scale_face(face_index, factor); })
        .def("translate_face",
             [](Mesh& self, std::int32_t face_index, const Vector3Object& offset) {
                 constructed(self).translate_face(face_index, offset.value());
             })
        .def("join", [](Mesh& self, const Mesh& other,
                        const Vector3Object& offset) { constructed(self).join(constructed(other), offset.value()); })
        .def_property_readonly("vertex_count", [](Mesh& self) { return constructed(self).vertex_count(); })
        .def_property_readonly("face_count", [](Mesh& self) { return constructed(self).face_count(); });
    // Each read makes a new list whose elements are the live element objects.
    readonly_property(cls, "vertices",
                      [](Mesh& self) { return elements_of<VertexRef>(constructed(self), self.vertices.size()); });
    readonly_property(cls, "faces",
                      [](Mesh& self) { return elements_of<FaceRef>(constructed(self), self.faces.size()); });
}

}  // namespace Zandrel::Bindings
