#pragma once

#include <doctest/doctest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include "core/mesh.h"
#include "io/errors.h"

// Shared by the C++ tests: small meshes, exact comparison, scratch files.

namespace Zandrel::Testing {

using Core::Mesh;
using Vec3 = Core::Vec3;

//! The bits of a float, so that comparisons are exact (NaN and -0.0 included).
inline std::uint32_t bits(float v) {
    std::uint32_t b;
    std::memcpy(&b, &v, sizeof b);
    return b;
}

inline bool same(const Vec3& a, const Vec3& b) {
    return bits(a.x) == bits(b.x) && bits(a.y) == bits(b.y) && bits(a.z) == bits(b.z);
}

//! CHECK that two meshes hold the same name, records and faces, bit for bit.
inline void check_same(const Mesh& a, const Mesh& b) {
    CHECK(a.name == b.name);
    REQUIRE(a.vertices.size() == b.vertices.size());
    REQUIRE(a.faces.size() == b.faces.size());
    for (std::size_t i = 0; i < a.vertices.size(); ++i) {
        const Core::Vertex& u = a.vertices[i];
        const Core::Vertex& v = b.vertices[i];
        INFO("vertex ", i);
        CHECK((same(u.position, v.position) && same(u.normal, v.normal) && same(u.uv, v.uv) && u.index == v.index));
    }
    for (std::size_t i = 0; i < a.faces.size(); ++i) {
        const Core::Face& f = a.faces[i];
        const Core::Face& g = b.faces[i];
        INFO("face ", i);
        CHECK(std::vector<std::int32_t>(f.indices.begin(), f.indices.end()) ==
              std::vector<std::int32_t>(g.indices.begin(), g.indices.end()));
        CHECK(same(f.normal, g.normal));
    }
}

//! A mesh of the given positions and faces, normals computed.
inline std::unique_ptr<Mesh> mesh_of(std::initializer_list<Vec3> positions,
                                     std::initializer_list<std::vector<std::int32_t>> faces, const char* name = "m") {
    auto m = std::make_unique<Mesh>(name);
    for (const Vec3& p : positions) {
        m->add_vertex(p);
    }
    for (const auto& f : faces) {
        m->add_face(f);
    }
    m->calculate_normals();
    return m;
}

//! A unit cube with outward faces (counter-clockwise seen from outside).
inline std::unique_ptr<Mesh> cube() {
    return mesh_of({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}},
                   {{0, 3, 2, 1}, {4, 5, 6, 7}, {0, 1, 5, 4}, {2, 3, 7, 6}, {1, 2, 6, 5}, {0, 4, 7, 3}}, "cube");
}

//! A copy of a mesh, record by record.
inline std::unique_ptr<Mesh> copy_of(const Mesh& m) {
    auto out = std::make_unique<Mesh>(m.name);
    out->reserve(m.vertices.size(), m.faces.size());
    for (const Core::Vertex& v : m.vertices) {
        out->vertices.emplace_back(v);
    }
    for (const Core::Face& f : m.faces) {
        out->faces.emplace_back(f.indices, f.normal);
    }
    return out;
}

//! A text a reader refuses, and the message it must give.
struct ParseCase {
    const char* text;
    const char* message;
};

//! CHECK that read(text) throws IO::ParseError with the case's message, for every case.
template <typename Read>
void check_parse_errors(Read read, std::initializer_list<ParseCase> cases) {
    for (const ParseCase& c : cases) {
        CAPTURE(c.text);
        CHECK_THROWS_WITH_AS(read(c.text), c.message, IO::ParseError);
    }
}

//! A file path in the system's scratch folder, removed when the object goes.
class ScratchFile {
public:
    explicit ScratchFile(const std::string& name)
        : path_(std::string(P_tmpdir) + "/zandrel-cpp-test-" + std::to_string(getpid()) + "-" + name) {}
    ~ScratchFile() { std::remove(path_.c_str()); }
    const std::string& path() const { return path_; }
    std::string text() const {
        std::ifstream in(path_, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

private:
    std::string path_;
};

}  // namespace Zandrel::Testing
