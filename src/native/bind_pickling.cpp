#include <pybind11/numpy.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "core/bulk_array.h"
#include "geometry/packing.h"
#include "native/native.h"

namespace Zandrel::Native {

namespace {

using Bytes = py::array_t<std::uint8_t, py::array::c_style>;

//! A block of the native library's allocator, freed with the array it backs.
struct Block {
    void* start;
    std::size_t bytes;
};

void free_block(void* block) {
    const std::unique_ptr<Block> owned(static_cast<Block*>(block));
    Core::detail::bulk_deallocate(owned->start, owned->bytes);
}

//! A uint8 array of bytes bytes in memory of the mesh arrays' allocator.
// A pickle's payload is written once and dropped as soon as the pickler has
// copied it: in a fresh array every pickle first faulted in fresh pages, about
// as long as the rest of the round trip, where the allocator hands back the
// pages of a block freed by an earlier mesh or payload.
// Call it with a CollectorPaused alive.
Bytes payload(std::size_t bytes) {
    auto block = std::make_unique<Block>(Block{Core::detail::bulk_allocate(bytes), bytes});
    py::capsule owner;
    try {
        owner = py::capsule(block.get(), free_block);
    } catch (...) {
        Core::detail::bulk_deallocate(block->start, block->bytes);
        throw;
    }
    auto* start = static_cast<std::uint8_t*>(block.release()->start);  // now the capsule's
    return Bytes({static_cast<py::ssize_t>(bytes)}, start, owner);
}

//! The packed mesh, as a fresh uint8 array.
Bytes pack(Mesh& mesh) {
    constructed(mesh);
    const Geometry::PackedSize size = Geometry::packed_size(mesh);
    Bytes out;
    {
        CollectorPaused paused;
        out = payload(size.bytes);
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
