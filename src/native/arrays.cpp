/*
 * Moves whole meshes between the Mesh object and flat NumPy arrays, in both directions, and
 * overwrites vertex positions in place. Faces of differing sizes travel as one run of indices plus
 * offsets, where face i owns the indices from offset i up to offset i + 1. Each entry point first
 * settles its arrays and sizes, and only then takes raw pointers and copies, because Python code
 * running in between could change the mesh or the arrays. bind_arrays registers the three
 * functions on the module.
 */
#include <pybind11/numpy.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "core/growth.h"
#include "native/native.h"

namespace Zandrel::Native {

// Totals are the wanted final sizes, not additions. The amount to grow is worked out only when the
// total is larger, since the unsigned subtraction would wrap otherwise: 4 wanted with 10 present
// would look like a huge request. The checks come before reserve, so a refused size leaves the
// mesh as it was.
void make_room(Mesh& mesh, std::size_t vertex_total, std::size_t face_total, const char* operation) {
    const std::size_t vertex_now = mesh.vertices.size();
    const std::size_t face_now = mesh.faces.size();
    if (vertex_total > vertex_now) {
        Core::detail::check_room(vertex_now, vertex_total - vertex_now, operation, "vertices");
    }
    if (face_total > face_now) {
        Core::detail::check_room(face_now, face_total - face_now, operation, "faces");
    }
    mesh.reserve(vertex_total, face_total);
}

namespace {

using Floats = py::array_t<float, py::array::c_style>;
using Ints = py::array_t<std::int32_t, py::array::c_style>;
using Longs = py::array_t<std::int64_t, py::array::c_style>;

// Row i of a packed array with three floats per row: i = 2 reads p[6], p[7] and p[8]. This relies
// on the c_style array types above, which have no gaps between rows.
Vec3 vec_at(const float* p, std::size_t i) { return Vec3{p[3 * i], p[3 * i + 1], p[3 * i + 2]}; }
void put(float* p, std::size_t i, const Vec3& v) {
    p[3 * i] = v.x;
    p[3 * i + 1] = v.y;
    p[3 * i + 2] = v.z;
}

//! Fresh arrays holding every field of mesh.
// The arrays are allocated first and filled afterwards, with no Python code in
// between that could change the mesh. Allocating can run Python code (a
// garbage collection may call finalizers), so the sizes are checked again
// after it and the whole attempt repeated if the mesh changed meanwhile.
py::tuple to_arrays(Mesh& mesh) {
    // Each pass starts over with new counts and new arrays, so nothing from an abandoned attempt
    // is returned. The attempt number goes to refuse_after_many on every pass.
    for (int attempt = 0;; ++attempt) {
        constructed(mesh);
        refuse_after_many(attempt);
        const std::size_t v_count = mesh.vertices.size();
        const std::size_t f_count = mesh.faces.size();
        // Faces may have different numbers of corners, so the length of the index array has to be
        // summed face by face.
        std::size_t corner_count = 0;
        for (const Core::Face& f : mesh.faces) {
            corner_count += f.indices.size();
        }
        const auto v = static_cast<py::ssize_t>(v_count);
        const auto f = static_cast<py::ssize_t>(f_count);
        Floats positions({v, py::ssize_t{3}});
        Floats normals({v, py::ssize_t{3}});
        Floats uvs({v, py::ssize_t{3}});
        Ints vertex_indices(v);
        Floats face_normals({f, py::ssize_t{3}});
        // One more entry than there are faces, so that the last face has an end too. A mesh
        // without faces gives the single offset 0.
        Longs face_offsets(f + 1);
        Ints face_indices(static_cast<py::ssize_t>(corner_count));
        // Catches vertices or faces added or removed during the allocations. A change in the
        // corners of a face does not show here; the copy loop below watches for that.
        if (mesh.vertices.size() != v_count || mesh.faces.size() != f_count) {
            continue;
        }

        float* pos = positions.mutable_data();
        float* nor = normals.mutable_data();
        float* uv = uvs.mutable_data();
        std::int32_t* vid = vertex_indices.mutable_data();
        // Taken after the last allocation: a pointer fetched earlier could dangle if the vertices
        // had been moved in the meantime.
        const Core::Vertex* vs = mesh.vertices.data();
        for (std::size_t i = 0; i < v_count; ++i) {
            const Core::Vertex& vert = vs[i];
            put(pos, i, vert.position);
            put(nor, i, vert.normal);
            put(uv, i, vert.uv);
            vid[i] = vert.index;
        }

        float* fn = face_normals.mutable_data();
        std::int64_t* off = face_offsets.mutable_data();
        std::int32_t* idx = face_indices.mutable_data();
        const Core::Face* fs = mesh.faces.data();
        std::size_t written = 0;
        bool same = true;
        off[0] = 0;
        for (std::size_t i = 0; i < f_count; ++i) {
            const Core::Face& face = fs[i];
            const std::size_t n = face.indices.size();
            // written never exceeds corner_count, so the subtraction cannot wrap. With 7 corners
            // counted and 4 written, a face of 4 is more than the 3 left and ends the attempt.
            if (n > corner_count - written) {
                same = false;  // a face grew since the count: never write past the array
                break;
            }
            put(fn, i, face.normal);
            // An empty face may have no storage, and memcpy must not be given a null pointer even
            // for zero bytes. Its two offsets simply come out equal.
            if (n != 0) {
                std::memcpy(idx + written, face.indices.data(), n * sizeof(std::int32_t));
            }
            written += n;
            off[i + 1] = static_cast<std::int64_t>(written);
        }
        // A smaller total means that faces shrank after the count, which would leave the tail of
        // the index array unfilled.
        if (!same || written != corner_count) {
            continue;
        }
        return py::make_tuple(positions, normals, uvs, vertex_indices, face_normals, face_offsets, face_indices);
    }
}

//! A new mesh from arrays already converted to their dtypes; optional fields may be None.
// Only the shapes are checked here besides the face offsets; the zandrel
// wrapper converts and checks everything else and names the arguments.
std::unique_ptr<Mesh> build_mesh(const std::string& name, const py::handle& positions_in,
                                 const py::handle& offsets_in, const py::handle& indices_in,
                                 const py::handle& normals_in, const py::handle& uvs_in,
                                 const py::handle& vertex_indices_in, const py::handle& face_normals_in) {
    const Floats positions = expect<float>(positions_in, "positions", -1, 3);
    const py::ssize_t v = positions.shape(0);
    const Longs offsets = expect<std::int64_t>(offsets_in, "face offsets");
    const Ints indices = expect<std::int32_t>(indices_in, "face indices");
    // Must come before f is computed and off[0] is read, as an empty array has neither a face
    // count nor a first offset.
    if (offsets.shape(0) < 1) {
        throw py::value_error("faces: the offsets must have at least one entry (0)");
    }
    const py::ssize_t f = offsets.shape(0) - 1;
    const std::int64_t* off = offsets.data();
    const auto corner_count = static_cast<std::int64_t>(indices.shape(0));
    if (off[0] != 0) {
        throw py::value_error("faces: the offsets must start at 0, not " + std::to_string(off[0]));
    }
    // Together with the checks of the first and last offset, this keeps every range inside the
    // indices, so the face loop below can slice without further checks. Equal neighbours are
    // allowed and mean a face with no indices.
    for (py::ssize_t i = 0; i < f; ++i) {
        if (off[i + 1] < off[i]) {
            throw py::value_error("faces: the offsets must not decrease, but offset " + std::to_string(i + 1) +
                                  " (" + std::to_string(off[i + 1]) + ") is less than offset " + std::to_string(i) +
                                  " (" + std::to_string(off[i]) + ")");
        }
    }
    if (off[f] != corner_count) {
        throw py::value_error("faces: the last offset (" + std::to_string(off[f]) +
                              ") must equal the number of indices (" + std::to_string(corner_count) + ")");
    }
    std::optional<Floats> normals, uvs, face_normals;
    std::optional<Ints> vertex_indices;
    // Optional arrays must match the row counts v and f set by the positions and offsets; None
    // leaves the optional empty, which becomes a null pointer below.
    if (!normals_in.is_none()) normals = expect<float>(normals_in, "normals", v, 3);
    if (!uvs_in.is_none()) uvs = expect<float>(uvs_in, "uvs", v, 3);
    if (!vertex_indices_in.is_none()) vertex_indices = expect<std::int32_t>(vertex_indices_in, "vertex_indices", v);
    if (!face_normals_in.is_none()) face_normals = expect<float>(face_normals_in, "face_normals", f, 3);

    // Nothing below runs Python code: the arrays stay as they are while they are read.
    const float* pos = positions.data();
    const float* nor = normals ? normals->data() : nullptr;
    const float* uv = uvs ? uvs->data() : nullptr;
    const std::int32_t* vid = vertex_indices ? vertex_indices->data() : nullptr;
    const float* fn = face_normals ? face_normals->data() : nullptr;

    auto mesh = std::make_unique<Mesh>(name);
    // Reserves the final sizes before the loops, so the vertices and faces are appended without
    // repeated growth.
    make_room(*mesh, static_cast<std::size_t>(v), static_cast<std::size_t>(f), "from_arrays");

    const Vec3 zero{0.0f, 0.0f, 0.0f};
    auto& vertices = mesh->vertices;
    for (py::ssize_t s = 0; s < v; ++s) {
        const auto i = static_cast<std::size_t>(s);
        // Without vertex_indices a vertex is numbered by its row, and missing uvs become zero.
        // Zero normals are only placeholders, replaced by the calculation further down.
        vertices.emplace_back(vec_at(pos, i), nor ? vec_at(nor, i) : zero, uv ? vec_at(uv, i) : zero,
                              vid ? vid[i] : static_cast<std::int32_t>(i));
    }
    const std::int32_t* idx = indices.data();
    auto& faces = mesh->faces;
    for (py::ssize_t s = 0; s < f; ++s) {
        const auto i = static_cast<std::size_t>(s);
        // Offsets {0, 3, 7} give face 0 the three indices from idx + 0 and face 1 the four from
        // idx + 3.
        faces.emplace_back(Core::IndexList(idx + off[i], static_cast<std::size_t>(off[i + 1] - off[i])),
                           fn ? vec_at(fn, i) : zero);
    }

    // Whatever normals were not given are computed once, as the generators do;
    // the given ones are then put back over the computed ones.
    if (nor == nullptr || fn == nullptr) {
        // The calculation covers vertex and face normals together, so it runs when either kind is
        // missing and is skipped when both were given.
        mesh->calculate_normals();
        if (nor != nullptr) {
            for (std::size_t i = 0; i < vertices.size(); ++i) {
                vertices[i].normal = vec_at(nor, i);
            }
        }
        if (fn != nullptr) {
            for (std::size_t i = 0; i < faces.size(); ++i) {
                faces[i].normal = vec_at(fn, i);
            }
        }
    }
    return mesh;
}

// The row count must equal the vertex count, and it is checked before the first write, so a
// mismatch leaves the mesh unchanged. Only positions are written: normals, uvs and faces keep
// their values, and normals are not recalculated.
void set_positions(Mesh& mesh, const py::handle& positions_in) {
    constructed(mesh);
    const Floats positions = expect<float>(positions_in, "positions", -1, 3);
    const std::size_t count = mesh.vertices.size();
    if (static_cast<std::size_t>(positions.shape(0)) != count) {
        throw py::value_error("positions: expected shape (" + std::to_string(count) + ", 3) for a mesh of " +
                              std::to_string(count) + " vertices, got (" + std::to_string(positions.shape(0)) +
                              ", 3)");
    }
    const float* pos = positions.data();
    Core::Vertex* vs = mesh.vertices.data();
    for (std::size_t i = 0; i < count; ++i) {
        vs[i].position = vec_at(pos, i);
    }
}

}  // namespace

void bind_arrays(py::module_& m) {
    // The argument names given here are the keywords Python callers use. The optional arrays of
    // build_mesh have no defaults, so None must be passed explicitly for them.
    m.def("to_arrays", &to_arrays, py::arg("mesh"),
          "(positions, normals, uvs, vertex_indices, face_normals, face_offsets, face_indices) of mesh, as fresh "
          "arrays");
    m.def("build_mesh", &build_mesh, py::arg("name"), py::arg("positions"), py::arg("face_offsets"),
          py::arg("face_indices"), py::arg("normals"), py::arg("uvs"), py::arg("vertex_indices"),
          py::arg("face_normals"), "A new mesh from converted arrays (see zandrel.from_arrays)");
    m.def("set_positions", &set_positions, py::arg("mesh"), py::arg("positions"),
          "Overwrite every vertex position of mesh from a (V, 3) float32 array");
}

}  // namespace Zandrel::Native
