#include "geometry/edits.h"

#include <algorithm>
#include <unordered_set>
#include <utility>

#include "core/growth.h"
#include "core/memory_budget.h"
#include "core/normal_pass.h"
#include "geometry/face_steps.h"
#include "geometry/triangulation.h"

namespace Zandrel::Geometry {

using Core::Face;
using Core::IndexList;

void make_room(Mesh& mesh, std::size_t vertex_total, std::size_t face_total, const char* operation) {
    const std::size_t vertex_now = mesh.vertices.size();
    const std::size_t face_now = mesh.faces.size();
    if (vertex_total > vertex_now) {
        Core::detail::check_room(vertex_now, vertex_total - vertex_now, operation, "vertices");
    }
    if (face_total > face_now) {
        Core::detail::check_room(face_now, face_total - face_now, operation, "faces");
    }
    if (vertex_total > vertex_now || face_total > face_now) {
        Core::check_memory_budget(Core::mesh_record_bytes(vertex_total, face_total), operation);
    }
    mesh.reserve(vertex_total, face_total);
}

namespace {

bool is_face(std::int64_t f, const Mesh& mesh) { return f >= 0 && static_cast<std::uint64_t>(f) < mesh.faces.size(); }

// Each single-face call ends with a normal pass; a batch makes one at the end,
// and only if a call would have made one. In between, the only normal any step
// reads is the extruded face's own normal, and after a pass that normal is a
// function of the face's own vertex positions alone, so it is recomputed from
// them when read (face_normal_of, the normal pass's own step for one face);
// positions never change between a call's pass and the next call's read.
// Before the first call that would pass, the stored normal is read as it is.

//! Final vertex and face counts after extruding the entries of faces in order.
// A face's ring keeps its size when extruded; it names vertices from then on.
// An original ring may start naming vertices once earlier extrusions have
// added enough of them, so this follows the counts entry by entry.
std::pair<std::size_t, std::size_t> extruded_sizes(const Mesh& mesh, const std::int64_t* faces, std::size_t count) {
    std::size_t vertex_total = mesh.vertices.size();
    std::size_t face_total = mesh.faces.size();
    const std::size_t original_faces = face_total;
    std::unordered_set<std::size_t> extruded;  // original faces extruded so far
    extruded.reserve(count);
    for (std::size_t e = 0; e < count; ++e) {
        const std::int64_t f = faces[e];
        if (f < 0 || static_cast<std::uint64_t>(f) >= face_total) {
            continue;
        }
        const auto fi = static_cast<std::size_t>(f);
        std::size_t n = 4;  // a side face made by an earlier extrusion: four vertices that exist
        if (fi < original_faces) {
            const IndexList& ring = mesh.faces[fi].indices;
            n = ring.size();
            if (extruded.count(fi) == 0) {
                if (!ring_names_vertices(ring, vertex_total)) {
                    continue;
                }
                extruded.insert(fi);
            }
        }
        vertex_total += n;
        face_total += n;
        if (vertex_total > static_cast<std::size_t>(Core::max_elements) ||
            face_total > static_cast<std::size_t>(Core::max_elements)) {
            break;  // make_room refuses these sizes; counting further could overflow
        }
    }
    return {vertex_total, face_total};
}

//! edit(e, face) for every entry e of faces that names a face, in order, then
//! one normal pass if there was any: each single-face call would have ended
//! with one, and nothing an edit below reads depends on normals.
template <typename Edit>
void edit_listed_faces(Mesh& mesh, const std::int64_t* faces, std::size_t count, Edit edit) {
    bool passed = false;
    for (std::size_t e = 0; e < count; ++e) {
        if (is_face(faces[e], mesh)) {
            edit(e, mesh.faces[static_cast<std::size_t>(faces[e])].indices);
            passed = true;
        }
    }
    if (passed) {
        mesh.calculate_normals();
    }
}

}  // namespace

void extrude_faces(Mesh& mesh, const std::int64_t* faces, const float* distances, std::size_t count) {
    const auto [vertex_final, face_final] = extruded_sizes(mesh, faces, count);
    make_room(mesh, vertex_final, face_final, "extrude_faces");

    bool passed = false;  // would a call so far have ended with a normal pass?
    for (std::size_t e = 0; e < count; ++e) {
        if (!is_face(faces[e], mesh)) {
            continue;
        }
        const auto fi = static_cast<std::size_t>(faces[e]);
        const Face& face = mesh.faces[fi];
        if (!ring_names_vertices(face.indices, mesh.vertices.size())) {
            continue;
        }
        const Vec3 normal =
            passed ? Core::detail::face_normal_of(mesh.vertices.data(), mesh.vertices.size(), face) : face.normal;
        extrude_step(mesh, fi, normal * distances[e]);
        passed = true;
    }
    if (passed) {
        mesh.calculate_normals();
    }
}

void translate_faces(Mesh& mesh, const std::int64_t* faces, const float* offsets, std::size_t count) {
    edit_listed_faces(mesh, faces, count, [&](std::size_t e, const IndexList& ring) {
        translate_step(mesh, ring, Vec3{offsets[3 * e], offsets[3 * e + 1], offsets[3 * e + 2]});
    });
}

void scale_faces(Mesh& mesh, const std::int64_t* faces, const float* factors, std::size_t count) {
    edit_listed_faces(mesh, faces, count,
                      [&](std::size_t e, const IndexList& ring) { scale_step(mesh, ring, factors[e]); });
}

void flip(Mesh& mesh) {
    for (Face& face : mesh.faces) {
        std::reverse(face.indices.begin(), face.indices.end());
    }
    mesh.calculate_normals();
}

std::unique_ptr<Mesh> triangulate(const Mesh& source) {
    std::size_t triangles = 0;
    for (const Face& face : source.faces) {
        if (face.indices.size() >= 3) {
            triangles += face.indices.size() - 2;
        }
    }
    auto mesh = std::make_unique<Mesh>(source.name);
    make_room(*mesh, source.vertices.size(), triangles, "triangulate");
    for (const Core::Vertex& v : source.vertices) {
        mesh->vertices.emplace_back(v);
    }
    // Convex faces are fanned from their first index, others split by ear
    // clipping (triangulate_polygon), so every triangle lies inside its face.
    const Points points = Points::of(source);
    PolygonScratch scratch;
    std::vector<std::int32_t> pieces;
    for (const Face& face : source.faces) {
        const std::int32_t* idx = face.indices.data();
        const std::size_t k = face.indices.size();
        if (k < 3) {
            continue;
        }
        pieces.clear();
        if (names_points(idx, k, points.count)) {
            triangulate_polygon(points, idx, k, pieces, scratch);
        } else {
            // No positions to go by: fanned, so the indices are kept for what they are.
            for (std::size_t i = 1; i + 1 < k; ++i) {
                pieces.insert(pieces.end(), {idx[0], idx[i], idx[i + 1]});
            }
        }
        for (std::size_t t = 0; t < pieces.size(); t += 3) {
            mesh->add_face(pieces.data() + t, 3);
        }
    }
    mesh->calculate_normals();
    return mesh;
}

}  // namespace Zandrel::Geometry
