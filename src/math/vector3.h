#pragma once

#include <cmath>

namespace Zandrel::Math {

//! Three components with component-wise arithmetic; used as Vector3<float>.
// Note: a plain aggregate-like value type with no hidden state, so that arrays of
// records holding it stay trivially copyable and tightly packed.
template <typename T>
struct Vector3 {
    T x;
    T y;
    T z;

    Vector3() = default;
    constexpr Vector3(T x_, T y_, T z_) : x(x_), y(y_), z(z_) {}

    constexpr Vector3 operator+(const Vector3& other) const {
        return {x + other.x, y + other.y, z + other.z};
    }
    constexpr Vector3 operator-(const Vector3& other) const {
        return {x - other.x, y - other.y, z - other.z};
    }
    constexpr Vector3 operator*(T s) const { return {x * s, y * s, z * s}; }

    //! Squared length, summed as y², then x², then z².
    constexpr T length_squared() const {
        T t = y * y;
        t = x * x + t;
        t = z * z + t;
        return t;
    }

    T length() const { return std::sqrt(length_squared()); }

    //! Scale to unit length in place; no change unless the squared length is > 0.
    void normalize() {
        const T t = length_squared();
        // A NaN makes the comparison false, so NaN vectors are left alone too.
        if (!(t > T(0))) {
            return;
        }
        const T l = std::sqrt(t);
        x /= l;
        y /= l;
        z /= l;
    }
};

//! Right-handed cross product a × b.
template <typename T>
constexpr Vector3<T> cross(const Vector3<T>& a, const Vector3<T>& b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

}  // namespace Zandrel::Math
