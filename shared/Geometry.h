// Small value types shared by every program: 3-vectors and triangle index triples.
#pragma once

#include <cmath>
#include <cstddef>

// Plain fixed-size values held in inline arrays: a real 3-vector with componentwise arithmetic,
// and a triple of integers. The vector's operators return new values and the compound forms change
// the object in place. Both types default to zeros and index their array directly, so an index
// must be 0, 1 or 2.
template <class Real>
struct Point3D
{
    Real coords[3];

    Point3D() : coords{Real(0), Real(0), Real(0)} {}
    Point3D(Real x, Real y, Real z) : coords{x, y, z} {}
    // Explicit, because going from double to float loses digits and should be visible at the call.
    template <class Other>
    explicit Point3D(const Point3D<Other>& p) : coords{Real(p[0]), Real(p[1]), Real(p[2])} {}

    Real& operator[](int i) { return coords[i]; }
    const Real& operator[](int i) const { return coords[i]; }

    Point3D operator+(const Point3D& p) const { return Point3D(coords[0] + p[0], coords[1] + p[1], coords[2] + p[2]); }
    Point3D operator-(const Point3D& p) const { return Point3D(coords[0] - p[0], coords[1] - p[1], coords[2] - p[2]); }
    Point3D operator-() const { return Point3D(-coords[0], -coords[1], -coords[2]); }
    Point3D operator*(Real s) const { return Point3D(coords[0] * s, coords[1] * s, coords[2] * s); }
    Point3D operator/(Real s) const { return Point3D(coords[0] / s, coords[1] / s, coords[2] / s); }
    Point3D& operator+=(const Point3D& p) { coords[0] += p[0]; coords[1] += p[1]; coords[2] += p[2]; return *this; }
    Point3D& operator-=(const Point3D& p) { coords[0] -= p[0]; coords[1] -= p[1]; coords[2] -= p[2]; return *this; }
    Point3D& operator*=(Real s) { coords[0] *= s; coords[1] *= s; coords[2] *= s; return *this; }
    Point3D& operator/=(Real s) { coords[0] /= s; coords[1] /= s; coords[2] /= s; return *this; }
    // Exact comparison without tolerance: 0.0 equals -0.0, and a vector holding a NaN differs even
    // from itself.
    bool operator==(const Point3D& p) const { return coords[0] == p[0] && coords[1] == p[1] && coords[2] == p[2]; }
    bool operator!=(const Point3D& p) const { return !(*this == p); }

    static Real Dot(const Point3D& a, const Point3D& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
    static Real SquareNorm(const Point3D& a) { return Dot(a, a); }
    static Real Length(const Point3D& a) { return std::sqrt(SquareNorm(a)); }
    // Right-handed: (1,0,0) x (0,1,0) gives (0,0,1), and swapping the arguments flips the sign.
    static Point3D CrossProduct(const Point3D& a, const Point3D& b)
    {
        return Point3D(a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]);
    }
};

template <class Real>
inline Point3D<Real> operator*(Real s, const Point3D<Real>& p) { return p * s; }

// Equality depends on order: (0,1,2) and (1,2,0) name the same corners but compare as different.
struct TriangleIndex
{
    int idx[3];

    TriangleIndex() : idx{0, 0, 0} {}
    TriangleIndex(int a, int b, int c) : idx{a, b, c} {}
    int& operator[](int i) { return idx[i]; }
    const int& operator[](int i) const { return idx[i]; }
    bool operator==(const TriangleIndex& t) const { return idx[0] == t[0] && idx[1] == t[1] && idx[2] == t[2]; }
};
