#include <cmath>

#include "core/mesh.h"

namespace Zandrel::Core {

// Every operation copies its argument before the pass: an argument that refers
// into this mesh's own storage then cannot change while the pass runs.

void Mesh::translate(const Vec3& offset) {
    const Vec3 o = offset;
    for (Vertex& v : vertices) {
        v.position = v.position + o;
    }
}

void Mesh::scale(const Vec3& factors) {
    const Vec3 f = factors;
    for (Vertex& v : vertices) {
        v.position = Vec3{v.position.x * f.x, v.position.y * f.y, v.position.z * f.z};
    }
}

namespace {

//! Turn every position by angle in the plane of components a and b, from a
//! towards b (a' = a·c − b·s, b' = a·s + b·c, with the sine and cosine taken
//! once), then recompute all normals.
// Folding the turn into the normal pass (turning each position just before
// the pass first reads it) was measured against this plain loop and lost.
void rotate_plane(Mesh& mesh, float Vec3::*a, float Vec3::*b, float angle) {
    float s;
    float c;
    sincosf(angle, &s, &c);
    for (Vertex& v : mesh.vertices) {
        const float pa = v.position.*a;
        const float pb = v.position.*b;
        v.position.*a = pa * c - pb * s;
        v.position.*b = pa * s + pb * c;
    }
    mesh.calculate_normals();
}

}  // namespace

// A right-handed turn about x takes y towards z, about y takes z towards x, and
// about z takes x towards y.

void Mesh::rotate_x(float angle) { rotate_plane(*this, &Vec3::y, &Vec3::z, angle); }

void Mesh::rotate_y(float angle) { rotate_plane(*this, &Vec3::z, &Vec3::x, angle); }

void Mesh::rotate_z(float angle) { rotate_plane(*this, &Vec3::x, &Vec3::y, angle); }

}  // namespace Zandrel::Core
