/*
 * Converts between a mesh's vertex and face records and flat arrays that hold each vector as three
 * consecutive floats. Faces of differing lengths share one index array, in which face i owns the
 * entries from offset i up to offset i + 1. Export counts first, then fills arrays the caller
 * allocated from those counts. Import checks the offsets before it reads any face, appends the
 * records in row order, and computes whichever normals were not given.
 */
#include "geometry/arrays.h"

#include <cstring>
#include <stdexcept>

#include "geometry/edits.h"

namespace Zandrel::Geometry {

namespace {

Vec3 vec_at(const float* p, std::size_t i) { return Vec3{p[3 * i], p[3 * i + 1], p[3 * i + 2]}; }
void put(float* p, std::size_t i, const Vec3& v) {
    p[3 * i] = v.x;
    p[3 * i + 1] = v.y;
    p[3 * i + 2] = v.z;
}

}  // namespace

ArraySizes array_sizes(const Mesh& mesh) {
    ArraySizes sizes{mesh.vertices.size(), mesh.faces.size(), 0};
    for (const Core::Face& f : mesh.faces) {
        sizes.corners += f.indices.size();
    }
    return sizes;
}

void copy_out(const Mesh& mesh, const ArraySizes& sizes, const ArraysOut& out) {
    const Core::Vertex* vs = mesh.vertices.data();
    for (std::size_t i = 0; i < sizes.vertices; ++i) {
        const Core::Vertex& vert = vs[i];
        put(out.positions, i, vert.position);
        put(out.normals, i, vert.normal);
        put(out.uvs, i, vert.uv);
        out.vertex_indices[i] = vert.index;
    }
    const Core::Face* fs = mesh.faces.data();
    std::size_t written = 0;
    out.face_offsets[0] = 0;
    for (std::size_t i = 0; i < sizes.faces; ++i) {
        const Core::Face& face = fs[i];
        const std::size_t n = face.indices.size();
        put(out.face_normals, i, face.normal);
        // memcpy requires valid pointers even for zero bytes, so a face without entries skips it.
        if (n != 0) {
            std::memcpy(out.face_indices + written, face.indices.data(), n * sizeof(std::int32_t));
        }
        written += n;
        out.face_offsets[i + 1] = static_cast<std::int64_t>(written);
    }
}

// Reads faces + 1 entries, so even with no faces off[0] must exist and be 0. Passing all three
// tests puts every slice from off[i] to off[i + 1] inside the index array: a triangle followed by
// a quad needs offsets 0, 3, 7 and corners 7.
void check_face_offsets(const std::int64_t* off, std::size_t faces, std::size_t corners) {
    if (off[0] != 0) {
        throw std::invalid_argument("faces: the offsets must start at 0, not " + std::to_string(off[0]));
    }
    for (std::size_t i = 0; i < faces; ++i) {
        if (off[i + 1] < off[i]) {
            throw std::invalid_argument("faces: the offsets must not decrease, but offset " + std::to_string(i + 1) +
                                        " (" + std::to_string(off[i + 1]) + ") is less than offset " +
                                        std::to_string(i) + " (" + std::to_string(off[i]) + ")");
        }
    }
    if (off[faces] != static_cast<std::int64_t>(corners)) {
        throw std::invalid_argument("faces: the last offset (" + std::to_string(off[faces]) +
                                    ") must equal the number of indices (" + std::to_string(corners) + ")");
    }
}

std::unique_ptr<Mesh> build_mesh(const std::string& name, const ArraysIn& in) {
    // Must come first: the face loop below slices face_indices by these offsets without testing
    // them again.
    check_face_offsets(in.face_offsets, in.faces, in.corners);
    auto mesh = std::make_unique<Mesh>(name);
    make_room(*mesh, in.vertices, in.faces, "from_arrays");

    const Vec3 zero{0.0f, 0.0f, 0.0f};
    auto& vertices = mesh->vertices;
    for (std::size_t i = 0; i < in.vertices; ++i) {
        vertices.emplace_back(vec_at(in.positions, i), in.normals ? vec_at(in.normals, i) : zero,
                              in.uvs ? vec_at(in.uvs, i) : zero,
                              in.vertex_indices ? in.vertex_indices[i] : static_cast<std::int32_t>(i));
    }
    const std::int64_t* off = in.face_offsets;
    auto& faces = mesh->faces;
    for (std::size_t i = 0; i < in.faces; ++i) {
        faces.emplace_back(Core::IndexList(in.face_indices + off[i], static_cast<std::size_t>(off[i + 1] - off[i])),
                           in.face_normals ? vec_at(in.face_normals, i) : zero);
    }

    // Whatever normals were not given are computed once, as the generators do;
    // the given ones are then put back over the computed ones.
    if (in.normals == nullptr || in.face_normals == nullptr) {
        // When only face normals are given, vertex normals are still summed from recomputed face
        // normals, except that a face the pass cannot compute, such as one with two entries,
        // contributes the given normal it holds.
        mesh->calculate_normals();
        if (in.normals != nullptr) {
            for (std::size_t i = 0; i < vertices.size(); ++i) {
                vertices[i].normal = vec_at(in.normals, i);
            }
        }
        if (in.face_normals != nullptr) {
            for (std::size_t i = 0; i < faces.size(); ++i) {
                faces[i].normal = vec_at(in.face_normals, i);
            }
        }
    }
    return mesh;
}

// Reads three floats for each vertex the mesh has now; normals keep their old values until
// calculate_normals runs.
void set_positions(Mesh& mesh, const float* positions) {
    Core::Vertex* vs = mesh.vertices.data();
    for (std::size_t i = 0; i < mesh.vertices.size(); ++i) {
        vs[i].position = vec_at(positions, i);
    }
}

}  // namespace Zandrel::Geometry
