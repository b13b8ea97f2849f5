// The low end of the Laplace-Beltrami spectrum of a triangle mesh (S phi = lambda M phi
// on the mesh scaled to area 1), computed by shift-inverted Lanczos or read from a
// spectrum file, and the heat kernel signature evaluated from it.
//
// Spectrum file (little-endian, no padding): int64 tag 8217, int32 value size T (8 or 4),
// uint32 N eigenpairs, uint32 D values per eigenvector, N eigenvalues, N eigenvectors.
#pragma once

#include <string>
#include <vector>

#include "shared/CholmodFactor.h"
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
    // lump selects the lumped mass matrix. A failed factorisation or solve is fatal, and so is
    // a spectrum that cannot be proven complete (see ComputeEigenpairs). A dimension below 1
    // or above half the vertex count raises std::invalid_argument.
    void set(const std::vector<Point3D<Real>>& vertices, const std::vector<TriangleIndex>& triangles,
             unsigned int dimension, Real offset, bool lump);

    // Loads a spectrum file; returns only on success.
    void read(const std::string& path);

    // Sizes signal to the eigenvector length and adds sum_j exp(-t lambda_j) phi_j[v]^2 to
    // every entry. Without eigenpairs the signal is left as it is.
    void hks(Real t, std::vector<Real>& signal) const;
};

// Counts the eigenvalues of S phi = lambda M phi below a bound sigma, given A = S + offset M and M,
// by Sylvester's law of inertia: the number of negative pivots of the LDL^T factorisation of
// A - (offset + sigma) M = S - sigma M (CHOLMOD's simplicial one: the supernodal LL^T cannot
// factorise an indefinite matrix). The ordering and the symbolic analysis are made once; every
// further count only factorises.
class InertiaCount
{
  public:
    InertiaCount(const SparseMatrix<double, int>& A, const SparseMatrix<double, int>& M, double offset);

    // The count, or -1 when a pivot is zero or too small against its row for its sign to be
    // trusted (sigma then lies too close to an eigenvalue: move it and count again).
    long long Below(double sigma);

  private:
    typedef Eigen::SparseMatrix<double, Eigen::ColMajor, int> EigenMatrix;
    EigenMatrix matrix;             // the lower triangle of A - (offset + sigma) M
    std::vector<double> a, m;       // A's and M's values at the entries of `matrix`
    std::vector<double> aDiagonal, mDiagonal;
    double offset;
    CholmodFactor factorization;  // simplicial LDL^T
    bool analysed = false;
    std::vector<double> pivots;
    std::vector<int> pivotRows;
};

// How ComputeEigenpairs starts its first solve and how often it may solve; the defaults are the
// program's. Tests force a first solve that misses pairs through them.
struct EigenSolveStart
{
    int margin = -1;   // pairs requested above the dimension at the first solve; below 0: the default
    int dropped = -1;  // a pair below the dimension that the first solve loses, as the eigen solver can; -1: none
    int solves = 3;    // solves before a spectrum that is not proven complete is fatal
};

// What one solve of ComputeEigenpairs requested and found.
struct EigenSolveRecord
{
    unsigned int requested = 0;  // pairs asked of the eigen solver
    double tolerance = 0;        // the eigen solver's tolerance the pairs were taken at
    double sigma = 0;            // the bound counted below; NaN when no gap above the dimension was found
    long long computed = -1;     // computed eigenvalues below sigma
    long long counted = -1;      // eigenvalues below sigma by the inertia count; -1 when not counted
    long long restarts = 0;      // the eigen solver's restarts and operator applications
    long long operations = 0;
    bool Complete() const { return counted >= 0 && counted == computed; }
};

// The `dimension` smallest eigenpairs of S phi = lambda M phi, given A = S + offset M and M:
// eigenvalues ascending, eigenvectors M-normalised with one value per row. The eigen solver is
// asked for more pairs than kept; the first `dimension` are kept only when the inertia count
// below a bound in a gap above them equals the number computed there, so that no eigenvalue
// below the largest kept one is missing. Otherwise it solves again with a larger request and a
// fresh start vector; after `start.solves` solves the incomplete spectrum is fatal. Pairs that
// fail CheckEigenpairs are solved to a tighter tolerance first. Returns the warnings of
// CheckEigenpairs for the pairs kept; `records` receives one record per solve.
std::string ComputeEigenpairs(const SparseMatrix<double, int>& A, const SparseMatrix<double, int>& M, double offset,
                              unsigned int dimension, std::vector<double>& eigenvalues,
                              std::vector<std::vector<double>>& eigenvectors,
                              const EigenSolveStart& start = EigenSolveStart(),
                              std::vector<EigenSolveRecord>* records = nullptr);

// "" when every entry of a heat kernel signature computed at time scale t is finite; otherwise an
// "[ERROR] ..." line naming t, the first vertex whose entry is not and the eigenvalue whose term
// made it so (a spectrum file can hold eigenvalues so negative that exp(-t lambda) overflows).
std::string CheckSignature(const Spectrum<double>& spectrum, double t, const std::vector<double>& signal);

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
