// Sparse LDL^T solver (Eigen's simplicial LDLT, approximate-minimum-degree ordering):
// factorised once at construction, then any number of right-hand sides. It needs no
// positive definiteness, only non-zero pivots, and keeps no copy of the matrix.
#pragma once

#include <Eigen/Sparse>
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "shared/Solver.h"
#include "shared/SparseMatrix.h"

template <class Real>
class EigenSolverCholeskyLDLt final : public Solver<Real>
{
  public:
    typedef Eigen::SparseMatrix<Real, Eigen::ColMajor, int> EigenMatrix;
    typedef Eigen::Matrix<Real, Eigen::Dynamic, 1> EigenVector;

    Eigen::SimplicialLDLT<EigenMatrix> factorization;
    EigenVector scratch;  // receives the right-hand side; its length is the number of unknowns

    // Shorter copies run on the calling thread (a parallel region costs more than they do).
    static constexpr long long ParallelGrain = 16384;

    explicit EigenSolverCholeskyLDLt(const SparseMatrix<Real, int>& M)
    {
        EigenMatrix matrix;
        Fill(M, matrix, "EigenSolverCholeskyLDLt");
        factorization.analyzePattern(matrix);
        factorization.factorize(matrix);
        if (!Factorized())
            Fail("[ERROR] EigenSolverCholeskyLDLt::EigenSolverCholeskyLDLt Failed to factorize matrix\n");
        scratch.resize(matrix.rows());
    }

    EigenSolverCholeskyLDLt(const EigenSolverCholeskyLDLt&) = delete;
    EigenSolverCholeskyLDLt& operator=(const EigenSolverCholeskyLDLt&) = delete;

    // New values, numerically factorised on the ordering and analysis of construction.
    // The matrix must have the same size and a pattern within the one of construction:
    // a wider pattern would need a new analysis, so it is refused.
    void update(const SparseMatrix<Real, int>& M) override
    {
        EigenMatrix matrix;
        Fill(M, matrix, "update");
        if (matrix.rows() != scratch.size())
            Fail("[ERROR] EigenSolverCholeskyLDLt::update Matrix size differs from the one of construction\n");
        if (!WithinPattern(matrix))
            Fail("[ERROR] EigenSolverCholeskyLDLt::update Matrix pattern exceeds the one of construction\n");
        factorization.factorize(matrix);
        if (!Factorized()) Fail("[ERROR] EigenSolverCholeskyLDLt::update Failed to factorize matrix\n");
    }

    // b is read completely before x is written, so the two may alias.
    void solve(const Real* b, Real* x) override
    {
        const Eigen::Index n = scratch.size();
        if (n == 0) return;
#pragma omp parallel for if(n >= ParallelGrain) schedule(static)
        for (Eigen::Index i = 0; i < n; i++) scratch[i] = b[i];
        EigenVector solution = factorization.solve(scratch);
#pragma omp parallel for if(n >= ParallelGrain) schedule(static)
        for (Eigen::Index i = 0; i < n; i++) x[i] = solution[i];
    }

    int size() const override { return (int)scratch.size(); }

  private:
    void Fill(const SparseMatrix<Real, int>& M, EigenMatrix& matrix, const char* where)
    {
        const size_t n = M.NumRows();
        if (n > (size_t)INT_MAX)
        {
            std::fprintf(stderr, "[ERROR] EigenSolverCholeskyLDLt::%s Matrix has %zu rows, more than int indices reach\n",
                         where, n);
            std::exit(1);
        }
        size_t total = 0;
        for (size_t r = 0; r < n; r++) total += M.NumEntries(r);
        std::vector<Eigen::Triplet<Real, int>> triplets;
        triplets.reserve(total);
        for (size_t r = 0; r < n; r++)
            for (const MatrixEntry<Real, int>* e = M.RowBegin(r); e != M.RowEnd(r); e++)
            {
                const int c = e->index;
                // Eigen does not check indices in release builds: an outside column would write out of bounds.
                if (c < 0 || (size_t)c >= n)
                {
                    std::fprintf(stderr, "[ERROR] EigenSolverCholeskyLDLt::%s Column %d of row %zu is outside [0, %zu)\n",
                                 where, c, r, n);
                    std::exit(1);
                }
                triplets.emplace_back((int)r, c, e->value);
            }
        matrix.resize((Eigen::Index)n, (Eigen::Index)n);
        matrix.setFromTriplets(triplets.begin(), triplets.end());
    }

    bool WithinPattern(const EigenMatrix& matrix) const
    {
        // The analysis of construction covers the non-zeros of its matrix's factor; comparing
        // against the factor's pattern (L plus its transpose plus the diagonal) is exact.
        const EigenMatrix& L = factorization.matrixL().nestedExpression();
        const Eigen::Index n = matrix.rows();
        // The factor is of P A P^T: original index i sits at perm[i].
        const auto& perm = factorization.permutationP().indices();
        for (Eigen::Index c = 0; c < n; c++)
            for (typename EigenMatrix::InnerIterator it(matrix, c); it; ++it)
            {
                int pr = perm[it.row()], pc = perm[c];
                if (pr == pc) continue;
                if (pr < pc) std::swap(pr, pc);
                // L is column-major, strictly lower: look for row pr in column pc.
                const int* begin = L.innerIndexPtr() + L.outerIndexPtr()[pc];
                const int* end = L.innerIndexPtr() + L.outerIndexPtr()[pc + 1];
                if (!std::binary_search(begin, end, pr)) return false;
            }
        return true;
    }

    // Success, and a finite factor: a pivot that is not a number passes Eigen's zero-pivot test
    // and would turn every solve into NaN.
    bool Factorized() const
    {
        if (factorization.info() != Eigen::Success) return false;
        const EigenMatrix& L = factorization.matrixL().nestedExpression();
        for (Eigen::Index i = 0; i < L.nonZeros(); i++)
            if (!std::isfinite(L.valuePtr()[i])) return false;
        const EigenVector& D = factorization.vectorD();
        for (Eigen::Index i = 0; i < D.size(); i++)
            if (!std::isfinite(D[i])) return false;
        return true;
    }

    [[noreturn]] static void Fail(const char* message)
    {
        std::fputs(message, stderr);
        std::exit(1);
    }
};
