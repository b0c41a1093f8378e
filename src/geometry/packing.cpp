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
    const Core::Face* fs = mesh.faces.data();
    for (std::size_t i = 0; i < f; ++i) {
        put_at(p, at, fs[i].normal.x);
        put_at(p, at, fs[i].normal.y);
        put_at(p, at, fs[i].normal.z);
    }
    for (std::size_t i = 0; i < f; ++i) {
        const std::size_t n = fs[i].indices.size();
        if (size.width == 1) {
            put_at(p, at, static_cast<std::uint8_t>(n));
        } else if (size.width == 2) {
            put_at(p, at, static_cast<std::uint16_t>(n));
        } else {
            put_at(p, at, static_cast<std::uint32_t>(n));
        }
    }
    for (std::size_t i = 0; i < f; ++i) {
        const std::size_t n = fs[i].indices.size();
        if (n != 0) {
            std::memcpy(p + at, fs[i].indices.data(), n * 4);
            at += n * 4;
        }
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
    auto size_of = [&](std::size_t i) -> std::size_t {
        std::size_t k = i * width;
        return width == 1   ? get_at<std::uint8_t>(size_bytes, k)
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

    auto mesh = std::make_unique<Core::Mesh>(name);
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
        mesh->faces.emplace_back(std::move(list), Core::Vec3{x, y, z});
    }
    return mesh;
}

}  // namespace Zandrel::Geometry
