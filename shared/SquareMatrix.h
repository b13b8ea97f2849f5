// Small dense square matrices held by value (2x2 metric tensors, 3x3 element
// matrices and centring Jacobians, a 3x3 byte pattern mask).
//
// Entries are stored column by column: m(r, c) is entries[c * Dim + r].
// Nothing here allocates; every operation is a fixed-size loop.
#pragma once

#include <cmath>
#include <cstdio>
#include <utility>

#include "shared/Geometry.h"

// Element-wise arithmetic of a vector space. The operators are hidden friends so
// that a type deriving from two vector spaces (SquareMatrix from Algebra and
// Matrix) picks the overload of its own, most derived, type.
// Element must provide Add(const Element&), Subtract(const Element&) and Scale(Real).
template <class Real, class Element>
class VectorSpace
{
  public:
    friend Element operator+(const Element& a, const Element& b) { Element r(a); r.Add(b); return r; }
    friend Element operator-(const Element& a, const Element& b) { Element r(a); r.Subtract(b); return r; }
    friend Element operator-(const Element& a) { Element r(a); r.Scale(Real(-1)); return r; }
    friend Element operator*(const Element& a, Real s) { Element r(a); r.Scale(s); return r; }
    friend Element operator*(Real s, const Element& a) { Element r(a); r.Scale(s); return r; }
    friend Element operator/(const Element& a, Real s) { Element r(a); r.Scale(Real(1) / s); return r; }
    friend Element& operator+=(Element& a, const Element& b) { a.Add(b); return a; }
    friend Element& operator-=(Element& a, const Element& b) { a.Subtract(b); return a; }
    friend Element& operator*=(Element& a, Real s) { a.Scale(s); return a; }
    friend Element& operator/=(Element& a, Real s) { a.Scale(Real(1) / s); return a; }
};

// A vector space with an inner product. Element must provide InnerProduct(const Element&).
template <class Real, class Element>
class InnerProductSpace : public VectorSpace<Real, Element>
{
  public:
    static Real Dot(const Element& a, const Element& b) { return a.InnerProduct(b); }
    static Real SquareNorm(const Element& a) { return a.InnerProduct(a); }
    static Real Length(const Element& a) { return std::sqrt(SquareNorm(a)); }
};

// A vector space with a multiplication. These are the only virtual operations of the family.
template <class Real, class Element>
class Algebra : public VectorSpace<Real, Element>
{
  public:
    virtual void MakeIdentity() = 0;
    virtual void MultiplyBy(const Element& other) = 0;  // this := this * other
};

// Rows x Cols entries, column by column; a new matrix is zero.
template <class Real, int Cols, int Rows>
class Matrix : public InnerProductSpace<Real, Matrix<Real, Cols, Rows>>
{
  public:
    Real entries[Cols * Rows];

    Matrix() { for (int i = 0; i < Cols * Rows; i++) entries[i] = Real(0); }

    Real& operator()(int r, int c) { return entries[c * Rows + r]; }
    const Real& operator()(int r, int c) const { return entries[c * Rows + r]; }

    void Add(const Matrix& m) { for (int i = 0; i < Cols * Rows; i++) entries[i] += m.entries[i]; }
    void Subtract(const Matrix& m) { for (int i = 0; i < Cols * Rows; i++) entries[i] -= m.entries[i]; }
    void Scale(Real s) { for (int i = 0; i < Cols * Rows; i++) entries[i] *= s; }
    Real InnerProduct(const Matrix& m) const
    {
        Real sum = Real(0);
        for (int i = 0; i < Cols * Rows; i++) sum += entries[i] * m.entries[i];
        return sum;
    }
    bool operator==(const Matrix& m) const
    {
        for (int i = 0; i < Cols * Rows; i++)
            if (!(entries[i] == m.entries[i])) return false;
        return true;
    }
    bool operator!=(const Matrix& m) const { return !(*this == m); }
};

template <class Real, int Dim>
class SquareMatrix : public Algebra<Real, SquareMatrix<Real, Dim>>, public Matrix<Real, Dim, Dim>
{
  public:
    using Matrix<Real, Dim, Dim>::entries;
    using Matrix<Real, Dim, Dim>::operator();
    using Matrix<Real, Dim, Dim>::Add;
    using Matrix<Real, Dim, Dim>::Subtract;
    using Matrix<Real, Dim, Dim>::Scale;
    using Matrix<Real, Dim, Dim>::InnerProduct;

    SquareMatrix() = default;
    SquareMatrix(const SquareMatrix&) = default;
    SquareMatrix& operator=(const SquareMatrix&) = default;

    static SquareMatrix Identity() { SquareMatrix m; m.MakeIdentity(); return m; }

    void MakeIdentity() override
    {
        for (int c = 0; c < Dim; c++)
            for (int r = 0; r < Dim; r++) (*this)(r, c) = r == c ? Real(1) : Real(0);
    }

