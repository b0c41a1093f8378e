#include <pybind11/numpy.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "core/growth.h"
#include "core/normal_pass.h"
#include "geometry/triangulation.h"
#include "native/native.h"

namespace Zandrel::Native {

namespace {

using Core::Face;
using Core::IndexList;
using Core::Vertex;
using Core::detail::names_vertex;
using Longs = py::array_t<std::int64_t, py::array::c_style>;
using Floats = py::array_t<float, py::array::c_style>;

bool is_face(std::int64_t f, const Mesh& mesh) { return f >= 0 && static_cast<std::uint64_t>(f) < mesh.faces.size(); }

//! True when every entry of ring names one of vertex_total vertices.
bool ring_names_vertices(const IndexList& ring, std::size_t vertex_total) {
    for (std::int32_t i : ring) {
        if (!names_vertex(i, vertex_total)) {
            return false;
        }
    }
    return true;
}

// The batch edits below give what calling the core's single-face operation
// once per entry gives, in order, with the same skipping rules. Each of those
// calls ends with a normal pass; here there is one at the end, and only if a
// call would have made one. In between, the only normal any step reads is the
// extruded face's own normal, and after a pass that normal is a function of
// the face's own vertex positions alone, so it is recomputed from them when
// read (face_normal_of, the normal pass's own step for one face); positions
// never change between a call's pass and the next call's read. Before the
// first call that would pass, the stored normal is read as it is.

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

void extrude_faces(Mesh& mesh, const py::handle& faces_in, const py::handle& distances_in) {
    constructed(mesh);
    const Longs faces = expect<std::int64_t>(faces_in, "faces");
    const std::size_t count = static_cast<std::size_t>(faces.shape(0));
    const Floats distances = expect<float>(distances_in, "distances", faces.shape(0));
    const std::int64_t* fs = faces.data();
    const float* ds = distances.data();

    const auto [vertex_final, face_final] = extruded_sizes(mesh, fs, count);
    make_room(mesh, vertex_final, face_final, "extrude_faces");

    bool passed = false;  // would a call so far have ended with a normal pass?
    for (std::size_t e = 0; e < count; ++e) {
        if (!is_face(fs[e], mesh)) {
            continue;
        }
        const auto fi = static_cast<std::size_t>(fs[e]);
        const std::size_t vertex_total = mesh.vertices.size();
        const IndexList ring = mesh.faces[fi].indices;
        if (!ring_names_vertices(ring, vertex_total)) {
            continue;
        }
        const std::size_t n = ring.size();
        const Face& face = mesh.faces[fi];
        const Vec3 normal =
            passed ? Core::detail::face_normal_of(mesh.vertices.data(), mesh.vertices.size(), face) : face.normal;
        const Vec3 step = normal * ds[e];
        std::vector<std::int32_t> fresh;
        fresh.reserve(n);
        for (std::size_t k = 0; k < n; ++k) {
            const Vertex source = mesh.vertices[static_cast<std::size_t>(ring[k])];
            const auto index = static_cast<std::int32_t>(mesh.vertices.size());
            mesh.vertices.emplace_back(Vertex{source.position + step, source.normal, source.uv, index});
            fresh.push_back(index);
        }
        for (std::size_t k = 0; k < n; ++k) {
            const std::size_t m = (k + 1) % n;
            mesh.add_face({ring[k], ring[m], fresh[m], fresh[k]});
        }
        mesh.faces[fi].indices.assign(fresh.data(), n);
        passed = true;
    }
    if (passed) {
        mesh.calculate_normals();
    }
}

//! edit(e, face) for every entry e of faces that names a face, in order, then
//! one normal pass if there was any: each single-face call would have ended
//! with one, and nothing an edit below reads depends on normals.
template <typename Edit>
void edit_listed_faces(Mesh& mesh, const Longs& faces, Edit edit) {
    const std::int64_t* fs = faces.data();
    const auto count = static_cast<std::size_t>(faces.shape(0));
    bool passed = false;
    for (std::size_t e = 0; e < count; ++e) {
        if (is_face(fs[e], mesh)) {
            edit(e, mesh.faces[static_cast<std::size_t>(fs[e])]);
            passed = true;
        }
    }
    if (passed) {
        mesh.calculate_normals();
    }
}

void translate_faces(Mesh& mesh, const py::handle& faces_in, const py::handle& offsets_in) {
    constructed(mesh);
    const Longs faces = expect<std::int64_t>(faces_in, "faces");
    const Floats offsets = expect<float>(offsets_in, "offsets", faces.shape(0), 3);
    const float* os = offsets.data();
    const std::size_t vertex_total = mesh.vertices.size();
    edit_listed_faces(mesh, faces, [&](std::size_t e, const Face& face) {
        const Vec3 o{os[3 * e], os[3 * e + 1], os[3 * e + 2]};
        for (std::int32_t i : face.indices) {
            if (names_vertex(i, vertex_total)) {
                Vec3& p = mesh.vertices[static_cast<std::size_t>(i)].position;
                p = p + o;
            }
        }
    });
}

void scale_faces(Mesh& mesh, const py::handle& faces_in, const py::handle& factors_in) {
    constructed(mesh);
    const Longs faces = expect<std::int64_t>(faces_in, "faces");
    const Floats factors = expect<float>(factors_in, "factors", faces.shape(0));
    const float* ks = factors.data();
    const std::size_t vertex_total = mesh.vertices.size();
    edit_listed_faces(mesh, faces, [&](std::size_t e, const Face& face) {
        const IndexList& ring = face.indices;
        Vec3 sum{0.0f, 0.0f, 0.0f};
        std::size_t counted = 0;
        for (std::int32_t i : ring) {
            if (names_vertex(i, vertex_total)) {
                sum = sum + mesh.vertices[static_cast<std::size_t>(i)].position;
                ++counted;
            }
        }
        if (counted != 0) {
            const float inverse = 1.0f / static_cast<float>(counted);
            const Vec3 centre = sum * inverse;
            const float factor = ks[e];
            for (std::int32_t i : ring) {
                if (names_vertex(i, vertex_total)) {
                    Vec3& p = mesh.vertices[static_cast<std::size_t>(i)].position;
                    p = centre + (p - centre) * factor;
                }
            }
        }
    });
}

void reverse(IndexList& indices) { std::reverse(indices.begin(), indices.end()); }

void flip(Mesh& mesh) {
    constructed(mesh);
    for (Face& face : mesh.faces) {
        reverse(face.indices);
    }
    mesh.calculate_normals();
}

//! One use of an edge by a face, filed under the edge's lower vertex.
struct EdgeUse {
    std::uint32_t high;  // the edge's higher vertex
    std::uint32_t face_and_direction;  // face << 1, plus 1 if the face runs the edge from low to high
};

//! Offsets of a counting sort: entries of key k go to [start[k], start[k + 1]); counts[k] arrive in start[k + 1].
void counts_to_starts(std::vector<std::size_t>& start) {
    for (std::size_t k = 1; k < start.size(); ++k) {
        start[k] += start[k - 1];
    }
}

//! Reverse the faces that make the winding consistent and closed pieces enclose positive volume.
// Faces with fewer than three entries, or with an entry naming no vertex,
// take no part and are left as they are. Faces are joined through the edges
// they share; a piece is grown from its lowest-numbered face, which keeps its
// winding, and every neighbour is set to run the shared edge the other way
// (where an edge has more than two faces, each is paired with the first; a
// conflict keeps the first decision). A piece in which every edge has exactly
// two faces is closed, and is reversed as a whole when its signed volume is
// negative. Returns the number of faces reversed.
//
// The working arrays are kept small (counting sorts into flat arrays, flags
// packed into spare bits): on large meshes the time goes mostly into first
// touching fresh memory.
std::size_t orient_outward(Mesh& mesh) {
    constructed(mesh);
    const std::size_t vertex_total = mesh.vertices.size();
    const std::size_t face_total = mesh.faces.size();
    const Face* fs = mesh.faces.data();

    std::vector<bool> takes_part(face_total, false);
    for (std::size_t f = 0; f < face_total; ++f) {
        const IndexList& ring = fs[f].indices;
        takes_part[f] = ring.size() >= 3 && ring_names_vertices(ring, vertex_total);
    }
    // Every edge use of a face that takes part, in face order, and the edge's two ends.
    auto for_each_use = [&](auto&& visit) {
        for (std::size_t f = 0; f < face_total; ++f) {
            if (!takes_part[f]) {
                continue;
            }
            const IndexList& ring = fs[f].indices;
            for (std::size_t k = 0; k < ring.size(); ++k) {
                const auto u = static_cast<std::uint32_t>(ring[k]);
                const auto v = static_cast<std::uint32_t>(ring[(k + 1) % ring.size()]);
                if (u != v) {
                    visit(std::min(u, v), EdgeUse{std::max(u, v), static_cast<std::uint32_t>(f << 1 | (u < v))});
                }
            }
        }
    };
    // Filed under their lower vertex, an edge's uses lie together in a short
    // list, found without a global sort; the filing keeps face order.
    std::vector<std::size_t> low_start(vertex_total + 1, 0);
    for_each_use([&](std::uint32_t low, const EdgeUse&) { ++low_start[low + 1]; });
    counts_to_starts(low_start);
    std::vector<EdgeUse> uses(low_start[vertex_total]);
    {
        std::vector<std::size_t> next(low_start.begin(), low_start.end() - 1);
        for_each_use([&](std::uint32_t low, const EdgeUse& use) { uses[next[low]++] = use; });
    }

    // Each edge's uses: the first is paired with every other (of another face).
    std::vector<std::uint32_t> open_edge_face;  // a face of each edge not used by exactly two faces
    auto for_each_edge = [&](auto&& visit_pair) {
        for (std::size_t low = 0; low < vertex_total; ++low) {
            EdgeUse* list = uses.data() + low_start[low];
            const std::size_t n = low_start[low + 1] - low_start[low];
            for (std::size_t i = 1; i < n; ++i) {  // a stable insertion sort by the higher vertex: lists are short
                const EdgeUse use = list[i];
                std::size_t j = i;
                for (; j > 0 && list[j - 1].high > use.high; --j) {
                    list[j] = list[j - 1];
                }
                list[j] = use;
            }
            for (std::size_t first = 0; first < n;) {
                std::size_t end = first + 1;
                while (end < n && list[end].high == list[first].high) {
                    ++end;
                }
                const std::uint32_t a = list[first].face_and_direction;
                for (std::size_t j = first + 1; j < end; ++j) {
                    const std::uint32_t b = list[j].face_and_direction;
                    if (a >> 1 != b >> 1) {
                        // Consistent neighbours run a shared edge in opposite directions.
                        visit_pair(a >> 1, b >> 1, (a & 1) == (b & 1));
                    }
                }
                visit_pair(a >> 1, a >> 1, end - first != 2);  // marks an edge that is not closed
                first = end;
            }
        }
    };
    std::vector<std::size_t> link_start(face_total + 1, 0);
    for_each_edge([&](std::uint32_t a, std::uint32_t b, bool flag) {
        if (a != b) {
            ++link_start[a + 1];
            ++link_start[b + 1];
        } else if (flag) {
            open_edge_face.push_back(a);
        }
    });
    counts_to_starts(link_start);
    // Neighbour entries: other face << 1, plus 1 if exactly one of the two must be reversed.
    std::vector<std::uint32_t> links(link_start[face_total]);
    {
        std::vector<std::size_t> next(link_start.begin(), link_start.end() - 1);
        for_each_edge([&](std::uint32_t a, std::uint32_t b, bool differ) {
            if (a != b) {
                links[next[a]++] = b << 1 | differ;
                links[next[b]++] = a << 1 | differ;
            }
        });
    }
    uses = {};
    low_start = {};

    constexpr std::uint32_t none = UINT32_MAX;
    std::vector<std::uint32_t> piece(face_total, none);
    std::vector<bool> reversed(face_total, false);
    std::vector<std::uint32_t> order;  // faces piece by piece, each piece in the order it was grown
    std::vector<std::size_t> piece_start;
    order.reserve(face_total);
    for (std::size_t start = 0; start < face_total; ++start) {
        if (!takes_part[start] || piece[start] != none) {
            continue;
        }
        const auto id = static_cast<std::uint32_t>(piece_start.size());
        piece_start.push_back(order.size());
        piece[start] = id;
        order.push_back(static_cast<std::uint32_t>(start));
        for (std::size_t q = piece_start.back(); q < order.size(); ++q) {
            const std::uint32_t f = order[q];
            for (std::size_t i = link_start[f]; i < link_start[f + 1]; ++i) {
                const std::uint32_t other = links[i] >> 1;
                if (piece[other] == none) {
                    piece[other] = id;
                    reversed[other] = reversed[f] != ((links[i] & 1) != 0);
                    order.push_back(other);
                }
            }
        }
    }
    const std::size_t pieces = piece_start.size();
    piece_start.push_back(order.size());
    std::vector<bool> closed(pieces, true);
    for (std::uint32_t f : open_edge_face) {
        closed[piece[f]] = false;
    }
    // Signed volume of each closed piece, in double precision: the sum over
    // the fan triangles of each face of p0 . (p1 x p2) (six times the volume).
    const Vertex* vs = mesh.vertices.data();
    for (std::size_t p = 0; p < pieces; ++p) {
        if (!closed[p]) {
            continue;
        }
        double volume = 0.0;
        for (std::size_t q = piece_start[p]; q < piece_start[p + 1]; ++q) {
            const std::uint32_t f = order[q];
            const IndexList& ring = fs[f].indices;
            const Vec3& a = vs[ring[0]].position;
            double sum = 0.0;
            for (std::size_t k = 1; k + 1 < ring.size(); ++k) {
                const Vec3& b = vs[ring[k]].position;
                const Vec3& c = vs[ring[k + 1]].position;
                const double cx = double(b.y) * c.z - double(b.z) * c.y;
                const double cy = double(b.z) * c.x - double(b.x) * c.z;
                const double cz = double(b.x) * c.y - double(b.y) * c.x;
                sum += a.x * cx + a.y * cy + a.z * cz;
            }
            volume += reversed[f] ? -sum : sum;
        }
        if (volume < 0.0) {
            for (std::size_t q = piece_start[p]; q < piece_start[p + 1]; ++q) {
                reversed[order[q]] = !reversed[order[q]];
            }
        }
    }
    std::size_t changed = 0;
    for (std::size_t f = 0; f < face_total; ++f) {
        if (reversed[f]) {
            reverse(mesh.faces[f].indices);
            ++changed;
        }
    }
    mesh.calculate_normals();
    return changed;
}

//! A new mesh with the same vertices and each face of k >= 3 entries split into k - 2 triangles.
// Convex faces are fanned from their first index, others split by ear clipping
// (triangulate_polygon), so every triangle lies inside its face.
std::unique_ptr<Mesh> triangulate(Mesh& source) {
    constructed(source);
    std::size_t triangles = 0;
    for (const Face& face : source.faces) {
        if (face.indices.size() >= 3) {
            triangles += face.indices.size() - 2;
        }
    }
    auto mesh = std::make_unique<Mesh>(source.name);
    make_room(*mesh, source.vertices.size(), triangles, "triangulate");
    for (const Vertex& v : source.vertices) {
        mesh->vertices.emplace_back(v);
    }
    const Geometry::Points points = Geometry::Points::of(source);
    Geometry::PolygonScratch scratch;
    std::vector<std::int32_t> pieces;
    for (const Face& face : source.faces) {
        const std::int32_t* idx = face.indices.data();
        const std::size_t k = face.indices.size();
        if (k < 3) {
            continue;
        }
        pieces.clear();
        if (Geometry::names_points(idx, k, points.count)) {
            Geometry::triangulate_polygon(points, idx, k, pieces, scratch);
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

}  // namespace

void bind_edits(py::module_& m) {
    m.def("extrude_faces", &extrude_faces, py::arg("mesh"), py::arg("faces"), py::arg("distances"));
    m.def("translate_faces", &translate_faces, py::arg("mesh"), py::arg("faces"), py::arg("offsets"));
    m.def("scale_faces", &scale_faces, py::arg("mesh"), py::arg("faces"), py::arg("factors"));
    m.def("flip", &flip, py::arg("mesh"));
    m.def("orient_outward", &orient_outward, py::arg("mesh"));
    m.def("triangulate", &triangulate, py::arg("mesh"));
}

}  // namespace Zandrel::Native
