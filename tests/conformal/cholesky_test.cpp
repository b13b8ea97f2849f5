// Sparse LLT solver on a fixed pattern, checked against Eigen's dense Cholesky on
// random symmetric positive definite systems, plus the fatal conditions.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <Eigen/Dense>
#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "shared/EigenSolverCholeskyLLt.h"
#include "shared/SparseMatrix.h"
#include "support/MeshFixtures.h"

namespace
{
typedef SparseMatrix<double, int> Matrix;
typedef MatrixEntry<double, int> Entry;
typedef EigenSolverCholeskyLLt<double> LLt;

// Every non-zero of a dense matrix (plus the positions in `keep`, held as explicit zeros),
// each row's columns in shuffled order: the solver must not rely on sorted rows.
Matrix FromDense(const Eigen::MatrixXd& a, std::mt19937& rng, const Eigen::MatrixXi* keep = nullptr)
{
    const int n = (int)a.rows();
    Matrix m;
    m.Resize(n);
    std::vector<Entry> row;
    for (int r = 0; r < n; r++)
    {
        row.clear();
        for (int c = 0; c < n; c++)
            if (a(r, c) != 0 || (keep && (*keep)(r, c))) row.push_back(Entry(c, a(r, c)));
        std::shuffle(row.begin(), row.end(), rng);
        m.SetRowSize(r, row.size());
        std::copy(row.begin(), row.end(), m.rowEntries[r]);
    }
    return m;
}

enum class Pattern
{
    Tridiagonal,
    RandomDominant,    // random symmetric pattern, diagonally dominant values
    ProductPlusShift,  // B B^T + 0.01 I with a sparse B: positive definite without diagonal dominance
    MeshLaplacian,     // graph Laplacian of an icosphere plus a scaled identity, the flow's pattern
};

const char* Name(Pattern p)
{
    switch (p)
    {
        case Pattern::Tridiagonal: return "tridiagonal";
        case Pattern::RandomDominant: return "random dominant";
        case Pattern::ProductPlusShift: return "B B^T + 0.01 I";
        case Pattern::MeshLaplacian: return "mesh Laplacian";
    }
    return "";
}

Eigen::MatrixXd RandomSpd(Pattern pattern, int n, std::mt19937& rng)
{
    std::uniform_real_distribution<double> u(-1, 1);
    Eigen::MatrixXd a = Eigen::MatrixXd::Zero(n, n);
    switch (pattern)
    {
        case Pattern::Tridiagonal:
            for (int i = 0; i + 1 < n; i++) a(i, i + 1) = a(i + 1, i) = u(rng);
            break;
        case Pattern::RandomDominant:
        {
            std::uniform_int_distribution<int> pick(0, n - 1);
            for (int k = 0; k < 3 * n; k++)
            {
                int i = pick(rng), j = pick(rng);
                if (i != j) a(i, j) = a(j, i) = u(rng);
            }
            break;
        }
        case Pattern::ProductPlusShift:
        {
            Eigen::MatrixXd b = Eigen::MatrixXd::Zero(n, n);
            std::uniform_int_distribution<int> pick(0, n - 1);
            for (int i = 0; i < n; i++)
            {
                b(i, i) = u(rng);
                for (int k = 0; k < 2; k++) b(i, pick(rng)) = u(rng);
            }
            a = b * b.transpose();
            a.diagonal().array() += 0.01;
            return a;
        }
        case Pattern::MeshLaplacian:
            break;  // built by MeshSpd
    }
    for (int i = 0; i < n; i++) a(i, i) = a.row(i).cwiseAbs().sum() + 0.1 + 0.9 * std::abs(u(rng));
    return a;
}

Eigen::MatrixXd MeshSpd(const fixtures::Mesh& mesh, std::mt19937& rng)
{
    std::uniform_real_distribution<double> w(0.5, 2.0);
    const int n = (int)mesh.vertices.size();
    Eigen::MatrixXd a = Eigen::MatrixXd::Zero(n, n);
    for (const auto& f : mesh.polygons)
        for (int k = 0; k < 3; k++)
        {
            int i = f[k], j = f[(k + 1) % 3];
            if (a(i, j) == 0) a(i, j) = a(j, i) = -w(rng);
        }
    for (int i = 0; i < n; i++) a(i, i) = -a.row(i).sum() + 0.01;
    return a;
}

double MaxRelativeDifference(const Eigen::VectorXd& x, const Eigen::VectorXd& reference)
{
    return (x - reference).cwiseAbs().maxCoeff() / reference.cwiseAbs().maxCoeff();
}

std::vector<double> Solve(LLt& solver, const Eigen::VectorXd& b)
{
    std::vector<double> x(b.size(), std::numeric_limits<double>::quiet_NaN());
    solver.solve(b.data(), x.data());
    return x;
}

Eigen::Map<const Eigen::VectorXd> View(const std::vector<double>& v) { return {v.data(), (Eigen::Index)v.size()}; }

// The 3 x 3 tridiagonal matrix 4 on, -1 off the diagonal.
Matrix Tridiagonal3()
{
    Eigen::MatrixXd a(3, 3);
    a << 4, -1, 0, -1, 4, -1, 0, -1, 4;
    std::mt19937 rng(1);
    return FromDense(a, rng);
}
}  // namespace

