// The flow's step on Eigen's simplicial LL^T factorisation (approximate-minimum-degree
// ordering, analysed once, values written into a stored copy): the reference that the
// supernodal solver of the flow is checked and measured against.
#pragma once

#include <Eigen/Sparse>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "conformal/CMCFEvolver.h"

namespace reference
{
class SimplicialCholesky
{
  public:
    typedef Eigen::SparseMatrix<double, Eigen::ColMajor, int> EigenMatrix;

    Eigen::SimplicialLLT<EigenMatrix> factorization;
    EigenMatrix matrix;

    explicit SimplicialCholesky(const SparseMatrix<double, int>& M)
    {
        const int n = (int)M.NumRows();
        std::vector<Eigen::Triplet<double, int>> triplets;
        for (int r = 0; r < n; r++)
            for (const MatrixEntry<double, int>* e = M.RowBegin(r); e != M.RowEnd(r); e++)
                triplets.emplace_back(r, e->index, e->value);
        matrix.resize(n, n);
        matrix.setFromTriplets(triplets.begin(), triplets.end());
        factorization.analyzePattern(matrix);
    }

    // New values on the pattern of construction, then the numeric factorisation.
    void Update(const SparseMatrix<double, int>& M)
    {
        const int* outer = matrix.outerIndexPtr();
        const int* inner = matrix.innerIndexPtr();
        for (int r = 0; r < (int)M.NumRows(); r++)
            for (const MatrixEntry<double, int>* e = M.RowBegin(r); e != M.RowEnd(r); e++)
            {
                const int* found = std::lower_bound(inner + outer[e->index], inner + outer[e->index + 1], r);
                matrix.valuePtr()[found - inner] = e->value;
            }
        factorization.factorize(matrix);
        if (factorization.info() != Eigen::Success)
        {
            std::fprintf(stderr, "simplicial reference factorisation failed\n");
            std::exit(2);
        }
    }

    void Solve(const double* b, double* x)
    {
        const int n = (int)matrix.rows();
        Eigen::Map<Eigen::VectorXd>(x, n) = factorization.solve(Eigen::Map<const Eigen::VectorXd>(b, n));
    }

    size_t FactorEntries() const { return (size_t)factorization.matrixL().nestedExpression().nonZeros(); }
};

// The evolver's Step with the factorisation and the solves done by the reference.
inline void Factorize(CMCFEvolver& e, SimplicialCholesky& s) { s.Update(e.systemMatrix); }

inline void SolveCoordinates(CMCFEvolver& e, SimplicialCholesky& s)
{
    std::vector<Point3D<double>>& x = e.mesh->vertices;
    for (int c = 0; c < 3; c++)
    {
        for (size_t i = 0; i < x.size(); i++)
        {
            e.rhsCoordinate[i] = e.rhsVertices[i][c];
            e.previousVertices[i][c] = x[i][c];
        }
        s.Solve(e.rhsCoordinate.data(), e.solutionCoordinate.data());
        for (size_t i = 0; i < x.size(); i++) x[i][c] = e.solutionCoordinate[i];
    }
}

inline void Step(CMCFEvolver& e, SimplicialCholesky& s)
{
    e.AssembleMassMatrix();
    e.UpdateSystem();
    Factorize(e, s);
    SolveCoordinates(e, s);
    e.Normalize();
}
}  // namespace reference
