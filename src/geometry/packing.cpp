#include "geometry/packing.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "geometry/edits.h"

namespace Zandrel::Geometry {

namespace {

static_assert(sizeof(Core::Vertex) == 40 && offsetof(Core::Vertex, index) == 36,
              "the packed layout is the vertex record's own");
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the packed layout is little-endian");

constexpr std::size_t header_bytes = 4 * sizeof(std::uint64_t);

template <typename T>
void put_at(std::uint8_t* out, std::size_t& at, T value) {
    std::memcpy(out + at, &value, sizeof(T));
    at += sizeof(T);
}

template <typename T>
T get_at(const std::uint8_t* in, std::size_t& at) {
    T value;
    std::memcpy(&value, in + at, sizeof(T));
    at += sizeof(T);
    return value;
}

[[noreturn]] void corrupt(const std::string& what) {
    throw std::invalid_argument("the pickled Mesh is damaged: " + what);
}

}  // namespace

PackedSize packed_size(const Core::Mesh& mesh) {
    std::size_t corners = 0;
    std::size_t largest = 0;
    for (const Core::Face& face : mesh.faces) {
        corners += face.indices.size();
        largest = std::max(largest, face.indices.size());
    }
    PackedSize size;
    size.corners = corners;
    size.width = largest <= UINT8_MAX ? 1 : largest <= UINT16_MAX ? 2 : 4;
    size.bytes = header_bytes + mesh.vertices.size() * sizeof(Core::Vertex) + mesh.faces.size() * (12 + size.width) +
                 corners * 4;
    return size;
}

namespace {

//! Copy a face's n indices (4 bytes each) from from to to, either side unaligned.
// Quads and triangles, almost every face, are copied with a constant size,
// which the compiler turns into a few moves instead of a call to memcpy.
inline void copy_indices(void* to, const void* from, std::size_t n) {
    if (n == 4) {
        std::memcpy(to, from, 16);
    } else if (n == 3) {
        std::memcpy(to, from, 12);
    } else if (n != 0) {
        std::memcpy(to, from, n * 4);
    }
}

//! The face records' fields after the vertices, in one pass over the faces:
//! normals, sizes (as Size) and indices go to three places of the payload at once.
template <typename Size>
void pack_faces(const Core::Face* fs, std::size_t f, std::uint8_t* normals, std::uint8_t* sizes,
                std::uint8_t* indices) {
    for (std::size_t i = 0; i < f; ++i) {
        std::memcpy(normals + i * 12, &fs[i].normal.x, 4);
        std::memcpy(normals + i * 12 + 4, &fs[i].normal.y, 4);
        std::memcpy(normals + i * 12 + 8, &fs[i].normal.z, 4);
        const std::size_t n = fs[i].indices.size();
        const auto narrow = static_cast<Size>(n);
        std::memcpy(sizes + i * sizeof(Size), &narrow, sizeof(Size));
        copy_indices(indices, fs[i].indices.data(), n);
        indices += n * 4;
    }
}

//! Append f faces read from the packed fields, sizes as Size, to mesh.
template <typename Size>
void unpack_faces(Core::Mesh& mesh, std::size_t f, const std::uint8_t* normals, const std::uint8_t* sizes,
                  const std::uint8_t* indices) {
    std::int32_t small[Core::IndexList::inline_capacity];
    std::unique_ptr<std::int32_t[]> heap;
    std::size_t heap_room = 0;
    mesh.faces.append_made(f, [&](std::size_t i) {
        Core::Vec3 normal;
        std::memcpy(&normal.x, normals + i * 12, 4);
        std::memcpy(&normal.y, normals + i * 12 + 4, 4);
        std::memcpy(&normal.z, normals + i * 12 + 8, 4);
        Size narrow;
        std::memcpy(&narrow, sizes + i * sizeof(Size), sizeof(Size));
        const std::size_t n = narrow;
        // The index bytes need not be aligned for int32: copied out, not cast.
        std::int32_t* scratch = small;
        if (n > Core::IndexList::inline_capacity) {
            if (n > heap_room) {
                heap.reset(new std::int32_t[n]);
                heap_room = n;
            }
            scratch = heap.get();
        }
        copy_indices(scratch, indices, n);
        indices += n * 4;
        // Quads and triangles, almost every face, are made with a constant
        // count, so that neither copy becomes a call.
        if (n == 4) {
            return Core::Face{Core::IndexList(scratch, 4), normal};
        }
        if (n == 3) {
            return Core::Face{Core::IndexList(scratch, 3), normal};
        }
        return Core::Face{Core::IndexList(scratch, n), normal};
    });
}

}  // namespace

void pack_into(const Core::Mesh& mesh, const PackedSize& size, std::uint8_t* p) {
    const std::size_t v = mesh.vertices.size();
    const std::size_t f = mesh.faces.size();
    std::size_t at = 0;
    put_at<std::uint64_t>(p, at, v);
    put_at<std::uint64_t>(p, at, f);
    put_at<std::uint64_t>(p, at, size.corners);
    put_at<std::uint64_t>(p, at, size.width);
    if (v != 0) {
        std::memcpy(p + at, mesh.vertices.data(), v * sizeof(Core::Vertex));
        at += v * sizeof(Core::Vertex);
    }
    std::uint8_t* normals = p + at;
    std::uint8_t* sizes = normals + f * 12;
    std::uint8_t* indices = sizes + f * size.width;
    if (size.width == 1) {
        pack_faces<std::uint8_t>(mesh.faces.data(), f, normals, sizes, indices);
    } else if (size.width == 2) {
        pack_faces<std::uint16_t>(mesh.faces.data(), f, normals, sizes, indices);
    } else {
        pack_faces<std::uint32_t>(mesh.faces.data(), f, normals, sizes, indices);
    }
}

std::unique_ptr<Core::Mesh> unpack(const std::string& name, const std::uint8_t* in, std::size_t length) {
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
    // The sizes are checked against the index count before any face is made,
    // so that reading a face's indices never runs past the payload.
    std::uint64_t sum = 0;
    for (std::size_t i = 0; i < f; ++i) {
        std::size_t k = i * width;
        sum += width == 1   ? get_at<std::uint8_t>(size_bytes, k)
               : width == 2 ? get_at<std::uint16_t>(size_bytes, k)
                            : get_at<std::uint32_t>(size_bytes, k);
    }
    if (sum != corners) {
        corrupt("its face sizes do not add up to its index count");
    }

    auto mesh = std::make_unique<Core::Mesh>(name);
    make_room(*mesh, v, f, "unpickling");
    mesh->vertices.append_made(v, [&](std::size_t i) {
        Core::Vertex vertex;
        std::memcpy(&vertex, vertex_bytes + i * sizeof(Core::Vertex), sizeof(Core::Vertex));
        return vertex;
    });
    if (width == 1) {
        unpack_faces<std::uint8_t>(*mesh, f, normal_bytes, size_bytes, index_bytes);
    } else if (width == 2) {
        unpack_faces<std::uint16_t>(*mesh, f, normal_bytes, size_bytes, index_bytes);
    } else {
        unpack_faces<std::uint32_t>(*mesh, f, normal_bytes, size_bytes, index_bytes);
    }
    return mesh;
}

}  // namespace Zandrel::Geometry
