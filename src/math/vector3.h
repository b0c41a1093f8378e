#pragma once

#include <algorithm>
#include <cmath>
#include <limits>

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

    constexpr Vector3 operator+(const Vector3& other) const { return {x + other.x, y + other.y, z + other.z}; }
    constexpr Vector3 operator-(const Vector3& other) const { return {x - other.x, y - other.y, z - other.z}; }
    constexpr Vector3 operator*(T s) const { return {x * s, y * s, z * s}; }

    //! Squared length, summed as y², then x², then z².
    constexpr T length_squared() const {
        T t = y * y;
        t = x * x + t;
        t = z * z + t;
        return t;
    }

    //! Euclidean length.
    T length() const {
        const T t = length_squared();
        Vector3 scaled;
        int exponent = 0;
        if (squares_in_range(t) || !rescale(scaled, exponent)) {
            return std::sqrt(t);
        }
        return std::ldexp(std::sqrt(scaled.length_squared()), exponent);
    }

    //! Scale to unit length in place; no change unless the squared length is > 0.
    void normalize() {
        T t = length_squared();
        Vector3 scaled;
        int exponent = 0;
        if (!squares_in_range(t) && rescale(scaled, exponent)) {
            // The same direction with its squares in range.
            *this = scaled;
            t = length_squared();
        }
        // A NaN makes the comparison false, so NaN vectors are left alone too.
        if (!(t > T(0))) {
            return;
        }
        const T l = std::sqrt(t);
        x /= l;
        y /= l;
        z /= l;
    }

    // Where the sum of squares overflows, or sinks below the normal range, the
    // vector is first scaled by a power of two: exact, and afterwards the
    // squares are in range. Everywhere else nothing is scaled, so ordinary
    // vectors get exactly the plain formulas.

    //! True when a sum of squares is a normal number (not zero, subnormal, infinite or NaN).
    static bool squares_in_range(T t) {
        return t >= std::numeric_limits<T>::min() && t <= std::numeric_limits<T>::max();
    }

    //! scaled = this vector times 2^-exponent, which brings its largest component
    //! into [0.5, 1). False, with nothing set, for zero, infinite and NaN vectors.
    // ZANDREL_NO_RESCALE (a check build, never shipped) rescales nothing: the
    // plain formulas everywhere, to compare with builds that predate rescaling.
    bool rescale(Vector3& scaled, int& exponent) const {
#ifdef ZANDREL_NO_RESCALE
        (void)scaled;
        (void)exponent;
        return false;
#else
        const T largest = std::max({std::fabs(x), std::fabs(y), std::fabs(z)});
        if (!(largest > T(0)) || !std::isfinite(x) || !std::isfinite(y) || !std::isfinite(z)) {
            return false;
        }
        std::frexp(largest, &exponent);
        scaled = {std::ldexp(x, -exponent), std::ldexp(y, -exponent), std::ldexp(z, -exponent)};
        return true;
#endif
    }
};

//! Right-handed cross product a × b.
template <typename T>
constexpr Vector3<T> cross(const Vector3<T>& a, const Vector3<T>& b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

}  // namespace Zandrel::Math
