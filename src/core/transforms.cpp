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

void Mesh::rotate_x(float angle) {
    float s;
    float c;
    sincosf(angle, &s, &c);
    for (Vertex& v : vertices) {
        const float y = v.position.y;
        const float z = v.position.z;
        v.position.y = y * c - z * s;
        v.position.z = y * s + z * c;
    }
    calculate_normals();
}

void Mesh::rotate_y(float angle) {
    float s;
    float c;
    sincosf(angle, &s, &c);
    for (Vertex& v : vertices) {
        const float x = v.position.x;
        const float z = v.position.z;
        v.position.x = x * c + z * s;
        v.position.z = -x * s + z * c;
    }
    calculate_normals();
}

void Mesh::rotate_z(float angle) {
    float s;
    float c;
    sincosf(angle, &s, &c);
    for (Vertex& v : vertices) {
        const float x = v.position.x;
        const float y = v.position.y;
        v.position.x = x * c - y * s;
        v.position.y = x * s + y * c;
    }
    calculate_normals();
}

}  // namespace Zandrel::Core
