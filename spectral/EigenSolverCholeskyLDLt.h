// Sparse symmetric solver factorised once at construction, then any number of right-hand
// sides. A positive definite matrix (all that the spectrum ever factorises) goes through
// CHOLMOD's supernodal LL^T; one that is not falls back to Eigen's simplicial LDL^T, so
// that only non-zero pivots are needed. It keeps no copy of the matrix's values, only of
// its pattern, against which an update is checked.
#pragma once

#include <Eigen/Sparse>
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include <memory>
#include <type_traits>

#include "shared/CholmodFactor.h"
#include "shared/Solver.h"
#include "shared/SparseMatrix.h"

template <class Real>
class EigenSolverCholeskyLDLt final : public Solver<Real>
{
    static_assert(std::is_same<Real, double>::value, "CHOLMOD factorises double precision only");

  public:
    typedef Eigen::SparseMatrix<Real, Eigen::ColMajor, int> EigenMatrix;
    typedef Eigen::Matrix<Real, Eigen::Dynamic, 1> EigenVector;

    CholmodFactor factorization;                                // the factor while the matrix is positive definite
    std::unique_ptr<Eigen::SimplicialLDLT<EigenMatrix>> indefinite;  // the factor otherwise
    EigenVector scratch;  // receives the right-hand side; its length is the number of unknowns

    // Shorter copies run on the calling thread (a parallel region costs more than they do).
    static constexpr long long ParallelGrain = 16384;

    explicit EigenSolverCholeskyLDLt(const SparseMatrix<Real, int>& M,
                                     CholmodFactor::Ordering ordering = CholmodFactor::DefaultOrdering)
        : factorization(ordering)
    {
        EigenMatrix matrix;
        Fill(M, matrix, "EigenSolverCholeskyLDLt");
        patternStarts.assign(matrix.outerIndexPtr(), matrix.outerIndexPtr() + matrix.cols() + 1);
        patternRows.assign(matrix.innerIndexPtr(), matrix.innerIndexPtr() + matrix.nonZeros());
        if (!factorization.Analyse(matrix) || !FactorizeValues(matrix))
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
        if (!FactorizeValues(matrix)) Fail("[ERROR] EigenSolverCholeskyLDLt::update Failed to factorize matrix\n");
    }

    // b is read completely before x is written, so the two may alias.
    void solve(const Real* b, Real* x) override
    {
        const Eigen::Index n = scratch.size();
        if (n == 0) return;
        // CHOLMOD reads b into its own workspace before it writes the solution: no copy, and no
        // parallel region, which on a loaded machine costs more than the copy it would share out.
        if (!indefinite)
        {
            if (!factorization.Solve(b, x)) Fail("[ERROR] EigenSolverCholeskyLDLt::solve Failed to solve\n");
            return;
        }
#pragma omp parallel for if(n >= ParallelGrain) schedule(static)
        for (Eigen::Index i = 0; i < n; i++) scratch[i] = b[i];
        EigenVector solution = indefinite->solve(scratch);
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

    std::vector<int> patternStarts, patternRows;  // the matrix of construction, column by column

    bool WithinPattern(const EigenMatrix& matrix) const
    {
        for (Eigen::Index c = 0; c < matrix.cols(); c++)
        {
            const int* begin = patternRows.data() + patternStarts[c];
            const int* end = patternRows.data() + patternStarts[c + 1];
            for (typename EigenMatrix::InnerIterator it(matrix, c); it; ++it)
                if (!std::binary_search(begin, end, (int)it.row())) return false;
        }
        return true;
    }

    // The supernodal LL^T while the matrix is positive definite, otherwise the simplicial LDL^T
    // (kept from then on). A factor that is not finite fails: a pivot that is not a number
    // passes the zero-pivot test and would turn every solve into NaN.
    bool FactorizeValues(const EigenMatrix& matrix)
    {
        if (!indefinite)
        {
            if (factorization.Factorize(matrix)) return factorization.FactorFinite();
            if (!factorization.NotPositiveDefinite()) return false;
            factorization.Release();
            indefinite.reset(new Eigen::SimplicialLDLT<EigenMatrix>());
            indefinite->analyzePattern(matrix);
        }
        indefinite->factorize(matrix);
        if (indefinite->info() != Eigen::Success) return false;
        const EigenMatrix& L = indefinite->matrixL().nestedExpression();
        for (Eigen::Index i = 0; i < L.nonZeros(); i++)
            if (!std::isfinite(L.valuePtr()[i])) return false;
        const EigenVector& D = indefinite->vectorD();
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
