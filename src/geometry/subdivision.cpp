#include "geometry/subdivision.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "core/growth.h"
#include "core/memory_budget.h"
#include "core/normal_pass.h"
#include "geometry/face_table.h"

namespace Zandrel::Geometry {

namespace {

using Core::Vec3;

//! A vertex of a level between others: where it is, its texture coordinates
//! and the index field it keeps; the fields a mesh's Vertex has for the same.
// Kept together because every rule that reads a position also reads the uv.
struct Point {
    Vec3 position;
    Vec3 uv;
    std::int32_t index;
};

//! The points and faces of one level.
struct Level {
    Scratch<Point> points;
    FaceTable faces;
};

//! Face f's quad at corner c: the corner, its outgoing edge's point, the face
//! point, its incoming edge's point; the face's winding is kept. Made one
//! after another, each face's quads in a row, in face order.
class QuadCursor {
public:
    QuadCursor(const FaceTable& faces, const EdgeTable& edges, std::size_t vertex_total)
        : faces_(faces),
          edge_of_(edges.edge_of.data()),
          edge_base_(static_cast<std::int32_t>(vertex_total)),
          face_base_(vertex_total + edges.edge_count()) {}

    //! The next quad, written to out[0..3].
    void next(std::int32_t* out) {
        const auto first = static_cast<std::size_t>(faces_.offsets[face_]);
        const auto end = static_cast<std::size_t>(faces_.offsets[face_ + 1]);
        const std::size_t previous = corner_ == first ? end - 1 : corner_ - 1;
        out[0] = faces_.corners[corner_];
        out[1] = edge_base_ + edge_of_[corner_];
        out[2] = static_cast<std::int32_t>(face_base_ + face_);
        out[3] = edge_base_ + edge_of_[previous];
        if (++corner_ == end) {
            ++face_;
        }
    }

private:
    const FaceTable& faces_;
    const std::int32_t* edge_of_;
    std::int32_t edge_base_;
    std::size_t face_base_;
    std::size_t face_ = 0;
    std::size_t corner_ = 0;
};

// A sink takes one level's result in order: begin, then every vertex by add
// (the old ones, the edge points, the face points), then the quads.

//! Where a level between others goes: fresh arrays.
class LevelSink {
public:
    explicit LevelSink(Level& out) : out_(out) {}
    void begin(std::size_t vertex_total, std::size_t) { out_.points = Scratch<Point>::with_room(vertex_total); }
    void add(const Vec3& p, const Vec3& uv, std::int32_t index) { out_.points.push_back(Point{p, uv, index}); }
    void quads(QuadCursor cursor, std::size_t count) {
        out_.faces.offsets = Scratch<std::int64_t>(count + 1);
        for (std::size_t i = 0; i <= count; ++i) {
            out_.faces.offsets[i] = static_cast<std::int64_t>(4 * i);
        }
        out_.faces.corners = Scratch<std::int32_t>(4 * count);
        for (std::size_t i = 0; i < count; ++i) {
            cursor.next(out_.faces.corners.data() + 4 * i);
        }
    }

private:
    Level& out_;
};

//! Where the last level goes: new vertex and face arrays, normals included,
//! which then take the place of the mesh's.
// The result is built in arrays of its own size from the start rather than by
// growing the mesh's: a large array that grows gets pages the process never
// had, which the system must clear first (on this scale that costs more than
// the subdivision), while arrays made at their size find blocks already in
// use in the allocator's cache of freed blocks. The old vertices are read
// where they are, and the mesh stays as it was until the result is complete.
class MeshSink {
public:
    explicit MeshSink(Core::Mesh& mesh) : mesh_(mesh) {}
    void begin(std::size_t vertex_total, std::size_t face_total) {
        vertices_.reserve(vertex_total);
        faces_.reserve(face_total);
    }
    void add(const Vec3& p, const Vec3& uv, std::int32_t index) {
        vertices_.emplace_back(Core::Vertex{p, Vec3{0.0f, 0.0f, 0.0f}, uv, index});
    }
    // The normal pass follows the writing a block of quads behind, while the
    // block is still cached; it sees the faces in order, as a pass of its own
    // over the finished mesh would, so the normals are the same. The vertices
    // were made with zero normals: the pass need not zero them first, which it
    // would otherwise do for all but the face points at the first quad (whose
    // face point comes after them), a sweep over nearly every vertex record.
    void quads(QuadCursor cursor, std::size_t count) {
        constexpr std::size_t block = 256;
        std::int32_t quad[4];
        Core::detail::NormalPass normals(vertices_.data(), vertices_.size(), vertices_.size());
        for (std::size_t first = 0; first < count; first += block) {
            const std::size_t made = std::min(block, count - first);
            faces_.append_made(made, [&](std::size_t) {
                cursor.next(quad);
                return Core::new_face(quad, 4);
            });
            normals.add_faces(faces_.data() + first, made);
        }
        normals.finish();
        // The old records go with this sink.
        mesh_.vertices.swap(vertices_);
        mesh_.faces.swap(faces_);
    }

private:
    Core::Mesh& mesh_;
    Core::VertexList vertices_;
    Core::FaceList faces_;
};

//! One level of Catmull–Clark subdivision of points pts (Vertex or Point
//! records) over faces, whose edges are edges, into out.
// Old vertices keep their places (moved), then come the edge points in edge
// order, then the face points in face order. Everything a vertex's new place
// needs is gathered first (over faces, then over edges), so that every vertex
// of the result is written once, in order.
template <typename P, typename Sink>
void subdivide_once(const P* pts, std::size_t vertex_total, const FaceTable& faces, const EdgeTable& edges, Sink& out) {
    const Vec3 zero{0.0f, 0.0f, 0.0f};
    const std::size_t edge_total = edges.edge_count();
    const std::size_t face_total = faces.face_count();
    const std::int32_t* corners = faces.corners.data();
    const std::int64_t* offsets = faces.offsets.data();
    const std::int32_t* edge_of = edges.edge_of.data();
    const std::int32_t* ends = edges.ends.data();

    // Per vertex: the sums of its faces' points, of its edges' midpoints and of
    // its neighbours along border edges, with their counts.
    struct Around {
        Vec3 face_sum;
        Vec3 mid_sum;
        Vec3 border_sum;
        std::uint32_t faces;
        std::uint32_t edges;
        std::uint32_t borders;
    };
    Scratch<Around> around(vertex_total, Around{zero, zero, zero, 0, 0, 0});
    Scratch<Vec3> edge_face_sum(edge_total, zero);  // an inner edge's two face points
    // Position and uv of each face point, side by side: one array where two
    // of half the size would come from the C heap, which faults them in anew
    // every call.
    Scratch<Vec3> face_points(2 * face_total);

    for (std::size_t f = 0; f < face_total; ++f) {
        const auto first = static_cast<std::size_t>(offsets[f]);
        const auto end = static_cast<std::size_t>(offsets[f + 1]);
        Vec3 sum = zero;
        Vec3 uv_sum = zero;
        for (std::size_t c = first; c < end; ++c) {
            const P& corner = pts[corners[c]];
            sum = sum + corner.position;
            uv_sum = uv_sum + corner.uv;
        }
        const float inverse = 1.0f / static_cast<float>(end - first);
        const Vec3 point = sum * inverse;
        face_points[2 * f] = point;
        face_points[2 * f + 1] = uv_sum * inverse;
        for (std::size_t c = first; c < end; ++c) {
            Around& a = around[static_cast<std::size_t>(corners[c])];
            a.face_sum = a.face_sum + point;
            ++a.faces;
            Vec3& e = edge_face_sum[static_cast<std::size_t>(edge_of[c])];
            e = e + point;
        }
    }
    for (std::size_t e = 0; e < edge_total; ++e) {
        const auto a = static_cast<std::size_t>(ends[2 * e]);
        const auto b = static_cast<std::size_t>(ends[2 * e + 1]);
        const Vec3 pa = pts[a].position;
        const Vec3 pb = pts[b].position;
        const Vec3 mid = (pa + pb) * 0.5f;
        Around& x = around[a];
        Around& y = around[b];
        x.mid_sum = x.mid_sum + mid;
        y.mid_sum = y.mid_sum + mid;
        ++x.edges;
        ++y.edges;
        if (edges.is_border(e)) {
            x.border_sum = x.border_sum + pb;
            y.border_sum = y.border_sum + pa;
            ++x.borders;
            ++y.borders;
        }
    }

    out.begin(vertex_total + edge_total + face_total, faces.corner_count());
    for (std::size_t v = 0; v < vertex_total; ++v) {
        const Around& n = around[v];
        const Vec3 p = pts[v].position;
        Vec3 moved = p;  // on no face, a corner, the end of a border, or where borders meet
        if (n.faces != 0 && n.borders == 0) {
            // (Q + 2R + (n - 3)P) / n with Q, R the means of the face points and edge midpoints.
            const auto valence = static_cast<float>(n.edges);
            const Vec3 face_mean = n.face_sum * (1.0f / static_cast<float>(n.faces));
            const Vec3 mid_mean = n.mid_sum * (1.0f / valence);
            moved = (face_mean + mid_mean * 2.0f + p * (valence - 3.0f)) * (1.0f / valence);
        } else if (n.borders == 2 && n.edges > 2) {
            moved = (n.border_sum + p * 6.0f) * 0.125f;  // the cubic B-spline along the border
        }
        out.add(moved, pts[v].uv, pts[v].index);
    }
    for (std::size_t e = 0; e < edge_total; ++e) {
        const auto a = static_cast<std::size_t>(ends[2 * e]);
        const auto b = static_cast<std::size_t>(ends[2 * e + 1]);
        const Vec3 ends_sum = pts[a].position + pts[b].position;
        const Vec3 point = edges.is_border(e) ? ends_sum * 0.5f : (ends_sum + edge_face_sum[e]) * 0.25f;
        out.add(point, (pts[a].uv + pts[b].uv) * 0.5f, static_cast<std::int32_t>(vertex_total + e));
    }
    for (std::size_t f = 0; f < face_total; ++f) {
        out.add(face_points[2 * f], face_points[2 * f + 1], static_cast<std::int32_t>(vertex_total + edge_total + f));
    }
    out.quads(QuadCursor(faces, edges, vertex_total), faces.corner_count());
}

//! Refuse levels whose result passes the index range or the machine's memory.
// After one level of a mesh with V vertices, E edges, F faces and H corners
// there are V + E + F vertices, 2E + H edges, H faces and 4H corners.
void check_result_size(const Core::Mesh& mesh, std::uint64_t edge_total, std::uint64_t corner_total, int levels) {
    const auto limit = static_cast<std::uint64_t>(Core::max_elements);
    std::uint64_t vertex_total = mesh.vertices.size();
    std::uint64_t face_total = mesh.faces.size();
    for (int level = 0; level < levels; ++level) {
        if (corner_total > limit) {
            face_total = corner_total;  // the index range is already passed; nothing below can overflow
            break;
        }
        vertex_total += edge_total + face_total;
        face_total = corner_total;
        edge_total = 2 * edge_total + corner_total;
        corner_total *= 4;
        if (vertex_total > limit) {
            break;
        }
    }
    const std::size_t vertex_now = mesh.vertices.size();
    const std::size_t face_now = mesh.faces.size();
    if (vertex_total > vertex_now) {
        Core::detail::check_room(vertex_now, vertex_total - vertex_now, "subdivide", "vertices");
    }
    if (face_total > face_now) {
        Core::detail::check_room(face_now, face_total - face_now, "subdivide", "faces");
    }
    Core::check_memory_budget(Core::mesh_record_bytes(vertex_total, face_total), "subdivide");
}

}  // namespace

void subdivide(Core::Mesh& mesh, int levels) {
    if (levels < 0) {
        throw std::invalid_argument("levels: expected 0 or more, got " + std::to_string(levels));
    }
    if (levels == 0) {
        return;
    }
    Level level;
    level.faces = face_table(mesh, "subdivide");
    EdgeTable edges = edge_table(level.faces, mesh.vertices.size());
    check_result_size(mesh, edges.edge_count(), level.faces.corner_count(), levels);

    // The first level reads the mesh's own records; only the last changes the mesh.
    for (int step = 0; step < levels; ++step) {
        if (step > 0) {
            edges = edge_table(level.faces, level.points.size());
        }
        Level next;
        LevelSink between(next);
        MeshSink last(mesh);
        if (step == 0 && step + 1 == levels) {
            subdivide_once(mesh.vertices.data(), mesh.vertices.size(), level.faces, edges, last);
        } else if (step == 0) {
            subdivide_once(mesh.vertices.data(), mesh.vertices.size(), level.faces, edges, between);
        } else if (step + 1 < levels) {
            subdivide_once(level.points.data(), level.points.size(), level.faces, edges, between);
        } else {
            subdivide_once(level.points.data(), level.points.size(), level.faces, edges, last);
        }
        level = std::move(next);
    }
}

}  // namespace Zandrel::Geometry
