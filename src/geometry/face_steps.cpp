/*
 * Moves, scales and extrudes one face by editing its index ring and vertex positions in the
 * caller's mesh. The move and scale steps test each entry as they go, but the extrusion indexes
 * without a test, so ring_names_vertices has to hold for its ring beforehand. No state is kept
 * between calls.
 */
#include "geometry/face_steps.h"

#include <cstdint>

#include "core/growth.h"

namespace Zandrel::Geometry {

using Core::detail::names_vertex;

// An empty ring gives true, so a minimum corner count has to be tested separately.
bool ring_names_vertices(const Core::IndexList& ring, std::size_t vertex_total) {
    for (std::int32_t i : ring) {
        if (!names_vertex(i, vertex_total)) {
            return false;
        }
    }
    return true;
}

void extrude_step(Mesh& mesh, std::size_t face, const Vec3& step) {
    Core::IndexList& ring = mesh.faces[face].indices;
    const std::size_t n = ring.size();
    const std::size_t first = mesh.vertices.size();
    for (std::size_t k = 0; k < n; ++k) {
        const Core::Vertex& source = mesh.vertices[static_cast<std::size_t>(ring[k])];
        mesh.vertices.emplace_back(source.position + step, source.normal, source.uv,
                                   static_cast<std::int32_t>(first + k));
    }
    for (std::size_t k = 0; k < n; ++k) {
        const std::size_t m = (k + 1) % n;
        // The walls read the old ring, so they come before its rewrite. Each runs its copied edge
        // against the moved face, which keeps the winding consistent: ring {0, 1, 2} with first =
        // 8 gives {0, 1, 9, 8}, and the face becomes {8, 9, 10}.
        mesh.add_face({ring[k], ring[m], static_cast<std::int32_t>(first + m), static_cast<std::int32_t>(first + k)});
    }
    // The ring keeps its size, so it is rewritten in place.
    for (std::size_t k = 0; k < n; ++k) {
        ring[k] = static_cast<std::int32_t>(first + k);
    }
}

void translate_step(Mesh& mesh, const Core::IndexList& ring, const Vec3& offset) {
    const std::size_t vertex_total = mesh.vertices.size();
    for (std::int32_t i : ring) {
        if (names_vertex(i, vertex_total)) {
            Vec3& p = mesh.vertices[static_cast<std::size_t>(i)].position;
            p = p + offset;
        }
    }
}

void scale_step(Mesh& mesh, const Core::IndexList& ring, float factor) {
    const std::size_t vertex_total = mesh.vertices.size();
    Vec3 sum{0.0f, 0.0f, 0.0f};
    std::size_t counted = 0;
    for (std::int32_t i : ring) {
        if (names_vertex(i, vertex_total)) {
            sum = sum + mesh.vertices[static_cast<std::size_t>(i)].position;
            ++counted;
        }
    }
    // Leaving here keeps the inverse below from dividing by zero.
    if (counted == 0) {
        return;
    }
    const float inverse = 1.0f / static_cast<float>(counted);
    const Vec3 centre = sum * inverse;
    for (std::int32_t i : ring) {
        if (names_vertex(i, vertex_total)) {
            Vec3& p = mesh.vertices[static_cast<std::size_t>(i)].position;
            // With centre 2 and factor 0.5, a coordinate of 5 goes to 3.5; if the ring names the
            // vertex twice, it goes on to 2.75.
            p = centre + (p - centre) * factor;
        }
    }
}

}  // namespace Zandrel::Geometry
