#include "primitives/primitives.h"

#include <cmath>
#include <string>
#include <vector>

#include "core/memory_budget.h"

namespace Zandrel::Core {

namespace {

constexpr float pi = 3.14159265358979323846f;  // single precision: 3.14159274
constexpr float two_pi = 6.28318530717958647692f;  // single precision: 6.28318548

struct SinCos {
    float s;
    float c;
};

//! Sine and cosine of index × step; index 0 is the exact angle 0, whatever step is.
SinCos angle_at(std::int64_t index, float step) {
    if (index == 0) {
        return {0.0f, 1.0f};
    }
    SinCos r;
    sincosf(static_cast<float>(index) * step, &r.s, &r.c);
    return r;
}

//! The sine/cosine pairs of index × step for index 0..count-1.
std::vector<SinCos> angle_table(std::int64_t count, float step) {
    std::vector<SinCos> table(static_cast<std::size_t>(count));
    for (std::int64_t i = 0; i < count; ++i) {
        table[static_cast<std::size_t>(i)] = angle_at(i, step);
    }
    return table;
}

//! Refuse counts whose vertices or faces a signed 32-bit index cannot name; sizes in 64 bits.
void check_counts(const char* generator, const std::string& arguments, std::int64_t vertex_total,
                  std::int64_t face_total) {
    const char* what = nullptr;
    std::int64_t total = 0;
    if (vertex_total > max_elements) {
        what = "vertices";
        total = vertex_total;
    } else if (face_total > max_elements) {
        what = "faces";
        total = face_total;
    }
    if (what != nullptr) {
        throw std::overflow_error(std::string(generator) + " with " + arguments + " would need " +
                                  std::to_string(total) + " " + what + ", " + detail::index_limit_text());
    }
}

//! A new empty mesh with room for exactly the given numbers of elements.
// The counts are refused first if they pass the index range (OverflowError),
// then if their records cannot fit in the machine's memory (MemoryError); only
// then is anything allocated.
std::unique_ptr<Mesh> start_mesh(const char* name, const char* generator, const std::string& arguments,
                                 std::int64_t vertex_total, std::int64_t face_total) {
    check_counts(generator, arguments, vertex_total, face_total);
    check_memory_budget(
        mesh_record_bytes(static_cast<std::uint64_t>(vertex_total), static_cast<std::uint64_t>(face_total)), generator,
        arguments);
    auto mesh = std::make_unique<Mesh>(name);
    // Exact sizes up front: a mesh too big for memory fails here, at once.
    mesh->reserve(static_cast<std::size_t>(vertex_total), static_cast<std::size_t>(face_total));
    return mesh;
}

std::int32_t idx(std::int64_t i) { return static_cast<std::int32_t>(i); }

//! Append count vertices at position(0), ..., position(count - 1), as
//! add_vertex makes them. The generators have checked their counts against
//! the index range already.
template <typename Position>
void add_vertex_row(Mesh& mesh, std::size_t count, Position position) {
    const std::size_t first = mesh.vertices.size();
    mesh.vertices.append_made(count, [&](std::size_t j) { return new_vertex(position(j), first + j); });
}

//! Quads of a grid stored row by row with row_length vertices a row: for cell
//! (i, j), with a its first corner and b the corner below it on the next row,
//! the face [a, b, b + 1, a + 1], as add_face makes it.
void add_grid_faces(Mesh& mesh, std::int64_t rows, std::int64_t columns, std::int64_t row_length) {
    for (std::int64_t i = 0; i < rows; ++i) {
        mesh.faces.append_made(static_cast<std::size_t>(columns), [&](std::size_t j) {
            const std::int64_t a = i * row_length + static_cast<std::int64_t>(j);
            const std::int64_t b = a + row_length;
            const std::int32_t quad[4] = {idx(a), idx(b), idx(b + 1), idx(a + 1)};
            return new_face(quad, 4);
        });
    }
}

}  // namespace

std::unique_ptr<Mesh> create_cube(float size) {
    auto mesh = std::make_unique<Mesh>("Cube");
    mesh->reserve(8, 6);
    const float h = size * 0.5f;
    mesh->add_vertex({-h, -h, -h});
    mesh->add_vertex({h, -h, -h});
    mesh->add_vertex({h, h, -h});
    mesh->add_vertex({-h, h, -h});
    mesh->add_vertex({-h, -h, h});
    mesh->add_vertex({h, -h, h});
    mesh->add_vertex({h, h, h});
    mesh->add_vertex({-h, h, h});
    mesh->add_face({0, 1, 2, 3});
    mesh->add_face({4, 5, 6, 7});
    mesh->add_face({0, 3, 7, 4});
    mesh->add_face({1, 2, 6, 5});
    mesh->add_face({0, 1, 5, 4});
    mesh->add_face({3, 2, 6, 7});
    mesh->calculate_normals();
    return mesh;
}

std::unique_ptr<Mesh> create_sphere(float radius, std::int32_t segments, std::int32_t rings) {
    const std::int64_t columns = segments >= 0 ? std::int64_t{segments} + 1 : 0;
    const std::int64_t vertex_total = rings >= 0 ? (std::int64_t{rings} + 1) * columns : 0;
    const std::int64_t face_total = (rings >= 1 && segments >= 1) ? std::int64_t{rings} * segments : 0;
    auto mesh = start_mesh("Sphere", "create_sphere",
                           "segments=" + std::to_string(segments) + ", rings=" + std::to_string(rings), vertex_total,
                           face_total);
    if (vertex_total > 0) {
        // Both steps are formed once; the polar one as the reciprocal of rings times pi.
        const float polar_step = (1.0f / static_cast<float>(rings)) * pi;
        const float azimuth_step = two_pi / static_cast<float>(segments);
        // Ring 0 takes the exact angle 0 (see angle_at): with rings = 0 the step is
        // infinite and 0 × step would put NaN into every vertex.
        const std::vector<SinCos> azimuth = angle_table(columns, azimuth_step);
        for (std::int64_t i = 0; i <= rings; ++i) {
            const SinCos phi = angle_at(i, polar_step);
            const float s = radius * phi.s;
            const float y = radius * phi.c;
            add_vertex_row(*mesh, azimuth.size(), [&](std::size_t j) {
                const SinCos& theta = azimuth[j];
                return Vec3{theta.c * s, y, theta.s * s};
            });
        }
        if (face_total > 0) {
            add_grid_faces(*mesh, rings, segments, columns);
        }
    }
    mesh->calculate_normals();
    return mesh;
}

std::unique_ptr<Mesh> create_cylinder(float radius, float height, std::int32_t segments) {
    const std::int64_t n = segments > 0 ? segments : 0;
    auto mesh = start_mesh("Cylinder", "create_cylinder", "segments=" + std::to_string(segments), 2 + 2 * n, 3 * n);
    const float h = height * 0.5f;
    mesh->add_vertex({0.0f, -h, 0.0f});
    mesh->add_vertex({0.0f, h, 0.0f});
    if (n > 0) {
        const float step = two_pi / static_cast<float>(segments);
        for (std::int64_t i = 0; i < n; ++i) {
            const SinCos theta = angle_at(i, step);
            const float x = theta.c * radius;
            const float z = theta.s * radius;
            mesh->add_vertex({x, -h, z});
            mesh->add_vertex({x, h, z});
        }
        for (std::int64_t i = 0; i < n; ++i) {
            const std::int64_t k = (i + 1) % n;
            mesh->add_face({idx(2 * i + 2), idx(2 * k + 2), idx(2 * k + 3), idx(2 * i + 3)});
            mesh->add_face({0, idx(2 * k + 2), idx(2 * i + 2)});
            mesh->add_face({1, idx(2 * i + 3), idx(2 * k + 3)});
        }
    }
    mesh->calculate_normals();
    return mesh;
}

std::unique_ptr<Mesh> create_cone(float radius, float height, std::int32_t segments) {
    const std::int64_t n = segments > 0 ? segments : 0;
    auto mesh = start_mesh("Cone", "create_cone", "segments=" + std::to_string(segments), 2 + n, 2 * n);
    const float h = height * 0.5f;
    mesh->add_vertex({0.0f, -h, 0.0f});
    mesh->add_vertex({0.0f, h, 0.0f});
    if (n > 0) {
        const float step = two_pi / static_cast<float>(segments);
        for (std::int64_t i = 0; i < n; ++i) {
            const SinCos theta = angle_at(i, step);
            mesh->add_vertex({theta.c * radius, -h, theta.s * radius});
        }
        for (std::int64_t i = 0; i < n; ++i) {
            const std::int64_t k = (i + 1) % n;
            mesh->add_face({idx(i + 2), idx(k + 2), 1});
            mesh->add_face({0, idx(k + 2), idx(i + 2)});
        }
    }
    mesh->calculate_normals();
    return mesh;
}

std::unique_ptr<Mesh> create_torus(float main_radius, float tube_radius, std::int32_t main_segments,
                                   std::int32_t tube_segments) {
    const bool has_vertices = main_segments >= 0 && tube_segments >= 0;
    const std::int64_t sections = has_vertices ? std::int64_t{main_segments} + 1 : 0;
    const std::int64_t ring = has_vertices ? std::int64_t{tube_segments} + 1 : 0;
    const std::int64_t face_total =
        (main_segments >= 1 && tube_segments >= 1) ? std::int64_t{main_segments} * tube_segments : 0;
    auto mesh = start_mesh(
        "Torus", "create_torus",
        "main_segments=" + std::to_string(main_segments) + ", tube_segments=" + std::to_string(tube_segments),
        sections * ring, face_total);
    if (has_vertices) {
        const float tube_step = two_pi / static_cast<float>(tube_segments);
        const float main_step = two_pi / static_cast<float>(main_segments);
        // The tube cross-section is the same in every section: distance from the
        // axis and height per tube angle, computed once.
        std::vector<float> distance(static_cast<std::size_t>(ring));
        std::vector<float> height(static_cast<std::size_t>(ring));
        for (std::int64_t j = 0; j < ring; ++j) {
            const SinCos v = angle_at(j, tube_step);
            distance[static_cast<std::size_t>(j)] = main_radius + tube_radius * v.c;
            height[static_cast<std::size_t>(j)] = tube_radius * v.s;
        }
        for (std::int64_t i = 0; i < sections; ++i) {
            const SinCos u = angle_at(i, main_step);
            add_vertex_row(*mesh, distance.size(), [&](std::size_t j) {
                const float d = distance[j];
                return Vec3{d * u.c, height[j], d * u.s};
            });
        }
        if (face_total > 0) {
            add_grid_faces(*mesh, main_segments, tube_segments, ring);
        }
    }
    mesh->calculate_normals();
    return mesh;
}

std::unique_ptr<Mesh> create_plane(float size, std::int32_t subdivisions) {
    const std::int64_t n = subdivisions;
    const std::int64_t vertex_total = n >= 0 ? (n + 1) * (n + 1) : 0;
    const std::int64_t face_total = n > 0 ? n * n : 0;
    auto mesh =
        start_mesh("Plane", "create_plane", "subdivisions=" + std::to_string(subdivisions), vertex_total, face_total);
    const float half = size * 0.5f;
    const float step = size / static_cast<float>(subdivisions);
    if (n >= 0) {
        // Grid line 0 sits at -half exactly: with no subdivisions the step is
        // infinite and 0 × step would make the single vertex NaN.
        std::vector<float> line(static_cast<std::size_t>(n + 1));
        for (std::int64_t j = 0; j <= n; ++j) {
            line[static_cast<std::size_t>(j)] = j == 0 ? -half : static_cast<float>(j) * step - half;
        }
        for (std::int64_t i = 0; i <= n; ++i) {
            const float z = line[static_cast<std::size_t>(i)];
            add_vertex_row(*mesh, line.size(), [&](std::size_t j) { return Vec3{line[j], 0.0f, z}; });
        }
        add_grid_faces(*mesh, n, n, n + 1);
    }
    mesh->calculate_normals();
    return mesh;
}

}  // namespace Zandrel::Core