TEST(EigenSolverCholeskyLLt, AgreesWithDenseCholesky)
{
    std::mt19937 rng(20261221);
    struct Case
    {
        Pattern pattern;
        int n;
    };
    std::vector<Case> cases;
    for (Pattern p : {Pattern::Tridiagonal, Pattern::RandomDominant, Pattern::ProductPlusShift})
        for (int n : {1, 2, 7, 60, 250}) cases.push_back({p, n});
    cases.push_back({Pattern::MeshLaplacian, 0});

    for (const Case& c : cases)
    {
        const fixtures::Mesh mesh = fixtures::Icosphere(2);
        Eigen::MatrixXd a = c.pattern == Pattern::MeshLaplacian ? MeshSpd(mesh, rng) : RandomSpd(c.pattern, c.n, rng);
        const int n = (int)a.rows();
        SCOPED_TRACE(std::string(Name(c.pattern)) + ", n = " + std::to_string(n));
        Matrix m = FromDense(a, rng);
        LLt solver(m);
        EXPECT_EQ(solver.size(), n);
        solver.update(m);

        Eigen::LLT<Eigen::MatrixXd> dense(a);
        ASSERT_EQ(dense.info(), Eigen::Success);
        for (int trial = 0; trial < 3; trial++)
        {
            Eigen::VectorXd b = Eigen::VectorXd::Random(n);
            std::vector<double> x = Solve(solver, b);
            EXPECT_LT(MaxRelativeDifference(View(x), dense.solve(b)), 1e-10);
            EXPECT_LT((a * View(x) - b).norm() / b.norm(), 1e-12);
        }

        // New values on the same pattern: the analysis of construction serves them.
        Eigen::MatrixXd a2 = a;
        for (int i = 0; i < n; i++)
            for (int j = 0; j < n; j++)
                if (i != j) a2(i, j) *= 0.5;
        Matrix m2 = FromDense(a2, rng);
        solver.update(m2);
        Eigen::LLT<Eigen::MatrixXd> dense2(a2);
        Eigen::VectorXd b = Eigen::VectorXd::Random(n);
        EXPECT_LT(MaxRelativeDifference(View(Solve(solver, b)), dense2.solve(b)), 1e-10);
    }
}

// The BLAS under the factorisation must not run a thread per core: a solver holds it to one
// thread, whatever it was set to before.
TEST(EigenSolverCholeskyLLt, HoldsTheBlasToOneThread)
{
    typedef int (*GetThreads)();
    typedef void (*SetThreads)(int);
    const GetThreads get = (GetThreads)dlsym(RTLD_DEFAULT, "openblas_get_num_threads");
    const SetThreads set = (SetThreads)dlsym(RTLD_DEFAULT, "openblas_set_num_threads");
    ASSERT_TRUE(get && set) << "libblas.so.3 should resolve to OpenBLAS";
    set(4);
    ASSERT_EQ(get(), 4);
    std::mt19937 rng(3);
    Matrix m = FromDense(RandomSpd(Pattern::RandomDominant, 300, rng), rng);
    LLt solver(m);
    solver.update(m);
    EXPECT_EQ(get(), 1);
}

