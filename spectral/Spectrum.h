// The low end of the Laplace-Beltrami spectrum of a triangle mesh (S phi = lambda M phi
// on the mesh scaled to area 1), computed by shift-inverted Lanczos or read from a
// spectrum file, and the heat kernel signature evaluated from it.
//
// Spectrum file (little-endian, no padding): int64 tag 8217, int32 value size T (8 or 4),
// uint32 N eigenpairs, uint32 D values per eigenvector, N eigenvalues, N eigenvectors.
#pragma once

#include <string>
#include <vector>

#include "shared/Geometry.h"
#include "shared/SparseMatrix.h"
#include "spectral/EigenSolverCholeskyLDLt.h"

template <class Real>
class Spectrum
{
  public:
    std::vector<Real> eigenvalues;                // ascending when computed
    std::vector<std::vector<Real>> eigenvectors;  // M-normalised when computed

    // `dimension` eigenpairs of the mesh; offset is the shift (S + offset M is factorised),
    // lump selects the lumped mass matrix. A failed factorisation or solve is fatal. Too few
    // vertices for `dimension` pairs raise std::invalid_argument from the eigen solver.
    void set(const std::vector<Point3D<Real>>& vertices, const std::vector<TriangleIndex>& triangles,
             unsigned int dimension, Real offset, bool lump);

    // Loads a spectrum file; returns only on success.
    void read(const std::string& path);

    // Sizes signal to the eigenvector length and adds sum_j exp(-t lambda_j) phi_j[v]^2 to
    // every entry. Without eigenpairs the signal is left as it is.
    void hks(Real t, std::vector<Real>& signal) const;
};

// Checks computed pairs of S phi = lambda M phi, given A = S + shift M and M: every value
// finite, the eigenvalues ascending, and every residual |A phi - (lambda + shift) M phi| at most
// 1e-8 (|lambda| + 1) |M phi|, both in the norm weighted by the inverse lumped masses. Returns
// one "[WARNING] ..." line for each pair that fails, "" when all hold.
std::string CheckEigenpairs(const SparseMatrix<double, int>& A, const SparseMatrix<double, int>& M, double shift,
                            const std::vector<double>& eigenvalues,
                            const std::vector<std::vector<double>>& eigenvectors);

// The operators of the shift-inverted problem that Spectrum::set hands to the eigen
// solver; the benchmark times the same steps with them.
namespace SpectrumOperators
{
// y = A^-1 x with A = S + offset M, the shifted matrix built before the solver: the
// eigen solver's shift is -offset.
struct InverseOperator
{
    using Scalar = double;
    mutable EigenSolverCholeskyLDLt<double> solver;
    const SparseMatrix<double, int>& matrix;

    explicit InverseOperator(const SparseMatrix<double, int>& A) : solver(A), matrix(A) {}
    Eigen::Index rows() const { return (Eigen::Index)matrix.NumRows(); }
    void set_shift(double) {}  // A holds the shift already
    void perform_op(const double* x, double* y) const { solver.solve(x, y); }
};

// The B operator y = M x: the eigen solver iterates on A^-1 M in the M inner product, whose
// eigenvalues are nu = 1 / (lambda + offset) for S phi = lambda M phi.
struct MassOperator
{
    using Scalar = double;
    const SparseMatrix<double, int>& matrix;

    explicit MassOperator(const SparseMatrix<double, int>& M) : matrix(M) {}
    Eigen::Index rows() const { return (Eigen::Index)matrix.NumRows(); }
    void perform_op(const double* x, double* y) const { matrix.Multiply(x, y, 0); }
};
}  // namespace SpectrumOperators
