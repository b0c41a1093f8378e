/*
 * Moves mesh vertices towards or away from the mean of their edge neighbours, with connectivity
 * gathered once and positions held apart from the mesh. The edge table is turned into compressed
 * neighbour rows, and a vertex that must stay put simply gets an empty row. Each step then reads
 * one position array and writes another, and the mesh's vertices are written only after the last
 * step.
 */
#include "geometry/smoothing.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>

#include "geometry/face_table.h"

namespace Zandrel::Geometry {

namespace {

using Core::Vec3;

//! Each vertex's edge neighbours, in compressed rows: vertex v's are at [start[v], start[v + 1]).
struct Neighbours {
    Scratch<std::uint32_t> start;
    Scratch<std::int32_t> vertex;
};

//! The neighbours of each vertex over the edges of table; a fixed vertex gets none.
Neighbours neighbours(const EdgeTable& edges, std::size_t vertex_total, bool keep_boundary) {
    const std::size_t edge_total = edges.edge_count();
    const std::int32_t* ends = edges.ends.data();
    Scratch<std::uint8_t> fixed(vertex_total, std::uint8_t{0});
    if (keep_boundary) {
        for (std::size_t e = 0; e < edge_total; ++e) {
            if (edges.is_border(e)) {
                fixed[static_cast<std::size_t>(ends[2 * e])] = 1;
                fixed[static_cast<std::size_t>(ends[2 * e + 1])] = 1;
            }
        }
    }
    Neighbours out;
    // Row lengths are counted one slot to the right, so the running sum turns them into row
    // starts: lengths 2, 0, 3 are stored as 0, 2, 0, 3 and become 0, 2, 2, 5.
    out.start = Scratch<std::uint32_t>(vertex_total + 1, 0u);
    // A repeated corner makes an edge from a vertex to itself, which pulls nowhere.
    auto counts = [&](std::size_t e) { return ends[2 * e] != ends[2 * e + 1]; };
    for (std::size_t e = 0; e < edge_total; ++e) {
        if (counts(e)) {
            for (int side = 0; side < 2; ++side) {
                const auto v = static_cast<std::size_t>(ends[2 * e + side]);
                out.start[v + 1] += fixed[v] ? 0 : 1;
            }
        }
    }
    for (std::size_t v = 1; v <= vertex_total; ++v) {
        out.start[v] += out.start[v - 1];
    }
    out.vertex = Scratch<std::int32_t>(out.start[vertex_total]);
    // A write cursor per row, advanced in place of start, which must keep the row bounds for the
    // steps.
    Scratch<std::uint32_t> fill(vertex_total);
    std::copy(out.start.begin(), out.start.end() - 1, fill.begin());
    // This pass must skip exactly what the counting pass skipped, or a row would spill into the
    // next one.
    for (std::size_t e = 0; e < edge_total; ++e) {
        if (counts(e)) {
            const std::int32_t a = ends[2 * e];
            const std::int32_t b = ends[2 * e + 1];
            if (!fixed[static_cast<std::size_t>(a)]) {
                out.vertex[fill[static_cast<std::size_t>(a)]++] = b;
            }
            if (!fixed[static_cast<std::size_t>(b)]) {
                out.vertex[fill[static_cast<std::size_t>(b)]++] = a;
            }
        }
    }
    return out;
}

//! One umbrella step: to[v] = from[v] + weight (mean of v's neighbours - from[v]).
void umbrella_step(const Neighbours& nb, const Vec3* from, Vec3* to, std::size_t vertex_total, float weight) {
    const std::uint32_t* start = nb.start.data();
    const std::int32_t* vertex = nb.vertex.data();
    for (std::size_t v = 0; v < vertex_total; ++v) {
        const std::uint32_t first = start[v];
        const std::uint32_t end = start[v + 1];
        const Vec3 p = from[v];
        // An empty row has no mean (the division would give NaN), but the position is still copied
        // because to becomes the input of a later step.
        if (first == end) {
            to[v] = p;
            continue;
        }
        Vec3 sum{0.0f, 0.0f, 0.0f};
        for (std::uint32_t k = first; k < end; ++k) {
            sum = sum + from[vertex[k]];
        }
        const Vec3 mean = sum * (1.0f / static_cast<float>(end - first));
        to[v] = p + (mean - p) * weight;
    }
}

}  // namespace

void smooth(Core::Mesh& mesh, int iterations, SmoothingMethod method, float factor, bool keep_boundary) {
    if (iterations < 0) {
        throw std::invalid_argument("iterations: expected 0 or more, got " + std::to_string(iterations));
    }
    if (!std::isfinite(factor)) {
        throw std::invalid_argument("factor: expected a finite number");
    }
    const std::size_t vertex_total = mesh.vertices.size();
    // Built ahead of the zero-iteration return, so a bad face is refused even when nothing would
    // move.
    const FaceTable faces = face_table(mesh, "smooth");
    if (iterations == 0) {
        return;
    }
    const Neighbours nb = neighbours(edge_table(faces, vertex_total), vertex_total, keep_boundary);

    Scratch<Vec3> a(vertex_total);
    Scratch<Vec3> b(vertex_total);
    for (std::size_t v = 0; v < vertex_total; ++v) {
        a[v] = mesh.vertices[v].position;
    }
    const float shrink = factor;
    // The negative weight pushes vertices away from the mean: factor 0.5 gives -0.53, slightly
    // stronger than the shrinking step.
    const float inflate = -(factor + 0.03f);
    for (int i = 0; i < iterations; ++i) {
        umbrella_step(nb, a.data(), b.data(), vertex_total, shrink);
        // Either branch leaves the newest positions in a: Taubin's second step writes back into
        // it, Laplacian's single step needs the swap.
        if (method == SmoothingMethod::taubin) {
            umbrella_step(nb, b.data(), a.data(), vertex_total, inflate);
        } else {
            std::swap(a, b);
        }
    }
    for (std::size_t v = 0; v < vertex_total; ++v) {
        mesh.vertices[v].position = a[v];
    }
    mesh.calculate_normals();
}

}  // namespace Zandrel::Geometry