TEST(EigenSolverCholeskyLLt, RepeatedUpdatesAndAliasingAreBitIdentical)
{
    std::mt19937 rng(7);
    Eigen::MatrixXd a = RandomSpd(Pattern::ProductPlusShift, 80, rng);
    Matrix m = FromDense(a, rng);
    LLt solver(m);
    solver.update(m);
    const Eigen::VectorXd b = Eigen::VectorXd::Random(80);
    const std::vector<double> first = Solve(solver, b);
    const CholmodFactor& L = solver.factorization;
    const std::vector<double> factor(L.Values(), L.Values() + L.ValueCount());

    solver.update(m);
    const std::vector<double> again = Solve(solver, b);
    EXPECT_EQ(first, again);
    EXPECT_EQ(factor, std::vector<double>(L.Values(), L.Values() + L.ValueCount()));

    // b and x may be one array.
    std::vector<double> inPlace(b.data(), b.data() + b.size());
    solver.solve(inPlace.data(), inPlace.data());
    EXPECT_EQ(first, inPlace);
}

TEST(EigenSolverCholeskyLLt, OmittedCoefficientsKeepTheirValues)
{
    std::mt19937 rng(3);
    Eigen::MatrixXd a = RandomSpd(Pattern::RandomDominant, 40, rng);
    // Construction sums repeated coefficients: split every diagonal value into two entries.
    Matrix split;
    {
        Matrix m = FromDense(a, rng);
        split.Resize(40);
        for (int r = 0; r < 40; r++)
        {
            split.SetRowSize(r, m.NumEntries(r) + 1);
            std::copy(m.RowBegin(r), m.RowEnd(r), split.rowEntries[r]);
            for (size_t k = 0; k < m.NumEntries(r); k++)
                if (split.rowEntries[r][k].index == r) split.rowEntries[r][k].value = 0.25 * a(r, r);
            split.rowEntries[r][m.NumEntries(r)] = Entry(r, 0.75 * a(r, r));
        }
    }
    LLt solver(split);

    // Update only the off-diagonal coefficients of the upper half with new values; the diagonal
    // keeps the summed values of construction, the lower half its old values.
    Eigen::MatrixXd expected = a;
    Matrix partial;
    partial.Resize(40);
    for (int r = 0; r < 40; r++)
    {
        std::vector<Entry> row;
        for (int c = r + 1; c < 40; c++)
            if (a(r, c) != 0)
            {
                expected(r, c) = 0.5 * a(r, c);
                row.push_back(Entry(c, expected(r, c)));
            }
        partial.SetRowSize(r, row.size());
        std::copy(row.begin(), row.end(), partial.rowEntries[r]);
    }
    solver.update(partial);
    const Eigen::VectorXd b = Eigen::VectorXd::Random(40);
    const std::vector<double> x = Solve(solver, b);

    // The factorisation reads the lower triangle of the stored matrix.
    Eigen::MatrixXd lower = expected.triangularView<Eigen::Lower>();
    Eigen::MatrixXd symmetric = lower + lower.transpose();
    symmetric.diagonal() = expected.diagonal();
    EXPECT_LT(MaxRelativeDifference(View(x), symmetric.llt().solve(b)), 1e-12);
    // Check the stored copy directly: every coefficient is what construction plus the update left.
    EXPECT_EQ(Eigen::MatrixXd(solver.matrix), expected);
}

TEST(EigenSolverCholeskyLLt, EmptyMatrixAndExplicitZeros)
{
    Matrix empty;
    LLt none(empty);
    none.update(empty);
    none.solve(nullptr, nullptr);
    EXPECT_EQ(none.size(), 0);

    // Explicit zeros stay in the pattern and can receive values later.
    std::mt19937 rng(5);
    Eigen::MatrixXd a = Eigen::MatrixXd::Identity(4, 4) * 2;
    Eigen::MatrixXi keep = Eigen::MatrixXi::Zero(4, 4);
    keep(0, 3) = keep(3, 0) = 1;
    Matrix zeros = FromDense(a, rng, &keep);
    LLt solver(zeros);
    solver.update(zeros);
    a(0, 3) = a(3, 0) = 1;
    solver.update(FromDense(a, rng));
    const Eigen::VectorXd b = Eigen::VectorXd::Random(4);
    EXPECT_LT(MaxRelativeDifference(View(Solve(solver, b)), a.llt().solve(b)), 1e-14);
}

