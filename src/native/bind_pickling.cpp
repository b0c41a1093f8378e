#include <pybind11/numpy.h>

#include <cstdint>
#include <memory>
#include <string>

#include "geometry/packing.h"
#include "native/native.h"

namespace Zandrel::Native {

namespace {

using Bytes = py::array_t<std::uint8_t, py::array::c_style>;

//! The packed mesh, as a fresh uint8 array.
Bytes pack(Mesh& mesh) {
    constructed(mesh);
    const Geometry::PackedSize size = Geometry::packed_size(mesh);
    Bytes out;
    {
        CollectorPaused paused;
        out = fresh<std::uint8_t>({static_cast<py::ssize_t>(size.bytes)});
    }
    Geometry::pack_into(mesh, size, out.mutable_data());
    return out;
}

//! A new mesh named name from a packed mesh; ValueError if the bytes do not hold one.
std::unique_ptr<Mesh> unpack(const std::string& name, const py::handle& packed) {
    if (!py::isinstance<Bytes>(packed)) {
        throw py::type_error("the pickled Mesh is damaged: its payload is not a uint8 array");
    }
    const auto bytes = py::reinterpret_borrow<Bytes>(packed);
    return Geometry::unpack(name, bytes.data(), static_cast<std::size_t>(bytes.size()));
}

}  // namespace

void bind_pickling(py::module_& m) {
    m.def("pack", &pack, py::arg("mesh"), "The mesh's fields packed into one fresh uint8 array");
    m.def("unpack", &unpack, py::arg("name"), py::arg("packed"), "A new mesh from an array made by pack");
}

}  // namespace Zandrel::Native
