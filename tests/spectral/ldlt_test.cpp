// The sparse LDLT solver against dense Eigen solves, its refusals and its update.
#include <gtest/gtest.h>

#include <Eigen/Dense>
#include <cmath>
#include <limits>
#include <map>
#include <random>
#include <vector>

#include "spectral/EigenSolverCholeskyLDLt.h"

namespace
{
typedef SparseMatrix<double, int> Matrix;

// A random sparse symmetric matrix (a tridiagonal pattern plus random couplings within a band) and, for small n,
// its dense form. shift is added to the diagonal: large for positive definite, 0 for indefinite.
Matrix RandomSymmetric(int n, double shift, std::mt19937& rng, Eigen::MatrixXd& dense)
{
    std::uniform_real_distribution<double> value(-1, 1);
    // Couplings stay within a band (random ones across the whole matrix fill the factor).
    std::uniform_int_distribution<int> offset(-20, 20);
    std::vector<std::map<int, double>> rows(n);
    for (int i = 0; i < n; i++)
    {
        rows[i][i] += shift + value(rng);
        if (i + 1 < n)
        {
            const double v = value(rng);
            rows[i][i + 1] += v;
            rows[i + 1][i] += v;
        }
        const int j = i + offset(rng);
        if (j != i && j >= 0 && j < n)
        {
            const double v = value(rng);
            rows[i][j] += v;
            rows[j][i] += v;
        }
    }
    if (n <= 300) dense = Eigen::MatrixXd::Zero(n, n);
    Matrix m;
    m.Resize(n);
    for (int i = 0; i < n; i++)
    {
        m.SetRowSize(i, rows[i].size());
        int k = 0;
        for (auto it = rows[i].rbegin(); it != rows[i].rend(); ++it)  // descending columns: the solver must not care
        {
            m.rowEntries[i][k++] = MatrixEntry<double, int>(it->first, it->second);
            if (n <= 300) dense(i, it->first) = it->second;
        }
    }
    return m;
}

TEST(LDLt, SolvesLikeDenseOnDefiniteAndIndefiniteSystems)
{
    std::mt19937 rng(2);
    for (double shift : {6.0, 0.0})
        for (int n : {1, 12, 300, 20000})
        {
            if (n == 20000 && shift == 0.0) continue;
            Eigen::MatrixXd dense;
            const Matrix m = RandomSymmetric(n, shift, rng, dense);
            EigenSolverCholeskyLDLt<double> solver(m);
            EXPECT_EQ(solver.size(), n);
            Eigen::VectorXd b = Eigen::VectorXd::Random(n), x(n);
            solver.solve(b.data(), x.data());
            if (n <= 300)
            {
                const Eigen::VectorXd expected = dense.fullPivLu().solve(b);
                EXPECT_LT((x - expected).norm(), 1e-9 * (1 + expected.norm())) << n << " " << shift;
            }
            else
            {
                Eigen::VectorXd mx(n);
                m.Multiply(x.data(), mx.data());
                EXPECT_LT((mx - b).norm(), 1e-10 * b.norm());
            }
        }
}

TEST(LDLt, ColumnOfTheMatrixGivesTheUnitVectorInPlace)
{
    std::mt19937 rng(9);
    Eigen::MatrixXd dense;
    const Matrix m = RandomSymmetric(40, 0.5, rng, dense);
    EigenSolverCholeskyLDLt<double> solver(m);
    for (int j : {0, 17, 39})
    {
        Eigen::VectorXd v = dense.col(j);
        solver.solve(v.data(), v.data());  // b and x may be the same array
        EXPECT_LT((v - Eigen::VectorXd::Unit(40, j)).norm(), 1e-10);
    }
}

TEST(LDLt, ZeroPivotAndNonFiniteFactorAreFatal)
{
    // Row 1 has no entry: the matrix is singular.
    Matrix m;
    m.Resize(3);
    m.SetRowSize(0, 1);
    m.rowEntries[0][0] = MatrixEntry<double, int>(0, 2.0);
    m.SetRowSize(2, 1);
    m.rowEntries[2][0] = MatrixEntry<double, int>(2, 1.0);
    const char* message = "^\\[ERROR\\] EigenSolverCholeskyLDLt::EigenSolverCholeskyLDLt Failed to factorize matrix\n";
    EXPECT_EXIT(EigenSolverCholeskyLDLt<double> solver(m), ::testing::ExitedWithCode(1), message);
    // A NaN coefficient passes the zero-pivot test but must not give NaN solves.
    m.SetRowSize(1, 1);
    m.rowEntries[1][0] = MatrixEntry<double, int>(1, std::numeric_limits<double>::quiet_NaN());
    EXPECT_EXIT(EigenSolverCholeskyLDLt<double> solver(m), ::testing::ExitedWithCode(1), message);
}

TEST(LDLt, UpdateOnThePatternAndRefusalOfAWiderOne)
{
    std::mt19937 rng(4);
    Eigen::MatrixXd dense;
    Matrix m = RandomSymmetric(50, 5.0, rng, dense);
    EigenSolverCholeskyLDLt<double> solver(m);
    // New values on the same pattern: twice the matrix solves to half the solution.
    for (size_t r = 0; r < m.rowCount; r++)
        for (size_t i = 0; i < m.entryCounts[r]; i++) m.rowEntries[r][i].value *= 2;
    solver.update(m);
    Eigen::VectorXd b = Eigen::VectorXd::Random(50), x(50);
    solver.solve(b.data(), x.data());
    EXPECT_LT((x - 0.5 * dense.fullPivLu().solve(b)).norm(), 1e-10);

    // Couple the two ends, which the pattern of a tridiagonal matrix does not hold.
    Matrix tri;
    tri.Resize(4);
    for (int i = 0; i < 4; i++)
    {
        std::vector<std::pair<int, double>> row = {{i, 4.0}};
        if (i > 0) row.push_back({i - 1, 1.0});
        if (i < 3) row.push_back({i + 1, 1.0});
        tri.SetRowSize(i, row.size());
        for (size_t k = 0; k < row.size(); k++) tri.rowEntries[i][k] = MatrixEntry<double, int>(row[k].first, row[k].second);
    }
    EigenSolverCholeskyLDLt<double> triSolver(tri);
    Matrix wide;
    wide.Resize(4);
    for (int i = 0; i < 4; i++)
    {
        wide.SetRowSize(i, 1);
        wide.rowEntries[i][0] = MatrixEntry<double, int>(3 - i, i == 1 || i == 2 ? 1.0 : 0.5);
    }
    EXPECT_EXIT(triSolver.update(wide), ::testing::ExitedWithCode(1),
                "^\\[ERROR\\] EigenSolverCholeskyLDLt::update Matrix pattern exceeds the one of construction\n");
}
}  // namespace