TEST(EigenSolverCholeskyLLtDeathTest, FatalConditions)
{
    const std::string prefix = "[ERROR] EigenSolverCholeskyLLt::";
    std::mt19937 rng(11);

    // Not positive definite: an indefinite matrix, a negative pivot, a row without entries.
    {
        Eigen::MatrixXd indefinite(2, 2);
        indefinite << 1, 2, 2, 1;
        Eigen::MatrixXd negative = Eigen::MatrixXd::Identity(3, 3);
        negative(2, 2) = -1;
        for (const Eigen::MatrixXd* a : {&indefinite, &negative})
        {
            Matrix m = FromDense(*a, rng);
            LLt solver(m);
            EXPECT_EXIT(solver.update(m), ::testing::ExitedWithCode(1),
                        ::testing::Eq(prefix + "update Failed to factorize matrix (numerical issue)\n"));
        }
        Eigen::MatrixXd holeDense = Eigen::MatrixXd::Identity(3, 3) * 2;
        holeDense(1, 1) = 0;  // row 1 gets no entries: a vertex in no triangle
        Matrix hole = FromDense(holeDense, rng);
        ASSERT_EQ(hole.NumEntries(1), 0u);
        LLt solver(hole);
        EXPECT_EXIT(solver.update(hole), ::testing::ExitedWithCode(1),
                    ::testing::Eq(prefix + "update Failed to factorize matrix (numerical issue)\n"));
    }

    // Non-finite values pass the pivot test of the factorisation but are refused.
    for (double bad : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()})
    {
        Matrix m = Tridiagonal3();
        LLt solver(m);
        for (Entry* e = m.rowEntries[1]; e != m.rowEntries[1] + m.entryCounts[1]; e++)
            if (e->index == 1) e->value = bad;
        EXPECT_EXIT(solver.update(m), ::testing::ExitedWithCode(1),
                    ::testing::Eq(prefix + "update Failed to factorize matrix (factor is not finite)\n"));
    }

    // A coefficient outside the pattern of construction, also an impossible column.
    {
        Matrix m = Tridiagonal3();
        LLt solver(m);
        struct Case
        {
            int row, column;
        };
        for (Case c : {Case{0, 2}, Case{2, 0}, Case{1, 3}, Case{1, -1}})
        {
            Matrix wider = Tridiagonal3();
            wider.SetRowSize(c.row, 1);
            wider.rowEntries[c.row][0] = Entry(c.column, 1.0);
            EXPECT_EXIT(solver.update(wider), ::testing::ExitedWithCode(1),
                        ::testing::Eq(prefix + "update Coefficient (" + std::to_string(c.row) + ", " +
                                      std::to_string(c.column) + ") is not in the pattern the solver was built on\n"));
        }
        Matrix bigger;
        bigger.Resize(4);
        EXPECT_EXIT(solver.update(bigger), ::testing::ExitedWithCode(1),
                    ::testing::Eq(prefix + "update Matrix has 4 rows, the solver was built for 3\n"));
        Matrix none;
        EXPECT_EXIT(solver.update(none), ::testing::ExitedWithCode(1),
                    ::testing::Eq(prefix + "update Matrix has 0 rows, the solver was built for 3\n"));

        // A right-hand side that is not finite gives a solution that is not finite.
        solver.update(m);
        std::vector<double> b = {1, std::numeric_limits<double>::quiet_NaN(), 1}, x(3);
        EXPECT_EXIT(solver.solve(b.data(), x.data()), ::testing::ExitedWithCode(1),
                    ::testing::Eq(prefix + "solve Solution is not finite\n"));
    }

    // A column outside the square matrix at construction.
    {
        Matrix m = Tridiagonal3();
        m.rowEntries[2][0].index = 3;
        EXPECT_EXIT(LLt solver(m), ::testing::ExitedWithCode(1),
                    ::testing::Eq(prefix + "EigenSolverCholeskyLLt Column 3 of row 2 is outside [0, 3)\n"));
    }
}
