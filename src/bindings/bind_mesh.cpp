#include <pybind11/stl.h>

#include <cstdint>
#include <string>
#include <vector>

#include "bindings/bindings.h"
#include "bindings/views.h"

namespace Zandrel::Bindings {

namespace {

//! The Python object that owns mesh (it exists: mesh is the caller's self).
py::object owner_of(Core::Mesh& mesh) { return py::cast(&mesh, py::return_value_policy::reference); }

template <typename Ref>
std::vector<Ref*> elements_of(Core::Mesh& mesh, std::size_t count) {
    const py::object owner = owner_of(mesh);
    std::vector<Ref*> out;
    out.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        out.push_back(Ref::obtain(owner, mesh, static_cast<std::int32_t>(i)));
    }
    return out;
}

}  // namespace

void bind_mesh(py::module_& m) {
    // Every Vector3 argument is read once, before the operation starts, so a view
    // into the same mesh can neither change nor vanish while it runs.
    py::class_<Core::Mesh> cls(m, "Mesh");
    cls.def(py::init<std::string>())
        .def_readwrite("name", &Core::Mesh::name)
        .def("add_vertex", [](Core::Mesh& self, const Vector3Object& position) { self.add_vertex(position.value()); })
        .def("add_face",
             [](Core::Mesh& self, const std::vector<std::int32_t>& indices) { self.add_face(indices); })
        .def("calculate_normals", &Core::Mesh::calculate_normals)
        .def("clear", &Core::Mesh::clear)
        .def("translate", [](Core::Mesh& self, const Vector3Object& offset) { self.translate(offset.value()); })
        .def("scale", [](Core::Mesh& self, const Vector3Object& factors) { self.scale(factors.value()); })
        .def("rotate_x", &Core::Mesh::rotate_x)
        .def("rotate_y", &Core::Mesh::rotate_y)
        .def("rotate_z", &Core::Mesh::rotate_z)
        .def("extrude_face", &Core::Mesh::extrude_face)
        .def("scale_face", &Core::Mesh::scale_face)
        .def("translate_face",
             [](Core::Mesh& self, std::int32_t face_index, const Vector3Object& offset) {
                 self.translate_face(face_index, offset.value());
             })
        .def("join",
             [](Core::Mesh& self, const Core::Mesh& other, const Vector3Object& offset) {
                 self.join(other, offset.value());
             })
        .def_property_readonly("vertex_count", &Core::Mesh::vertex_count)
        .def_property_readonly("face_count", &Core::Mesh::face_count);
    // Each read makes a new list whose elements are the live element objects.
    readonly_property(
        cls, "vertices", [](Core::Mesh& self) { return elements_of<VertexRef>(self, self.vertices.size()); },
        py::return_value_policy::take_ownership);
    readonly_property(
        cls, "faces", [](Core::Mesh& self) { return elements_of<FaceRef>(self, self.faces.size()); },
        py::return_value_policy::take_ownership);
}

}  // namespace Zandrel::Bindings
