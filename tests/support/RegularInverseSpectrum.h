// The spectrum by Spectra's regular-inverse mode on Eigen's simplicial LDL^T factorisations
// of A = S + offset M and of M: the reference that the shift-invert spectrum is checked and
// measured against. The eigen solver works on M A^-1 in the M^-1 inner product; its Ritz
// vectors are M phi, turned into phi by one more solve with A and an M-normalisation.
#pragma once

#include <Spectra/SymGEigsSolver.h>

#include <Eigen/Sparse>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "shared/Geometry.h"
#include "shared/SparseMatrix.h"
#include "spectral/FEM.h"

namespace reference
{
// M and A = S + offset M on the mesh scaled to area 1, as the spectrum builds them.
inline void ShiftedMatrices(const std::vector<Point3D<double>>& vertices, const std::vector<TriangleIndex>& triangles,
                            double offset, bool lump, SparseMatrix<double, int>& M, SparseMatrix<double, int>& A)
{
    FEM::MetricMesh mesh(triangles.data(), triangles.size());
    mesh.SetMetricFromPositions(vertices.data(), true);
    mesh.ScaleToArea(1.0);
    M = mesh.GetMassMatrix(lump);
    A = mesh.GetStiffnessMatrix();
    for (size_t i = 0; i < M.rowCount; i++)
        for (size_t k = 0; k < M.entryCounts[i]; k++)
            A.rowEntries[i][k].value = A.rowEntries[i][k].value + offset * M.rowEntries[i][k].value;
}

class SimplicialLdlt
{
  public:
    typedef Eigen::SparseMatrix<double, Eigen::ColMajor, int> EigenMatrix;

    explicit SimplicialLdlt(const SparseMatrix<double, int>& m)
    {
        const int n = (int)m.NumRows();
        std::vector<Eigen::Triplet<double, int>> triplets;
        for (int r = 0; r < n; r++)
            for (const MatrixEntry<double, int>* e = m.RowBegin(r); e != m.RowEnd(r); e++)
                triplets.emplace_back(r, e->index, e->value);
        EigenMatrix matrix(n, n);
        matrix.setFromTriplets(triplets.begin(), triplets.end());
        factorization.compute(matrix);
        scratch.resize(n);
        if (factorization.info() != Eigen::Success)
        {
            std::fprintf(stderr, "simplicial reference factorisation failed\n");
            std::exit(2);
        }
    }

    // As the solver did: parallel copies in and out of a scratch vector around the solve.
    void Solve(const double* b, double* x) const
    {
        const long long n = (long long)factorization.rows();
#pragma omp parallel for if(n >= 16384) schedule(static)
        for (long long i = 0; i < n; i++) scratch[i] = b[i];
        const Eigen::VectorXd solution = factorization.solve(scratch);
#pragma omp parallel for if(n >= 16384) schedule(static)
        for (long long i = 0; i < n; i++) x[i] = solution[i];
    }

  private:
    Eigen::SimplicialLDLT<EigenMatrix> factorization;
    mutable Eigen::VectorXd scratch;
};

// y = A^-1 x.
struct RegularInverseOperator
{
    using Scalar = double;
    SimplicialLdlt solver;
    const SparseMatrix<double, int>& matrix;

    explicit RegularInverseOperator(const SparseMatrix<double, int>& A) : solver(A), matrix(A) {}
    Eigen::Index rows() const { return (Eigen::Index)matrix.NumRows(); }
    void perform_op(const double* x, double* y) const { solver.Solve(x, y); }
};

// "solve" is y = M x, the product y = M^-1 x.
struct RegularInverseBOperator
{
    using Scalar = double;
    SimplicialLdlt solver;
    const SparseMatrix<double, int>& matrix;

    explicit RegularInverseBOperator(const SparseMatrix<double, int>& M) : solver(M), matrix(M) {}
    Eigen::Index rows() const { return (Eigen::Index)matrix.NumRows(); }
    void solve(const double* x, double* y) const { matrix.Multiply(x, y, 0); }
    void perform_op(const double* x, double* y) const { solver.Solve(x, y); }
};

struct SpectrumResult
{
    std::vector<double> eigenvalues;
    std::vector<std::vector<double>> eigenvectors;  // M-normalised, one value per row of M
    long long restarts = 0;
};

// The eigen solve and the recovery of the eigenvectors on factorised operators.
inline SpectrumResult RegularInverseSolve(RegularInverseOperator& op, RegularInverseBOperator& bop,
                                          unsigned int dimension, double offset)
{
    const SparseMatrix<double, int>& M = bop.matrix;
    Spectra::SymGEigsSolver<RegularInverseOperator, RegularInverseBOperator, Spectra::GEigsMode::RegularInverse> eigs(
        op, bop, (Eigen::Index)dimension, (Eigen::Index)(2 * dimension));
    eigs.init();
    eigs.compute(Spectra::SortRule::LargestAlge, 1000, 1e-10, Spectra::SortRule::LargestAlge);
    SpectrumResult r;
    if (eigs.info() != Spectra::CompInfo::Successful) return r;
    r.restarts = (long long)eigs.num_iterations();
    const Eigen::VectorXd mu = eigs.eigenvalues();
    const Eigen::MatrixXd ritz = eigs.eigenvectors();
    const size_t n = M.rowCount;
    std::vector<double> x(n);
    for (Eigen::Index h = 0; h < mu.size(); h++)
    {
        r.eigenvalues.push_back(1.0 / mu[h] - offset);
        std::vector<double> phi(n);
        for (size_t i = 0; i < n; i++) x[i] = ritz((Eigen::Index)i, h);
        op.solver.Solve(x.data(), phi.data());
        double norm = 0;
        for (size_t i = 0; i < n; i++)
            for (size_t e = 0; e < M.entryCounts[i]; e++)
                norm += phi[i] * M.rowEntries[i][e].value * phi[M.rowEntries[i][e].index];
        norm = std::sqrt(norm);
        for (double& v : phi) v /= norm;
        r.eigenvectors.push_back(phi);
    }
    return r;
}
}  // namespace reference