    // this := this * other, from a copy of this (so other may be this).
    void MultiplyBy(const SquareMatrix& other) override { *this = (*this) * other; }

    SquareMatrix operator*(const SquareMatrix& b) const
    {
        SquareMatrix p;
        for (int c = 0; c < Dim; c++)
            for (int r = 0; r < Dim; r++)
            {
                Real sum = Real(0);
                for (int s = 0; s < Dim; s++) sum += (*this)(r, s) * b(s, c);
                p(r, c) = sum;
            }
        return p;
    }

    // Matrix times a 3-vector (Dim 3).
    Point3D<Real> operator*(const Point3D<Real>& v) const
    {
        static_assert(Dim == 3, "Point3D products need a 3x3 matrix");
        Point3D<Real> p;
        for (int r = 0; r < 3; r++)
        {
            Real sum = Real(0);
            for (int c = 0; c < 3; c++) sum += (*this)(r, c) * v[c];
            p[r] = sum;
        }
        return p;
    }

    // Matrix times a 2-vector given as a pair (Dim 2).
    std::pair<Real, Real> operator*(const std::pair<Real, Real>& v) const
    {
        static_assert(Dim == 2, "pair products need a 2x2 matrix");
        return std::pair<Real, Real>((*this)(0, 0) * v.first + (*this)(0, 1) * v.second,
                                     (*this)(1, 0) * v.first + (*this)(1, 1) * v.second);
    }

    SquareMatrix Transpose() const
    {
        SquareMatrix t;
        for (int c = 0; c < Dim; c++)
            for (int r = 0; r < Dim; r++) t(r, c) = (*this)(c, r);
        return t;
    }

    Real Trace() const
    {
        Real sum = Real(0);
        for (int i = 0; i < Dim; i++) sum += (*this)(i, i);
        return sum;
    }

    Real Determinant() const
    {
        static_assert(Dim == 2 || Dim == 3, "determinants of 2x2 and 3x3 matrices only");
        const SquareMatrix& m = *this;
        if constexpr (Dim == 2)
            return m(0, 0) * m(1, 1) - m(0, 1) * m(1, 0);
        else
            return m(0, 0) * (m(1, 1) * m(2, 2) - m(1, 2) * m(2, 1)) - m(0, 1) * (m(1, 0) * m(2, 2) - m(1, 2) * m(2, 0)) +
                   m(0, 2) * (m(1, 0) * m(2, 1) - m(1, 1) * m(2, 0));
    }

    // Pivots this small relative to the largest entry count as singular: without
    // it, a rank-deficient matrix "inverts" into entries of order 1e16.
    static constexpr double RelativePivotTolerance = 1e-12;

    // Gauss-Jordan inverse with partial pivoting (upper row wins ties). On a
    // singular matrix: a warning on stderr, success = false and the zero matrix.
    SquareMatrix Inverse(bool& success) const
    {
        SquareMatrix w(*this), result = Identity();
        Real largest = Real(0);
        for (int i = 0; i < Dim * Dim; i++)
            if (std::fabs(entries[i]) > largest) largest = std::fabs(entries[i]);
        const Real tiny = Real(RelativePivotTolerance) * largest;
        for (int k = 0; k < Dim; k++)
        {
            int p = k;
            Real best = std::fabs(w(k, k));
            for (int r = k + 1; r < Dim; r++)
                if (std::fabs(w(r, k)) > best)
                {
                    best = std::fabs(w(r, k));
                    p = r;
                }
            // A NaN pivot compares false and propagates into the result.
            if (best <= tiny)
            {
                std::fprintf(stderr, "[WARNING] Failed to invert matrix\n");
                success = false;
                return SquareMatrix();
            }
            const Real q = Real(1) / w(p, k);
            SquareMatrix e = Identity();
            for (int r = 0; r < Dim; r++) e(r, p) = -q * w(r, k);
            e(p, k) = Real(1);
            e(p, p) = -q * w(k, k);
            e(k, k) = Real(0);
            e(k, p) = q;
            w = e * w;
            result = e * result;
        }
        success = true;
        return result;
    }

    // Closed-form 2x2 inverse by the adjugate; callers guard against singular input.
    SquareMatrix Inverse() const
    {
        static_assert(Dim == 2, "the closed-form inverse is for 2x2 matrices");
        const SquareMatrix& m = *this;
        const Real q = Real(1) / (m(0, 0) * m(1, 1) - m(1, 0) * m(0, 1));
        SquareMatrix inv;
        inv(0, 0) = q * m(1, 1);
        inv(1, 0) = -q * m(1, 0);
        inv(0, 1) = -q * m(0, 1);
        inv(1, 1) = q * m(0, 0);
        return inv;
    }
};
