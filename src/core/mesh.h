#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/bulk_array.h"
#include "core/index_list.h"
#include "math/vector3.h"

namespace Zandrel::Core {

using Vec3 = Math::Vector3<float>;

//! Largest number of vertices or faces a mesh can hold: an index is a signed 32-bit value.
inline constexpr std::int64_t max_elements = INT32_MAX;

namespace detail {
//! True when a list of current elements can take extra more within max_elements.
inline bool fits_index_range(std::size_t current, std::size_t extra) {
    return current <= static_cast<std::size_t>(max_elements) &&
           extra <= static_cast<std::size_t>(max_elements) - current;
}
//! How errors state the limit: "more than the 2147483647 a signed 32-bit index can name".
std::string index_limit_text();
}  // namespace detail

//! One point of a mesh.
struct Vertex {
    Vec3 position;
    Vec3 normal;
    Vec3 uv;
    std::int32_t index;  // position in the vertex list when appended; read by no operation
};

//! One polygon of a mesh: vertex indices in boundary order and a normal.
struct Face {
    IndexList indices;
    Vec3 normal;
};

//! The vertex add_vertex appends at place index: zero normal and uv.
inline Vertex new_vertex(const Vec3& position, std::size_t index) {
    return Vertex{position, Vec3{0.0f, 0.0f, 0.0f}, Vec3{0.0f, 0.0f, 0.0f}, static_cast<std::int32_t>(index)};
}
//! The face add_face appends: a copy of indices[0, count) and a zero normal.
inline Face new_face(const std::int32_t* indices, std::size_t count) {
    return Face{IndexList(indices, count), Vec3{0.0f, 0.0f, 0.0f}};
}

using VertexList = BulkArray<Vertex>;
using FaceList = BulkArray<Face>;

//! A named polygon mesh that owns its vertices and faces by value.
class Mesh {
public:
    std::string name;
    VertexList vertices;
    FaceList faces;

    explicit Mesh(std::string name_) : name(std::move(name_)) {}

    //! Append a vertex at position with zero normal and uv.
    void add_vertex(const Vec3& position) {
        const std::size_t n = vertices.size();
        if (!detail::fits_index_range(n, 1)) {
            throw_too_many("vertex", "vertices");
        }
        vertices.emplace_back(new_vertex(position, n));
    }

    //! Append a face with a copy of indices[0, count) and a zero normal.
    void add_face(const std::int32_t* indices, std::size_t count) {
        if (!detail::fits_index_range(faces.size(), 1)) {
            throw_too_many("face", "faces");
        }
        faces.emplace_back(new_face(indices, count));
    }
    void add_face(const std::vector<std::int32_t>& indices) { add_face(indices.data(), indices.size()); }
    void add_face(std::initializer_list<std::int32_t> indices) { add_face(indices.begin(), indices.size()); }

    //! Recompute every face normal, then every vertex normal as the normalised sum of its faces' normals.
    void calculate_normals();

    //! Remove every vertex and face; the name stays.
    void clear() noexcept {
        vertices.clear();
        faces.clear();
    }

    //! Move every position by offset; normals are left alone.
    void translate(const Vec3& offset);
    //! Multiply every position by factors per axis; normals are left alone.
    void scale(const Vec3& factors);
    //! Rotate every position about an axis through the origin (radians), then recompute normals.
    void rotate_x(float angle);
    void rotate_y(float angle);
    void rotate_z(float angle);

    //! Push face face_index out along its stored normal by distance, then recompute normals.
    void extrude_face(std::int32_t face_index, float distance);
    //! Scale the vertices of one face about their centre, then recompute normals.
    void scale_face(std::int32_t face_index, float factor);
    //! Move the vertices of one face by offset, then recompute normals.
    void translate_face(std::int32_t face_index, const Vec3& offset);

    //! Append a copy of other moved by offset, then recompute normals; other may be this mesh.
    void join(const Mesh& other, const Vec3& offset);

    std::int32_t vertex_count() const noexcept { return static_cast<std::int32_t>(vertices.size()); }
    std::int32_t face_count() const noexcept { return static_cast<std::int32_t>(faces.size()); }

    //! Make room for at least the given numbers of vertices and faces in all.
    void reserve(std::size_t vertex_total, std::size_t face_total);

private:
    [[noreturn]] static void throw_too_many(const char* one, const char* many);
};

}  // namespace Zandrel::Core
