// Sparse LL^T Cholesky solver (CHOLMOD's supernodal factorisation) for a symmetric
// positive definite matrix whose pattern is fixed: the ordering and the symbolic
// analysis are computed once at construction, and every update only writes the values
// into the stored copy and refactorises numerically. The factorisation reads the lower
// triangle of the stored copy.
#pragma once

#include <Eigen/Sparse>
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <type_traits>
#include <vector>

#include "shared/CholmodFactor.h"
#include "shared/Solver.h"
#include "shared/SparseMatrix.h"

template <class Real>
class EigenSolverCholeskyLLt final : public Solver<Real>
{
    static_assert(std::is_same<Real, double>::value, "CHOLMOD factorises double precision only");

  public:
    typedef Eigen::SparseMatrix<Real, Eigen::ColMajor, int> EigenMatrix;
    typedef Eigen::Matrix<Real, Eigen::Dynamic, 1> EigenVector;

    CholmodFactor factorization;
    EigenMatrix matrix;  // own copy on the pattern of construction; update rewrites its values

    // Copies the matrix (repeated coefficients summed) and analyses its pattern; no
    // numeric factorisation until the first update.
    explicit EigenSolverCholeskyLLt(const SparseMatrix<Real, int>& M,
                                    CholmodFactor::Ordering ordering = CholmodFactor::DefaultOrdering)
        : factorization(ordering)
    {
        const size_t n = M.NumRows();
        if (n > (size_t)INT_MAX)
        {
            std::fprintf(stderr, "[ERROR] EigenSolverCholeskyLLt::EigenSolverCholeskyLLt Matrix has %zu rows, more "
                                 "than int indices reach\n", n);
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
                    std::fprintf(stderr,
                                 "[ERROR] EigenSolverCholeskyLLt::EigenSolverCholeskyLLt Column %d of row %zu is "
                                 "outside [0, %zu)\n",
                                 c, r, n);
                    std::exit(1);
                }
                triplets.emplace_back((int)r, c, e->value);
            }
        matrix.resize((Eigen::Index)n, (Eigen::Index)n);
        matrix.setFromTriplets(triplets.begin(), triplets.end());
        triplets.clear();
        triplets.shrink_to_fit();
        if (!factorization.Analyse(matrix))
            Fail("[ERROR] EigenSolverCholeskyLLt::EigenSolverCholeskyLLt Failed to analyse matrix\n");
    }

    EigenSolverCholeskyLLt(const EigenSolverCholeskyLLt&) = delete;
    EigenSolverCholeskyLLt& operator=(const EigenSolverCholeskyLLt&) = delete;

    // SetValues, then Factorize.
    void update(const SparseMatrix<Real, int>& M) override
    {
        SetValues(M);
        Factorize();
    }

    // The two halves of update, public so that their costs can be measured apart.

    // Writes every entry of M into the stored pattern (binary search over the row
    // indices of the entry's column; nothing is ever inserted, so the analysis of
    // construction stays valid). Coefficients that M does not mention keep their
    // values. A coefficient outside the pattern or a different size is fatal.
    void SetValues(const SparseMatrix<Real, int>& M)
    {
        const size_t n = (size_t)matrix.rows();
        if (M.NumRows() != n)
        {
            std::fprintf(stderr, "[ERROR] EigenSolverCholeskyLLt::update Matrix has %zu rows, the solver was built "
                                 "for %zu\n", M.NumRows(), n);
            std::exit(1);
        }
        const int* outer = matrix.outerIndexPtr();
        const int* inner = matrix.innerIndexPtr();
        Real* values = matrix.valuePtr();
        for (size_t r = 0; r < n; r++)
        {
            const int row = (int)r;
            for (const MatrixEntry<Real, int>* e = M.RowBegin(r); e != M.RowEnd(r); e++)
            {
                const int c = e->index;
                const int* found = nullptr;
                if (c >= 0 && (size_t)c < n)
                {
                    const int* begin = inner + outer[c];
                    const int* end = inner + outer[c + 1];
                    found = std::lower_bound(begin, end, row);
                    if (found == end || *found != row) found = nullptr;
                }
                if (!found)
                {
                    std::fprintf(stderr,
                                 "[ERROR] EigenSolverCholeskyLLt::update Coefficient (%d, %d) is not in the pattern "
                                 "the solver was built on\n",
                                 row, c);
                    std::exit(1);
                }
                values[found - inner] = e->value;
            }
        }
    }

    // Numeric factorisation of the stored matrix on the analysis of construction; a
    // failure or a non-finite factor is fatal. A coefficient that is not a number may fail
    // the positivity test or pass it; either way it is reported as a non-finite factor.
    void Factorize()
    {
        if (factorization.Factorize(matrix))
        {
            if (!factorization.FactorFinite())
                Fail("[ERROR] EigenSolverCholeskyLLt::update Failed to factorize matrix (factor is not finite)\n");
            return;
        }
        if (!AllFinite(matrix.valuePtr(), (size_t)matrix.nonZeros()))
            Fail("[ERROR] EigenSolverCholeskyLLt::update Failed to factorize matrix (factor is not finite)\n");
        if (factorization.NotPositiveDefinite())
            Fail("[ERROR] EigenSolverCholeskyLLt::update Failed to factorize matrix (numerical issue)\n");
        Fail("[ERROR] EigenSolverCholeskyLLt::update Failed to factorize matrix\n");
    }

    // CHOLMOD reads b completely into its own workspace before x is written, so they may alias.
    void solve(const Real* b, Real* x) override
    {
        const Eigen::Index n = matrix.rows();
        if (n == 0) return;
        if (!factorization.Solve(b, x)) Fail("[ERROR] EigenSolverCholeskyLLt::solve Failed to solve\n");
        if (!AllFinite(x, (size_t)n)) Fail("[ERROR] EigenSolverCholeskyLLt::solve Solution is not finite\n");
    }

    int size() const override { return (int)matrix.rows(); }

  private:
    // v * 0 is 0 for finite v and NaN otherwise; four sums keep the loop fast without reordering.
    static bool AllFinite(const Real* v, size_t count)
    {
        Real s[4] = {0, 0, 0, 0};
        size_t i = 0;
        for (; i + 4 <= count; i += 4)
            for (int k = 0; k < 4; k++) s[k] += v[i + k] * Real(0);
        for (; i < count; i++) s[0] += v[i] * Real(0);
        return std::isfinite(s[0] + s[1] + s[2] + s[3]);
    }

    [[noreturn]] static void Fail(const char* message)
    {
        std::fputs(message, stderr);
        std::exit(1);
    }
};
