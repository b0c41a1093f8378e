#include <pybind11/numpy.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "native/native.h"

namespace Zandrel::Native {

namespace {

// A mesh packed into one byte array, the payload of a pickled Mesh:
//
//   header      vertex count, face count, index count (uint64 each), size width (uint64: 1, 2 or 4)
//   vertices    vertex count x 40 bytes: position, normal, uv (3 float32 each), index (int32)
//   normals     face count x 12 bytes: each face's normal (3 float32)
//   sizes       face count x size width bytes: each face's number of indices (unsigned)
//   indices     index count x 4 bytes: the faces' indices back to back (int32)
//
// All little-endian. The vertex records are the mesh's own, so they are copied
// whole; the sizes take the narrowest width that holds the largest face.

static_assert(sizeof(Core::Vertex) == 40 && offsetof(Core::Vertex, index) == 36,
              "the packed layout is the vertex record's own");
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the packed layout is little-endian");

constexpr std::size_t header_bytes = 4 * sizeof(std::uint64_t);
using Bytes = py::array_t<std::uint8_t, py::array::c_style>;

template <typename T>
void put_at(std::uint8_t* out, std::size_t& at, T value) {
    std::memcpy(out + at, &value, sizeof(T));
    at += sizeof(T);
}

//! The packed mesh, as a fresh uint8 array.
// As in to_arrays, allocating the array can run Python code that might change
// the mesh, so the sizes are checked after it and the attempt repeated.
Bytes pack(Mesh& mesh) {
    for (int attempt = 0;; ++attempt) {
        constructed(mesh);
        refuse_after_many(attempt);
        const std::size_t v = mesh.vertices.size();
        const std::size_t f = mesh.faces.size();
        std::size_t corners = 0;
        std::size_t largest = 0;
        for (const Core::Face& face : mesh.faces) {
            corners += face.indices.size();
            largest = std::max(largest, face.indices.size());
        }
        const std::size_t width = largest <= UINT8_MAX ? 1 : largest <= UINT16_MAX ? 2 : 4;
        const std::size_t total = header_bytes + v * sizeof(Core::Vertex) + f * (12 + width) + corners * 4;
        Bytes out(static_cast<py::ssize_t>(total));
        if (mesh.vertices.size() != v || mesh.faces.size() != f) {
            continue;
        }
        std::uint8_t* p = out.mutable_data();
        std::size_t at = 0;
        put_at<std::uint64_t>(p, at, v);
        put_at<std::uint64_t>(p, at, f);
        put_at<std::uint64_t>(p, at, corners);
        put_at<std::uint64_t>(p, at, width);
        if (v != 0) {
            std::memcpy(p + at, mesh.vertices.data(), v * sizeof(Core::Vertex));
            at += v * sizeof(Core::Vertex);
        }
        const Core::Face* fs = mesh.faces.data();
        for (std::size_t i = 0; i < f; ++i) {
            put_at(p, at, fs[i].normal.x);
            put_at(p, at, fs[i].normal.y);
            put_at(p, at, fs[i].normal.z);
        }
        bool same = true;
        std::size_t written = 0;
        for (std::size_t i = 0; i < f && same; ++i) {
            const std::size_t n = fs[i].indices.size();
            written += n;
            if (n > largest || written > corners) {
                same = false;  // a face grew since the count: never write past the array
            } else if (width == 1) {
                put_at(p, at, static_cast<std::uint8_t>(n));
            } else if (width == 2) {
                put_at(p, at, static_cast<std::uint16_t>(n));
            } else {
                put_at(p, at, static_cast<std::uint32_t>(n));
            }
        }
        if (!same || written != corners) {
            continue;
        }
        for (std::size_t i = 0; i < f; ++i) {
            const std::size_t n = fs[i].indices.size();
            if (n != 0) {
                std::memcpy(p + at, fs[i].indices.data(), n * 4);
                at += n * 4;
            }
        }
        return out;
    }
}

[[noreturn]] void corrupt(const std::string& what) {
    throw py::value_error("the pickled Mesh is damaged: " + what);
}

template <typename T>
T get_at(const std::uint8_t* in, std::size_t& at) {
    T value;
    std::memcpy(&value, in + at, sizeof(T));
    at += sizeof(T);
    return value;
}

//! A new mesh named name from a packed mesh; ValueError if the bytes do not hold one.
std::unique_ptr<Mesh> unpack(const std::string& name, const py::handle& packed) {
    if (!py::isinstance<Bytes>(packed)) {
        throw py::type_error("the pickled Mesh is damaged: its payload is not a uint8 array");
    }
    const auto bytes = py::reinterpret_borrow<Bytes>(packed);
    const std::uint8_t* in = bytes.data();
    const auto length = static_cast<std::size_t>(bytes.size());
    if (length < header_bytes) {
        corrupt("too short");
    }
    std::size_t at = 0;
    const auto v = get_at<std::uint64_t>(in, at);
    const auto f = get_at<std::uint64_t>(in, at);
    const auto corners = get_at<std::uint64_t>(in, at);
    const auto width = get_at<std::uint64_t>(in, at);
    // Counts are bounded first, so that the length below cannot overflow.
    if (v > static_cast<std::uint64_t>(Core::max_elements) || f > static_cast<std::uint64_t>(Core::max_elements) ||
        corners > (std::uint64_t{1} << 40) || (width != 1 && width != 2 && width != 4)) {
        corrupt("impossible counts");
    }
    if (length != header_bytes + v * sizeof(Core::Vertex) + f * (12 + width) + corners * 4) {
        corrupt("its length does not match its counts");
    }
    const std::uint8_t* vertex_bytes = in + at;
    const std::uint8_t* normal_bytes = vertex_bytes + v * sizeof(Core::Vertex);
    const std::uint8_t* size_bytes = normal_bytes + f * 12;
    const std::uint8_t* index_bytes = size_bytes + f * width;
    auto size_of = [&](std::size_t i) -> std::size_t {
        std::size_t k = i * width;
        return width == 1 ? get_at<std::uint8_t>(size_bytes, k)
               : width == 2 ? get_at<std::uint16_t>(size_bytes, k)
                            : get_at<std::uint32_t>(size_bytes, k);
    };
    std::uint64_t sum = 0;
    for (std::size_t i = 0; i < f; ++i) {
        sum += size_of(i);
    }
    if (sum != corners) {
        corrupt("its face sizes do not add up to its index count");
    }

    auto mesh = std::make_unique<Mesh>(name);
    make_room(*mesh, v, f, "unpickling");
    for (std::size_t i = 0; i < v; ++i) {
        Core::Vertex vertex;
        std::memcpy(&vertex, vertex_bytes + i * sizeof(Core::Vertex), sizeof(Core::Vertex));
        mesh->vertices.emplace_back(vertex);
    }
    std::size_t index_at = 0;
    std::int32_t scratch_inline[64];
    for (std::size_t i = 0; i < f; ++i) {
        std::size_t k = i * 12;
        const float x = get_at<float>(normal_bytes, k);
        const float y = get_at<float>(normal_bytes, k);
        const float z = get_at<float>(normal_bytes, k);
        const std::size_t n = size_of(i);
        Core::IndexList list;
        if (n != 0) {
            // The index bytes need not be aligned for int32: copied out, not cast.
            std::unique_ptr<std::int32_t[]> heap;
            std::int32_t* scratch = scratch_inline;
            if (n > 64) {
                heap.reset(new std::int32_t[n]);
                scratch = heap.get();
            }
            std::memcpy(scratch, index_bytes + index_at * 4, n * 4);
            list.assign(scratch, n);
            index_at += n;
        }
        mesh->faces.emplace_back(std::move(list), Vec3{x, y, z});
    }
    return mesh;
}

}  // namespace

void bind_pickling(py::module_& m) {
    m.def("pack", &pack, py::arg("mesh"), "The mesh's fields packed into one fresh uint8 array");
    m.def("unpack", &unpack, py::arg("name"), py::arg("packed"), "A new mesh from an array made by pack");
}

}  // namespace Zandrel::Native
