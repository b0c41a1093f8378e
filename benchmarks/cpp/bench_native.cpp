// The C++ benchmark harness of the native library: the core and geometry
// operations without Python around them, each timed as the median of repeated
// runs. For comparing two builds of the library on one machine (instruction
// counts: run it under valgrind --tool=callgrind with --reps 1).
//
//   zandrel_bench [--reps N] [--only NAME]

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "core/mesh.h"
#include "geometry/edits.h"
#include "geometry/orientation.h"
#include "geometry/packing.h"
#include "geometry/subdivision.h"
#include "primitives/primitives.h"

namespace {

using Zandrel::Core::Mesh;
using Clock = std::chrono::steady_clock;

// Default number of timed runs per case. main never lets it fall below 1, so the median in measure
// always has a sample to read.
int reps = 11;
// Substring a case name must contain to run; null runs every case. It points into argv, which
// lives as long as the program.
const char* only = nullptr;

//! Median milliseconds of run() over reps runs, each after its own prepare().
void measure(const std::string& name, const std::function<void()>& prepare, const std::function<void()>& run,
             double per = 0.0, const char* unit = "") {
    // A skipped case runs neither prepare nor run, but setup that main does outside measure still
    // happens.
    if (only != nullptr && name.find(only) == std::string::npos) {
        return;
    }
    std::vector<double> ms;
    for (int r = 0; r < reps; ++r) {
        // Runs before the clock starts, so building inputs and freeing the previous result stay
        // out of the sample.
        prepare();
        const auto start = Clock::now();
        run();
        ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    std::sort(ms.begin(), ms.end());
    // With 11 runs this is index 5, the true middle; an even count takes the upper of the two
    // middle samples, index 2 of 4.
    const double median = ms[ms.size() / 2];
    if (per > 0.0) {
        // Milliseconds times 1e6 are nanoseconds: a median of 2.5 ms over 250000 faces prints 10
        // ns per face.
        std::printf("%-36s %10.3f ms  %8.2f ns/%s\n", name.c_str(), median, median * 1e6 / per, unit);
    } else {
        std::printf("%-36s %10.3f ms\n", name.c_str(), median);
    }
}

std::unique_ptr<Mesh> sphere(int n) { return Zandrel::Core::create_sphere(1.0f, n, n); }

//! A closed sphere with one vertex per pole, quads between triangle fans at the
//! poles, as benchmarks/bench_modelling.py makes it for subdivision.
std::unique_ptr<Mesh> welded_sphere(int segments, int rings) {
    auto mesh = std::make_unique<Mesh>("sphere");
    const double pi = 3.14159265358979323846;
    // Two poles plus rings - 1 circles of vertices: 500 by 500 gives 249,502 vertices and 250,000
    // faces. The casts come first so that the products are computed in size_t.
    mesh->reserve(static_cast<std::size_t>(segments) * (rings - 1) + 2, static_cast<std::size_t>(segments) * rings);
    mesh->add_vertex({0.0f, 1.0f, 0.0f});
    // Starts at 1 and stops before rings because at both ends sin(t) is zero and a whole circle
    // would collapse onto the pole.
    for (int r = 1; r < rings; ++r) {
        const double t = pi * r / rings;
        for (int s = 0; s < segments; ++s) {
            const double p = 2.0 * pi * s / segments;
            mesh->add_vertex({static_cast<float>(std::sin(t) * std::cos(p)), static_cast<float>(std::cos(t)),
                              static_cast<float>(std::sin(t) * std::sin(p))});
        }
    }
    mesh->add_vertex({0.0f, -1.0f, 0.0f});
    // Valid only because the bottom pole is the last vertex added.
    const std::int32_t bottom = mesh->vertex_count() - 1;
    // Here r counts circles from 0, and the leading 1 skips the top pole. The modulo closes the
    // seam: with 500 segments, at(0, 500) is vertex 1, the same as at(0, 0).
    auto at = [&](int r, int s) { return 1 + r * segments + s % segments; };
    for (int s = 0; s < segments; ++s) {
        // Runs from s + 1 back to s, opposite to the quads below, so that the shared edge is
        // walked both ways and all faces wind outward.
        mesh->add_face({0, at(0, s + 1), at(0, s)});
    }
    // The rings - 1 circles leave rings - 2 bands between them: for 500, 498 bands of 500 quads,
    // which with the 1,000 pole triangles make 250,000 faces.
    for (int r = 0; r + 2 < rings; ++r) {
        for (int s = 0; s < segments; ++s) {
            mesh->add_face({at(r, s), at(r, s + 1), at(r + 1, s + 1), at(r + 1, s)});
        }
    }
    for (int s = 0; s < segments; ++s) {
        mesh->add_face({at(rings - 2, s), at(rings - 2, s + 1), bottom});
    }
    mesh->calculate_normals();
    return mesh;
}

}  // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--reps") == 0 && i + 1 < argc) {
            // atoi gives 0 for text that is not a number, which becomes one run. An option without
            // its value falls through to the usage message.
            reps = std::max(1, std::atoi(argv[++i]));
        } else if (std::strcmp(argv[i], "--only") == 0 && i + 1 < argc) {
            only = argv[++i];
        } else {
            std::fprintf(stderr, "usage: %s [--reps N] [--only NAME]\n", argv[0]);
            return 2;
        }
    }
    std::unique_ptr<Mesh> mesh;
    auto nothing = [] {};
    for (int n : {256, 1024}) {
        const std::string size = " " + std::to_string(n) + "x" + std::to_string(n);
        // Dropping the old mesh in prepare keeps its destruction out of the timed assignment.
        measure(
            "create_sphere" + size, [&] { mesh.reset(); }, [&] { mesh = sphere(n); });
    }
    for (int n : {32, 256, 1024}) {
        const std::string size = " " + std::to_string(n) + "x" + std::to_string(n);
        mesh = sphere(n);
        measure(
            "calculate_normals" + size, nothing, [&] { mesh->calculate_normals(); },
            static_cast<double>(mesh->faces.size()), "face");
    }
    {
        // Batch extrusion of 10,000 random faces, the package's W1-sized case.
        std::mt19937 rng(1);
        mesh = sphere(1024);
        // Both bounds are inclusive, hence the - 1. The fixed seed repeats the same picks on each
        // start, and a face may be drawn more than once.
        std::uniform_int_distribution<std::int64_t> pick(0, static_cast<std::int64_t>(mesh->faces.size()) - 1);
        std::vector<std::int64_t> faces(10000);
        for (auto& f : faces) {
            f = pick(rng);
        }
        const std::vector<float> distances(faces.size(), 0.01f);
        // Extrusion edits the mesh in place, so each run gets a fresh sphere for which the picked
        // indices are in range.
        measure(
            "extrude_faces 10000 of 1024x1024", [&] { mesh = sphere(1024); },
            [&] { Zandrel::Geometry::extrude_faces(*mesh, faces.data(), distances.data(), faces.size()); });
    }
    {
        // One level of Catmull-Clark on 250,000 faces, against one normal pass of its result.
        std::unique_ptr<Mesh> subdivided = welded_sphere(500, 500);
        // Done outside measure so that the normals case below has its input even when the filter
        // skips the subdivision case.
        Zandrel::Geometry::subdivide(*subdivided, 1);
        // The cost is per input face, while the next case divides by the faces of the result, so
        // the two ns/face figures have different bases.
        measure(
            "subdivide welded 500x500", [&] { mesh = welded_sphere(500, 500); },
            [&] { Zandrel::Geometry::subdivide(*mesh, 1); }, 250000.0, "face");
        measure(
            "calculate_normals of its result", nothing, [&] { subdivided->calculate_normals(); },
            static_cast<double>(subdivided->faces.size()), "face");
    }
    mesh = sphere(1024);
    std::unique_ptr<Mesh> made;
    measure(
        "triangulate 1024x1024", [&] { made.reset(); }, [&] { made = Zandrel::Geometry::triangulate(*mesh); });
    measure("orient_outward 1024x1024", nothing, [&] { Zandrel::Geometry::orient_outward(*mesh); });
    std::vector<std::uint8_t> packed;
    measure(
        "pack 1024x1024", [&] { packed = {}; },
        [&] {
            // The timed part covers sizing, the resize that zero-fills the emptied buffer, and the
            // write. The size has to come from the same unchanged mesh that is packed.
            const auto size = Zandrel::Geometry::packed_size(*mesh);
            packed.resize(size.bytes);
            Zandrel::Geometry::pack_into(*mesh, size, packed.data());
        });
    measure(
        "unpack 1024x1024", [&] { made.reset(); },
        [&] { made = Zandrel::Geometry::unpack("m", packed.data(), packed.size()); });
    return 0;
}
